// Every kind of signal at every system call of the key wait. A run is traced once from the
// opening of the terminal to the exit; then, for each of its system calls, at the entry and at the
// return, and for each kind of signal, a new run is stopped there with ptrace, sent the signal,
// and let go untraced. The parent acts as a shell with job control: at a stop it takes the
// terminal back with its own settings, and `fg` gives the job changed settings (the user's
// `stty` while it was stopped). The person types the key once the wait has the terminal in raw
// mode. A case is judged on how the run ends, how often and by which signal the job stopped, the
// settings it left in force while stopped, raw mode after `fg` made from the settings given there,
// and the settings when it has ended.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "needs.h"
#include "test_support.h"
#include "tracer.h"

namespace divcheck {
namespace {

// A system call of the wait, at its entry or at its return.
struct Place {
  bool entry;
  long number;
  unsigned long long request;  // for ioctl; otherwise 0
};

bool operator==(const Place& a, const Place& b) {
  return a.entry == b.entry && a.number == b.number && a.request == b.request;
}

std::string call_name(const Place& p) {
  struct Named {
    long number;
    unsigned long long request;
    const char* name;
  };
  static const Named names[] = {
    {SYS_openat, 0, "openat"},
#if defined(SYS_open)
    {SYS_open, 0, "open"},
#endif
    {SYS_fcntl, 0, "fcntl"},
#if defined(SYS_getpgrp)
    {SYS_getpgrp, 0, "getpgrp"},
#endif
    {SYS_gettid, 0, "gettid"},
    {SYS_tgkill, 0, "tgkill"},
    {SYS_kill, 0, "kill"},
    {SYS_ioctl, TCGETS, "tcgetattr"},
    {SYS_ioctl, TCSETS, "tcsetattr"},
    {SYS_ioctl, TIOCGPGRP, "tcgetpgrp"},
    {SYS_ioctl, TIOCSPGRP, "tcsetpgrp"},
    {SYS_rt_sigaction, 0, "rt_sigaction"},
    {SYS_rt_sigprocmask, 0, "rt_sigprocmask"},
    {SYS_rt_sigpending, 0, "rt_sigpending"},
    {SYS_ppoll, 0, "ppoll"},
    {SYS_read, 0, "read"},
    {SYS_close, 0, "close"},
    {SYS_getpid, 0, "getpid"},
    {SYS_getpgid, 0, "getpgid"},
    {SYS_exit_group, 0, "exit_group"},
  };
  for (const Named& n : names) {
    if (n.number == p.number && n.request == p.request) return n.name;
  }
  std::string what = "system call " + std::to_string(p.number);
  if (p.number == SYS_ioctl) what += " (ioctl " + std::to_string(p.request) + ")";
  return what;
}

std::string describe(const Place& p, std::size_t index, std::size_t count) {
  std::string what = call_name(p);
  return std::string(p.entry ? "at the entry of " : "at the return of ") + what + ", place " +
         std::to_string(index + 1) + " of " + std::to_string(count);
}

bool opens_the_terminal(pid_t pid, const testing::SyscallStop& stop) {
  if (!stop.entry) return false;
  unsigned long long path = 0;
  if (stop.number == SYS_openat) path = stop.args[1];
#if defined(SYS_open)
  if (stop.number == SYS_open) path = stop.args[0];
#endif
  return path != 0 && testing::peek(pid, path, 9) == std::string("/dev/tty\0", 9);
}

// The wait's own poll, which lets the signals in: a poll() of the C library passes no mask.
bool polls_for_the_key(const testing::SyscallStop& stop) {
  return stop.entry && stop.number == SYS_ppoll && stop.args[3] != 0;
}

// Runs the traced program from the opening of the terminal, typing the key as the wait first
// polls for it. With `stop_at` within `places`, every place up to it must be the same as there,
// and `sig` is sent at it; otherwise every place is recorded into `places`. What went wrong, or
// nothing.
std::string trace_wait(testing::TerminalRun& run, std::vector<Place>* places, std::size_t stop_at,
                       int sig, bool* key_typed) {
  testing::read_until(run.master, "smaller integar?");
  testing::Tracer tracer = testing::Tracer::seize(run.program);
  if (!tracer.stopped()) return std::string("ptrace: ") + strerror(errno);
  testing::write_bytes(run.master, "3\n12\n");
  bool recording = stop_at >= places->size();
  std::size_t index = 0;
  testing::SyscallStop stop;
  while (tracer.next_stop(&stop)) {
    if (index == 0 && !opens_the_terminal(run.program, stop)) continue;
    Place here = {stop.entry, stop.number, stop.number == SYS_ioctl ? stop.args[1] : 0};
    if (!*key_typed && polls_for_the_key(stop)) {
      testing::write_bytes(run.master, "a");
      *key_typed = true;
    }
    if (recording) {
      places->push_back(here);
    } else if (!(here == (*places)[index])) {
      return "the run went another way " + describe(here, index, places->size());
    } else if (index == stop_at) {
      kill(run.program, sig);
      tracer.detach();
      return "";
    }
    ++index;
  }
  if (index == 0) return "the program never opened the terminal";
  return recording ? "" : "the program ended before the place";
}

// How a case went, as the shell and the person saw it.
struct Outcome {
  testing::Exit exit;
  std::vector<int> stops;
  std::vector<struct termios> left_while_stopped;
  bool raw_seen = false;
  struct termios raw_at_key = {};  // the settings as the key was typed
  std::size_t stops_before_key = 0;
  struct termios at_end = {};
  bool hung = false;
};

bool raw_mode(int master, struct termios* now) {
  return tcgetattr(master, now) == 0 && !(now->c_lflag & ICANON);
}

// After the signal: `fg` at each stop, and the key once the job holds the terminal in raw mode.
Outcome play_out(testing::TerminalRun& run, bool key_typed) {
  Outcome o;
  // A bound on a hang: a case takes milliseconds.
  long long give_up = testing::now_ms() + 15000;
  for (;;) {
    if (int sig = run.next_stop(0)) {
      o.stops.push_back(sig);
      o.left_while_stopped.push_back(run.settings_at_stop);
      run.bring_to_foreground();
      continue;
    }
    if (run.ended_within(0)) break;
    struct termios now;
    if (!key_typed && !testing::stopped(run.program) && raw_mode(run.master, &now)) {
      o.raw_seen = true;
      o.raw_at_key = now;
      o.stops_before_key = o.stops.size();
      testing::write_bytes(run.master, "a");
      key_typed = true;
    }
    if (testing::now_ms() > give_up) {
      o.hung = true;
      break;
    }
    struct pollfd p[2] = {{run.stops, POLLIN, 0}, {run.report, POLLIN, 0}};
    poll(p, 2, 2);
  }
  o.exit = run.finish();
  tcgetattr(run.master, &o.at_end);
  return o;
}

bool is_stop_signal(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGSTOP;
}

// What is wrong with a case's outcome, or nothing. `last`: the signal came at the exit itself,
// which ends the program before any signal can act.
std::string judge(int sig, bool last, const Outcome& o) {
  struct termios given = testing::fresh_settings();
  struct termios at_fg = testing::settings_changed_while_stopped();
  std::string wrong;
  auto fault = [&wrong](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
  if (o.hung) fault("the job neither ended nor took raw mode for its key");
  bool dies = sig == SIGTERM && !last;
  if (dies && (o.exit.exited || o.exit.status != SIGTERM)) {
    fault(o.exit.exited ? "exited with " + std::to_string(o.exit.status) + ", not ended by SIGTERM"
                        : std::string("ended by ") + strsignal(o.exit.status));
  }
  if (!dies && (!o.exit.exited || o.exit.status != 'a')) {
    fault(o.exit.exited ? "exited with " + std::to_string(o.exit.status)
                        : std::string("ended by ") + strsignal(o.exit.status));
  }
  std::size_t stops_wanted = is_stop_signal(sig) && !last ? 1 : 0;
  if (o.stops.size() != stops_wanted) {
    std::string by;
    for (int s : o.stops) by += std::string(" ") + strsignal(s);
    fault("stopped " + std::to_string(o.stops.size()) + " times, not " +
          std::to_string(stops_wanted) + (by.empty() ? "" : ":" + by));
  } else if (stops_wanted == 1 && o.stops[0] != sig) {
    fault(std::string("stopped by ") + strsignal(o.stops[0]));
  }
  if (!o.left_while_stopped.empty()) {
    const struct termios& left = o.left_while_stopped[0];
    // No handler sees SIGSTOP: raw mode may be in force as it stops.
    bool raw_allowed = sig == SIGSTOP && testing::raw_made_from(left, given);
    if (!testing::same_settings(left, given) && !raw_allowed) {
      fault(testing::raw_made_from(left, given) ? "stopped with raw mode in force"
                                                : "stopped with other settings than it was given");
    }
  }
  // Raw mode seen before a stop is judged by the settings the job was given at the start.
  bool after_fg = o.stops_before_key > 0;
  if (o.raw_seen && !testing::raw_made_from(o.raw_at_key, after_fg ? at_fg : given)) {
    fault(after_fg && testing::raw_made_from(o.raw_at_key, given)
              ? "after fg, raw mode made from the settings from before the stop"
              : "raw mode not made from the settings given");
  }
  bool brought_back = !o.stops.empty();
  const struct termios& base = brought_back ? at_fg : given;
  if (!testing::same_settings(o.at_end, base)) {
    fault(brought_back && testing::same_settings(o.at_end, given)
              ? "ended with the settings from before the stop, not those given at fg"
              : "ended with other settings than it was given");
  }
  return wrong;
}

testing::TerminalOptions under_job_control() {
  testing::TerminalOptions options;  // standard input from the terminal: the numbers are typed
  options.job_control = true;
  options.check_leftover = false;
  return options;
}

class SignalMatrix : public ::testing::TestWithParam<int> {};

TEST_P(SignalMatrix, AtEverySystemCallOfTheWait) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  int sig = GetParam();
  std::vector<Place> places;
  {
    testing::TerminalRun run(under_job_control());
    bool key_typed = false;
    ASSERT_EQ(trace_wait(run, &places, 0, 0, &key_typed), "");
    ASSERT_TRUE(key_typed) << "the wait never polled the terminal";
    testing::Exit e = run.finish();
    ASSERT_TRUE(e.exited && e.status == 'a') << "the run without a signal did not end with its key";
  }
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    testing::TerminalRun run(under_job_control());
    bool key_typed = false;
    std::string trouble = trace_wait(run, &places, i, sig, &key_typed);
    ASSERT_EQ(trouble, "") << strsignal(sig) << " " << describe(places[i], i, places.size());
    bool last = places[i].number == SYS_exit_group;
    std::string fault = judge(sig, last, play_out(run, key_typed));
    if (!fault.empty()) {
      ++wrong;
      ADD_FAILURE() << strsignal(sig) << " " << describe(places[i], i, places.size()) << ": "
                    << fault;
    }
  }
  std::cout << places.size() << " cases, " << wrong << " wrong\n";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, SignalMatrix,
                         ::testing::Values(SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP, SIGCONT),
                         [](const ::testing::TestParamInfo<int>& kind) {
                           return std::string(sigabbrev_np(kind.param));
                         });

}  // namespace
}  // namespace divcheck
