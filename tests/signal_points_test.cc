// Every kind of signal before every instruction of the key wait at which one can land. A run is
// single-stepped once from the opening of the terminal to its closing, and each stop before an
// instruction at which at least one handled signal is not held off is a point. A signal sent
// while the program is stopped before an instruction is delivered as it resumes there: for each
// point and each kind of signal that the point lets in (SIGSTOP everywhere), a new run is taken
// to the point (by its system calls, then by single steps), sent the signal, let go untraced,
// and played and judged as the signal matrix does. Points are split between the windows, where
// the wait holds some of the signals off and lets others in, and the stretches where it holds
// none off; the latter, the larger and plainer part, run under the label `full`.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "needs.h"
#include "signal_cases.h"
#include "test_support.h"
#include "tracer.h"

namespace divcheck {
namespace {

using testing::Tracer;

// A point: the stop before an instruction of the wait.
struct Point {
  std::size_t call;            // system calls made since the opening of the terminal, which is 0
  std::size_t steps;           // instructions run since that call returned
  unsigned long long where;    // the instruction, as `Code` places it
  unsigned long long blocked;  // the signals held off there
  std::size_t hit = 0;         // how often the chain came to the instruction before
};

// The program's code as mapped: an instruction's place in it is the same in every run, however
// the program is placed in memory (its mapping's rank and the offset in it).
class Code {
 public:
  explicit Code(pid_t pid) {
    std::string maps = testing::read_file("/proc/" + std::to_string(pid) + "/maps");
    for (std::size_t at = 0; at < maps.size();) {
      std::size_t end = maps.find('\n', at);
      if (end == std::string::npos) end = maps.size();
      std::string line = maps.substr(at, end - at);
      at = end + 1;
      unsigned long long from = 0, to = 0;
      char perms[8] = {};
      if (sscanf(line.c_str(), "%llx-%llx %7s", &from, &to, perms) == 3 && perms[2] == 'x')
        ranges_.push_back({from, to});
    }
  }
  unsigned long long place(unsigned long long ip) const {
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      if (ip >= ranges_[i].first && ip < ranges_[i].second)
        return (static_cast<unsigned long long>(i) << 48) | (ip - ranges_[i].first);
    }
    return ~0ULL;
  }
  unsigned long long address(unsigned long long place) const {
    std::size_t i = static_cast<std::size_t>(place >> 48);
    return i < ranges_.size() ? ranges_[i].first + (place & ((1ULL << 48) - 1)) : 0;
  }

 private:
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges_;
};

unsigned long long bit(int sig) {
  return 1ULL << (sig - 1);
}

// The kinds of signal sent, and the handled signals among them that can be held off.
constexpr int kinds[] = {SIGCONT, SIGTSTP, SIGTTOU, SIGTERM, SIGSTOP};

bool lets_in(unsigned long long blocked, int sig) {
  return sig == SIGSTOP || (blocked & bit(sig)) == 0;
}

// A point lets in at least one handled signal; a window holds at least one off too.
bool is_point(unsigned long long blocked) {
  for (int sig : {SIGCONT, SIGTSTP, SIGTTOU, SIGTERM}) {
    if (lets_in(blocked, sig)) return true;
  }
  return false;
}

bool in_a_window(unsigned long long blocked) {
  for (int sig : {SIGCONT, SIGTSTP, SIGTTOU, SIGTERM}) {
    if (!lets_in(blocked, sig)) return true;
  }
  return false;
}

// Empty where the program's single steps can be read and found again in another run; else why
// not.
std::string steps_refused() {
#if !defined(__x86_64__)
  return "single steps are read on x86-64 only; not tried on this processor";
#elif defined(DIVCHECK_SANITIZED)
  return "the sanitizer's run-time makes system calls of its own, which differ from run to run, "
         "so a point cannot be found again; not tried";
#elif defined(DIVCHECK_COVERAGE)
  return "the coverage counters are counted up by the code a signal interrupts and by its handler "
         "alike: a signal between a count's load and its store leaves counts that disagree, and "
         "no report can be read from them; not tried";
#else
  return "";
#endif
}

// A run on a terminal under job control, held by the tracer at its first prompt.
struct Traced {
  Traced() : tracer(seize(run)) {}
  static Tracer seize(testing::TerminalRun& run) {
    testing::read_until(run.master, "smaller integar?");
    return Tracer::seize(run.program);
  }
  testing::TerminalRun run{testing::under_job_control(testing::plain())};
  Tracer tracer;
  bool key_typed = false;
};

// With the program seized at its first prompt: takes it to the return of the call that opens the
// terminal, typing the numbers, and from there to `target` (by its calls, then by steps), typing
// the key as the wait first polls for it. Without a target, single-steps to the closing of the
// terminal and records every point. What went wrong, or nothing.
std::string trace_points(testing::TerminalRun& run, Tracer& tracer, const Point* target,
                         std::vector<Point>* points, bool* key_typed) {
  if (!tracer.stopped()) return std::string("ptrace: ") + strerror(errno);
  testing::write_bytes(run.master, "3\n12\n");
  testing::SyscallStop stop;
  bool opened = false;
  std::size_t call = 0;
  while (tracer.next_stop(&stop)) {
    if (!opened) {
      opened = testing::opens_the_terminal(run.program, stop);
      continue;
    }
    if (!*key_typed && testing::polls_for_the_key(stop)) {
      testing::write_bytes(run.master, "a");
      *key_typed = true;
    }
    if (stop.entry) continue;
    if (target == nullptr || call == target->call) break;
    ++call;
  }
  if (!opened) return "the program never opened the terminal";
  Code code(run.program);
  Tracer::Step at;
  if (!tracer.look(&at)) return "the program's registers could not be read";
  if (target != nullptr) {
    // No call comes between the call's return and the point: the steps need no look.
    for (std::size_t steps = 0; steps < target->steps; ++steps) {
      if (!tracer.step(nullptr)) return "the program ended before the point";
    }
    if (call != target->call || !tracer.look(&at) || code.place(at.ip) != target->where)
      return "the run went another way";
    return "";
  }
  for (std::size_t steps = 0;; ++steps) {
    if (is_point(at.blocked)) points->push_back({call, steps, code.place(at.ip), at.blocked});
    long number = -1;
    bool at_call = tracer.at_syscall(&number);
    // The wait is over as the terminal is closed.
    if (at_call && number == SYS_close) break;
    if (!*key_typed && at_call && number == SYS_ppoll) {
      testing::write_bytes(run.master, "a");
      *key_typed = true;
    }
    if (!tracer.step(&at)) break;
    if (at.syscall != -1) {
      ++call;
      steps = static_cast<std::size_t>(-1);
    }
  }
  return points->empty() ? "no point was found" : "";
}

struct Share {
  int sig;
  bool windows;  // the windows, or the stretches where nothing is held off
  int part;
  int parts;
};

std::string name_of(const Share& s) {
  return std::string(sigabbrev_np(s.sig)) + "_" + std::to_string(s.part + 1) + "of" +
         std::to_string(s.parts);
}

void PrintTo(const Share& s, std::ostream* out) {
  *out << name_of(s);
}

void run_share(const Share& share) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  if (std::string why = steps_refused(); !why.empty()) GTEST_SKIP() << why;
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  std::vector<Point> points;
  {
    Traced t;
    ASSERT_EQ(trace_points(t.run, t.tracer, nullptr, &points, &t.key_typed), "");
    t.tracer.detach();
    ASSERT_TRUE(t.key_typed) << "the wait never polled the terminal";
    testing::Exit e = t.run.finish();
    ASSERT_TRUE(e.exited && e.status == 'a') << "the stepped run did not end with its key";
  }
  std::vector<std::size_t> mine;
  for (std::size_t i = 0, shared = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    if (in_a_window(p.blocked) != share.windows || !lets_in(p.blocked, share.sig)) continue;
    if (shared++ % static_cast<std::size_t>(share.parts) == static_cast<std::size_t>(share.part))
      mine.push_back(i);
  }
  testing::Table table;
  for (std::size_t k = 0; k < mine.size() && table.go_on(); ++k) {
    std::size_t i = mine[k];
    const Point& p = points[i];
    Traced t;
    std::string where = testing::signal_name(share.sig) + " sent before point " +
                        std::to_string(i + 1) + " of " + std::to_string(points.size()) + " (" +
                        std::to_string(p.steps) + " instructions after call " +
                        std::to_string(p.call) + ")";
    ASSERT_EQ(trace_points(t.run, t.tracer, &p, nullptr, &t.key_typed), "") << where;
    kill(t.run.program, share.sig);
    t.tracer.detach();
    testing::Case c = {share.sig};
    table.count(where, testing::judge(c, testing::play_out(t.run, t.key_typed, testing::Play::fg)));
  }
  std::cout << points.size() << " points\n";
  table.report(mine.size());
}

// What a first signal sets off: sent at a call of the wait, it runs the handler (and the stop
// or the end it makes) only once it has come, so its points are found by single steps from there.
struct Start {
  const char* name;
  int sig;
  long number;
  unsigned long long request;  // for ioctl
  bool at_return;
  // The first such call after the wait's first poll, where the key is then typed (the key's
  // read, the put-back after it); otherwise the first such call, with the key typed only once
  // the case is played out.
  bool after_key;
};

const Start starts[] = {
    {"SIGTSTP at the poll", SIGTSTP, SYS_ppoll, 0, false, false},
    {"SIGTSTP after the key's read", SIGTSTP, SYS_read, 0, true, true},
    {"SIGTTOU at the claim's change", SIGTTOU, SYS_ioctl, TCSETS, false, false},
    {"SIGTTOU at the put-back's change after the key", SIGTTOU, SYS_ioctl, TCSETS, false, true},
    {"SIGTERM at the poll", SIGTERM, SYS_ppoll, 0, false, false},
};

bool is_start(const Start& start, const testing::SyscallStop& stop) {
  if (stop.entry == start.at_return || stop.number != start.number) return false;
  if (start.number == SYS_ioctl && stop.args[1] != start.request) return false;
  return start.number != SYS_ppoll || testing::polls_for_the_key(stop);
}

// With the program seized at its first prompt: types the numbers, takes the program to
// `start`'s call, sends its signal there, and single-steps what that sets off up to `target`, or,
// without one, to its end: the end of the program, the closing of the terminal, or the wait's
// next poll after the stop it makes, played out as the shell does (told of the stop, `fg`),
// which goes to `before`. Every point is recorded without a target. What went wrong, or nothing.
std::string trace_chain(testing::TerminalRun& run, Tracer& tracer, const Start& start,
                        const Point* target, std::vector<Point>* points, bool* key_typed,
                        testing::Outcome* before) {
  if (!tracer.stopped()) return std::string("ptrace: ") + strerror(errno);
  testing::write_bytes(run.master, "3\n12\n");
  testing::SyscallStop stop;
  bool opened = false, found = false;
  while (!found && tracer.next_stop(&stop)) {
    opened = opened || testing::opens_the_terminal(run.program, stop);
    if (!opened) continue;
    if (start.after_key && !*key_typed && testing::polls_for_the_key(stop)) {
      testing::write_bytes(run.master, "a");
      *key_typed = true;
      continue;
    }
    found = is_start(start, stop) && (*key_typed || !start.after_key);
  }
  if (!found) return std::string("the program never came to ") + start.name;
  Code code(run.program);
  kill(run.program, start.sig);
  // The shell is told of a stop and brings the job back with `fg`, once.
  auto play_stop = [&run, &tracer, before]() -> std::string {
    if (!before->stops.empty()) return "a second stop";
    int sig = run.next_stop(10000);
    if (sig == 0) return "the shell was never told of the stop";
    before->stops.push_back(sig);
    before->left_while_stopped.push_back(run.settings_at_stop);
    before->stopped_in_background.push_back(false);
    run.bring_to_foreground();
    return tracer.listen_until_continued() ? "" : "fg did not continue the job";
  };
  if (target != nullptr) {
    // To the point by a breakpoint before its instruction, passed as often as the chain came
    // there before: far fewer stops than a step at each instruction.
    if (!tracer.set_breakpoint(code.address(target->where))) return "no breakpoint could be set";
    for (std::size_t hits = 0;;) {
      Tracer::Seen seen = tracer.run_to_breakpoint();
      if (seen == Tracer::Seen::group_stop) {
        std::string trouble = play_stop();
        if (!trouble.empty()) return trouble;
        // Continued, the program goes on with a step, as it does where the points are found.
        bool at_it = false;
        if (!tracer.step_at_breakpoint(&at_it)) return "the program ended before the point";
        if (!at_it) continue;
        seen = Tracer::Seen::stop;
      }
      if (seen != Tracer::Seen::stop) {
        return "the program ended before the point";
      } else if (hits++ == target->hit) {
        tracer.clear_breakpoint();
        Tracer::Step at;
        return tracer.look(&at) && at.blocked == target->blocked ? "" : "the run went another way";
      }
    }
  }
  // Stopped at a call's return, the program resumes there: a breakpoint there is passed at once,
  // unless a signal is delivered first. (At a call's entry, the first step runs the call.) An
  // instant that a signal's delivery, the stop or the end it makes
  // follows at once is no place a breakpoint comes to, nor a point: there the signal is on its
  // way, as it is at the return of the call that let it in.
  Tracer::Step at;
  if (!tracer.look(&at)) return "the program's registers could not be read";
  std::map<unsigned long long, std::size_t> hits;
  unsigned long long last = code.place(at.ip);
  bool last_counted = start.at_return;
  if (last_counted) hits[last] = 1;
  std::size_t steps = 0;
  auto passed_by = [&]() {
    if (!last_counted) return;
    --hits[last];
    if (!points->empty() && points->back().steps == steps) points->pop_back();
    last_counted = false;
  };
  for (;;) {
    // Done at the wait's next poll after the stop, or as the terminal is closed: the wait is over.
    long number = -1;
    if (tracer.at_syscall(&number) &&
        ((number == SYS_ppoll && !before->stops.empty()) || number == SYS_close))
      break;
    if (!tracer.step(&at)) {
      bool killed = tracer.ended() && WIFSIGNALED(tracer.wait_status());
      if (killed || tracer.group_stopped()) passed_by();
      if (!tracer.group_stopped()) break;
      std::string trouble = play_stop();
      if (!trouble.empty()) return trouble;
      continue;
    }
    if (at.delivered) passed_by();
    ++steps;
    last = code.place(at.ip);
    last_counted = true;
    std::size_t hit = hits[last]++;
    if (is_point(at.blocked)) points->push_back({0, steps, last, at.blocked, hit});
  }
  return "";
}

struct Chain {
  std::size_t start;
  int then;
};

std::string name_of(const Chain& c) {
  std::string name;
  for (const char* at = starts[c.start].name; *at != '\0'; ++at) {
    if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
  }
  return name + "_then_" + sigabbrev_np(c.then);
}

void PrintTo(const Chain& c, std::ostream* out) {
  *out << starts[c.start].name << ", then " << sigabbrev_np(c.then);
}

class SignalChains : public ::testing::TestWithParam<Chain> {};

TEST_P(SignalChains, SecondSignalBeforeEveryPointOfWhatTheFirstSetsOff) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  if (std::string why = steps_refused(); !why.empty()) GTEST_SKIP() << why;
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  const Start& start = starts[GetParam().start];
  int then = GetParam().then;
  std::vector<Point> points;
  {
    Traced t;
    testing::Outcome before;
    ASSERT_EQ(trace_chain(t.run, t.tracer, start, nullptr, &points, &t.key_typed, &before), "");
    ASSERT_FALSE(points.empty()) << start.name << " set off nothing that lets a signal in";
  }
  std::vector<std::size_t> cases;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (lets_in(points[i].blocked, then)) cases.push_back(i);
  }
  testing::Table table;
  for (std::size_t k = 0; k < cases.size() && table.go_on(); ++k) {
    std::size_t i = cases[k];
    const Point& p = points[i];
    Traced t;
    std::string where = std::string(start.name) + ", then " + testing::signal_name(then) +
                        " sent before point " + std::to_string(i + 1) + " of " +
                        std::to_string(points.size()) + " (" + std::to_string(p.steps) +
                        " instructions on)";
    testing::Outcome before;
    ASSERT_EQ(trace_chain(t.run, t.tracer, start, &p, nullptr, &t.key_typed, &before), "") << where;
    kill(t.run.program, then);
    t.tracer.detach();
    testing::Case c = {start.sig, then};
    c.stopped_before_then = !before.stops.empty();
    table.count(
        where, testing::judge(c, testing::play_out(t.run, t.key_typed, testing::Play::fg, before)));
  }
  std::cout << points.size() << " points\n";
  table.report(cases.size());
}

std::vector<Chain> chains() {
  std::vector<Chain> all;
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    for (int then : kinds) all.push_back({i, then});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryStart, SignalChains, ::testing::ValuesIn(chains()),
                         [](const ::testing::TestParamInfo<Chain>& c) { return name_of(c.param); });

class SignalPoints : public ::testing::TestWithParam<Share> {};

TEST_P(SignalPoints, BeforeEveryInstructionThatLetsOneIn) {
  run_share(GetParam());
}

std::vector<Share> shares(bool windows, int parts) {
  std::vector<Share> all;
  for (int sig : kinds) {
    for (int part = 0; part < parts; ++part) all.push_back({sig, windows, part, parts});
  }
  return all;
}

std::string param_name(const ::testing::TestParamInfo<Share>& share) {
  return name_of(share.param);
}

INSTANTIATE_TEST_SUITE_P(Windows, SignalPoints, ::testing::ValuesIn(shares(true, 2)), param_name);
INSTANTIATE_TEST_SUITE_P(Stretches, SignalPoints, ::testing::ValuesIn(shares(false, 4)),
                         param_name);

}  // namespace
}  // namespace divcheck
