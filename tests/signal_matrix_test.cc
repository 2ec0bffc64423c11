// Every kind of signal at every system call of the key wait. A run is traced once from the
// opening of the terminal to the exit; then, for each of its system calls, at the entry and at the
// return, and for each kind of signal, a new run is stopped there with ptrace, sent the signal,
// and let go untraced. The parent acts as a shell with job control: at a stop it takes the
// terminal back with its own settings, and `fg` gives the job changed settings (the user's
// `stty` while it was stopped); with `bg` it first continues the job in the background, and
// brings it to the foreground once job control has stopped it again. The person types the key
// once the wait has the terminal in raw mode. The program is started as each row of
// `starters()` says, and sent the kinds of signal that row names. A pair sends a stop signal at
// one call and SIGCONT at the next call the program makes.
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
      return "the run went another way: " + testing::call_name(here) + " at place " +
             std::to_string(index + 1) + ", not " + testing::call_name((*places)[index]);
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
  const Starter* starter;
};

std::string name_of(const Kind& k) {
  std::string name = sigabbrev_np(k.sig);
  if (k.then != 0) name += std::string("_then_") + sigabbrev_np(k.then);
  if (k.play == Play::bg) name += "_bg";
  return name;
}

void PrintTo(const Kind& k, std::ostream* out) {
  *out << name_of(k) << ", " << k.starter->says;
}

class SignalMatrix : public ::testing::TestWithParam<Kind> {};

TEST_P(SignalMatrix, AtEverySystemCallOfTheWait) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  const Kind kind = GetParam();
  std::vector<Place> places;
  {
    testing::TerminalRun run(testing::under_job_control(*kind.starter));
    bool key_typed = false;
    Case none = {0};
    ASSERT_EQ(trace_wait(run, &places, 0, &none, &key_typed), "");
    ASSERT_TRUE(key_typed) << "the wait never polled the terminal";
    testing::Exit e = run.finish();
    ASSERT_TRUE(e.exited && e.status == 'a') << "the run without a signal did not end with its key";
  }
  testing::Table table;
  for (std::size_t i = 0; i < places.size() && table.go_on(); ++i) {
    testing::TerminalRun run(testing::under_job_control(*kind.starter));
    bool key_typed = false;
    Case c = {kind.sig, kind.then, kind.starter, kind.play};
    c.at_exit = places[i].number == SYS_exit_group;
    std::string trouble = trace_wait(run, &places, i, &c, &key_typed);
    std::string where =
        name_of(kind) + ", " + kind.starter->says + ", " + testing::describe(places, i) +
        (kind.then != 0 ? ", " + testing::signal_name(kind.then) + " at the next call" : "");
    ASSERT_EQ(trouble, "") << where;
    table.count(where, testing::judge(c, testing::play_out(run, key_typed, kind.play)));
  }
  table.report(places.size());
}

// Named after the starter, the signal and the play: "SigcontHeld_TSTP_bg".
std::string starter_name(const ::testing::TestParamInfo<Kind>& kind) {
  return std::string(kind.param.starter->name) + "_" + name_of(kind.param);
}

std::string pair_name(const ::testing::TestParamInfo<Kind>& kind) {
  return name_of(kind.param);
}

// Every starter's kinds of signal, played with fg and with bg first: those with the label full,
// or those without it.
std::vector<Kind> kinds(bool full) {
  std::vector<Kind> all;
  for (const Starter& starter : testing::starters()) {
    if (starter.full != full) continue;
    for (int sig : starter.sent) all.push_back({sig, 0, Play::fg, &starter});
    for (int sig : starter.sent_bg) all.push_back({sig, 0, Play::bg, &starter});
  }
  return all;
}

// The instantiation's name says the label: CTest gives `full` to those of StartersFull.
INSTANTIATE_TEST_SUITE_P(Starters, SignalMatrix, ::testing::ValuesIn(kinds(false)), starter_name);
INSTANTIATE_TEST_SUITE_P(StartersFull, SignalMatrix, ::testing::ValuesIn(kinds(true)),
                         starter_name);
// A stop signal, then SIGCONT at the next call: the continue takes back a stop not yet made.
// (SIGSTOP's stop is made at once: there is nothing to take back.)
INSTANTIATE_TEST_SUITE_P(Pair, SignalMatrix, ::testing::ValuesIn([] {
                           std::vector<Kind> all;
                           for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
                             all.push_back({sig, SIGCONT, Play::fg, &testing::plain()});
                           return all;
                         }()),
                         pair_name);

}  // namespace
}  // namespace divcheck
