// Every kind of signal at every system call of the key wait. A run is traced once from the
// opening of the terminal to the exit; then, for each of its system calls, at the entry and at the
// return, and for each kind of signal, a new run is stopped there with ptrace, sent the signal,
// and let go untraced. The parent acts as a shell with job control: at a stop it takes the
// terminal back with its own settings, and `fg` gives the job changed settings (the user's
// `stty` while it was stopped); with `bg` it first continues the job in the background, and
// brings it to the foreground once job control has stopped it again. The person types the key
// once the wait has the terminal in raw mode. The program is started with every signal at its
// default, or with SIGTTOU ignored, SIGCONT held off or SIGTTIN ignored, as a starter may leave
// it. A pair sends a stop signal at one call and SIGCONT at the next call the program makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "needs.h"
#include "signal_cases.h"
#include "test_support.h"
#include "tracer.h"

namespace divcheck {
namespace {

using testing::Case;
using testing::Place;
using testing::Play;
using testing::Starter;

// Runs the traced program from the opening of the terminal, typing the key as the wait first
// polls for it. With `stop_at` within `places`, every place up to it must be the same as there,
// and the case's signal is sent at it (and its second, SIGCONT, at the next call the program
// makes, unless the job has stopped before that); otherwise every place is recorded into
// `places`. What went wrong, or nothing.
std::string trace_wait(testing::TerminalRun& run, std::vector<Place>* places, std::size_t stop_at,
                       Case* c, bool* key_typed) {
  testing::read_until(run.master, "smaller integar?");
  testing::Tracer tracer = testing::Tracer::seize(run.program);
  if (!tracer.stopped()) return std::string("ptrace: ") + strerror(errno);
  testing::write_bytes(run.master, "3\n12\n");
  bool recording = stop_at >= places->size();
  std::size_t index = 0;
  testing::SyscallStop stop;
  while (tracer.next_stop(&stop)) {
    if (index == 0 && !testing::opens_the_terminal(run.program, stop)) continue;
    Place here = testing::place_of(stop);
    if (!*key_typed && testing::polls_for_the_key(stop)) {
      testing::write_bytes(run.master, "a");
      *key_typed = true;
    }
    if (recording) {
      places->push_back(here);
    } else if (!(here == (*places)[index])) {
      return "the run went another way " + testing::describe(here, index, places->size());
    } else if (index == stop_at) {
      kill(run.program, c->sig);
      if (c->then != 0 && !c->at_exit) {
        tracer.report_group_stops(true);
        testing::Tracer::Seen next = tracer.next(&stop);
        if (next == testing::Tracer::Seen::group_stop) c->stopped_before_then = true;
        if (next == testing::Tracer::Seen::stop) kill(run.program, c->then);
        if (next == testing::Tracer::Seen::end) return "the program ended before the next call";
      }
      tracer.detach();
      return "";
    }
    ++index;
  }
  if (index == 0) return "the program never opened the terminal";
  return recording ? "" : "the program ended before the place";
}

struct Kind {
  int sig;
  int then;  // SIGCONT for a pair, else 0
  Play play;
  Starter starter;
};

std::string name_of(const Kind& k) {
  std::string name = sigabbrev_np(k.sig);
  if (k.then != 0) name += std::string("_then_") + sigabbrev_np(k.then);
  if (k.play == Play::bg) name += "_bg";
  return name;
}

void PrintTo(const Kind& k, std::ostream* out) {
  *out << name_of(k) << ", " << testing::name_of(k.starter);
}

class SignalMatrix : public ::testing::TestWithParam<Kind> {};

TEST_P(SignalMatrix, AtEverySystemCallOfTheWait) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  const Kind kind = GetParam();
  std::vector<Place> places;
  {
    testing::TerminalRun run(testing::under_job_control(kind.starter));
    bool key_typed = false;
    Case none = {0};
    ASSERT_EQ(trace_wait(run, &places, 0, &none, &key_typed), "");
    ASSERT_TRUE(key_typed) << "the wait never polled the terminal";
    testing::Exit e = run.finish();
    ASSERT_TRUE(e.exited && e.status == 'a') << "the run without a signal did not end with its key";
  }
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    testing::TerminalRun run(testing::under_job_control(kind.starter));
    bool key_typed = false;
    Case c = {kind.sig, kind.then, kind.starter, kind.play};
    c.at_exit = places[i].number == SYS_exit_group;
    std::string trouble = trace_wait(run, &places, i, &c, &key_typed);
    std::string where = testing::describe(places[i], i, places.size());
    ASSERT_EQ(trouble, "") << name_of(kind) << " " << where;
    std::string fault = testing::judge(c, testing::play_out(run, key_typed, kind.play));
    if (!fault.empty()) {
      ++wrong;
      ADD_FAILURE() << name_of(kind) << ", " << testing::name_of(kind.starter) << ", " << where
                    << ": " << fault;
    }
  }
  std::cout << places.size() << " cases, " << wrong << " wrong\n";
}

std::string param_name(const ::testing::TestParamInfo<Kind>& kind) {
  return name_of(kind.param);
}

std::vector<Kind> kinds(Starter starter, std::vector<int> sigs, Play play, int then = 0) {
  std::vector<Kind> all;
  for (int sig : sigs) all.push_back({sig, then, play, starter});
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, SignalMatrix,
    ::testing::ValuesIn(kinds(Starter::plain,
                              {SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP, SIGCONT}, Play::fg)),
    param_name);
// Each stop played out with `bg` first.
INSTANTIATE_TEST_SUITE_P(Background, SignalMatrix,
                         ::testing::ValuesIn(kinds(Starter::plain,
                                                   {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}, Play::bg)),
                         param_name);
// A stop signal, then SIGCONT at the next call: the continue takes back a stop not yet made.
// (SIGSTOP's stop is made at once: there is nothing to take back.)
INSTANTIATE_TEST_SUITE_P(Pair, SignalMatrix,
                         ::testing::ValuesIn(kinds(Starter::plain, {SIGTSTP, SIGTTIN, SIGTTOU},
                                                   Play::fg, SIGCONT)),
                         param_name);
// With SIGTTOU ignored, the kernel lets a job in the background change the settings: the
// wait's own foreground test, and a continue's fresh start of a change, are the only guards.
// SIGTTOU itself does nothing.
INSTANTIATE_TEST_SUITE_P(
    SigttouIgnored, SignalMatrix, ::testing::ValuesIn([] {
      std::vector<Kind> all =
          kinds(Starter::ttou_ignored, {SIGTERM, SIGTSTP, SIGTTOU, SIGSTOP}, Play::fg);
      for (Kind k : kinds(Starter::ttou_ignored, {SIGTSTP, SIGTTIN, SIGSTOP}, Play::bg))
        all.push_back(k);
      return all;
    }()),
    param_name);
// With SIGCONT held off, no handler sees a continue: the stop handler itself must have the wait
// claim raw mode again once it is continued. SIGSTOP, which no handler sees either, would leave
// nothing in the program to tell it was stopped: it is not sent.
INSTANTIATE_TEST_SUITE_P(SigcontHeld, SignalMatrix, ::testing::ValuesIn([] {
                           std::vector<Kind> all = kinds(
                               Starter::cont_held, {SIGTERM, SIGTSTP, SIGTTOU, SIGCONT}, Play::fg);
                           for (Kind k : kinds(Starter::cont_held, {SIGTSTP, SIGTTIN}, Play::bg))
                             all.push_back(k);
                           return all;
                         }()),
                         param_name);
// With SIGTTIN ignored, a job continued in the background fails its read and ends with -1 there,
// unless it has its key; SIGTTIN itself does nothing.
INSTANTIATE_TEST_SUITE_P(
    SigttinIgnored, SignalMatrix, ::testing::ValuesIn([] {
      std::vector<Kind> all = kinds(Starter::ttin_ignored, {SIGTSTP, SIGTTIN}, Play::fg);
      for (Kind k : kinds(Starter::ttin_ignored, {SIGTSTP, SIGSTOP}, Play::bg)) all.push_back(k);
      return all;
    }()),
    param_name);

}  // namespace
}  // namespace divcheck
