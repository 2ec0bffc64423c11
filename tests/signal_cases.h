// A signal sent to the key wait at one chosen instant, and how the run then goes, as the shell
// and the person at the terminal see it: shared by the tests that stop the program at every
// system call and at every instruction of the wait.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

#include "test_support.h"
#include "tracer.h"

namespace divcheck::testing {

/// A system call of the wait, at its entry or at its return.
struct Place {
  bool entry;
  long number;
  unsigned long long request;  ///< for ioctl; otherwise 0
  unsigned long long how = 0;  ///< for rt_sigprocmask, how it changes the mask; otherwise 0
};

bool operator==(const Place& a, const Place& b);
std::string call_name(const Place& p);
/// Where a case's signal was sent, place `index` of `run` (a run without a signal, from the
/// opening of the terminal to the exit), with the stretch of the wait it falls in, named as the
/// head comment of platform/terminal_posix.cc names it: "sent as tcsetattr returned, in the
/// claim's change (place 138 of 283)". The stretches are read off the run's own calls.
std::string describe(const std::vector<Place>& run, std::size_t index);
/// The stop's call as a place.
Place place_of(const SyscallStop& stop);

/// The entry of the call that opens the terminal: where the wait begins.
bool opens_the_terminal(pid_t pid, const SyscallStop& stop);
/// The entry of the wait's own poll, which lets the signals in: a poll() of the C library passes
/// no mask. The key is typed there, as a person types once the wait is ready.
bool polls_for_the_key(const SyscallStop& stop);

/// What whoever started the program left it, beyond the default action of every signal: one
/// row of `starters()` each. A signal it ignores or holds off does nothing to the program.
struct Starter {
  const char* name;  ///< in the tests' names: "SigcontHeld"
  const char* says;  ///< in the cases' messages: "started with SIGCONT held off"
  std::vector<int> ignored;
  std::vector<int> held;     ///< blocked as the program starts
  std::vector<int> sent;     ///< the kinds of signal sent at every call, each played with `fg`
  std::vector<int> sent_bg;  ///< those sent and played with `bg` first
  /// Carries the CTest label `full`: `ctest --preset full` runs it, the test presets do not.
  bool full;
};
/// Every starter the signal matrix plays; the first is `plain`.
const std::vector<Starter>& starters();
/// Every signal at its default, none held off: the starter of every other table.
const Starter& plain();
/// True when `sig` does nothing to a program started so: ignored, or held off by its starter.
bool does_nothing(const Starter& starter, int sig);
/// A parent that acts as a shell with job control, and starts the program as `starter` does.
TerminalOptions under_job_control(const Starter& starter);

/// How the shell plays a stop out: `fg` at once, or `bg` first, then `fg` once job control has
/// stopped the job again.
enum class Play { fg, bg };

/// How a case went, as the shell and the person saw it.
struct Outcome {
  Exit exit;
  std::vector<int> stops;
  std::vector<struct termios> left_while_stopped;
  /// Per stop: the job was in the background when it stopped (continued there by `bg`).
  std::vector<bool> stopped_in_background;
  bool raw_seen = false;
  struct termios raw_at_key = {};  ///< the settings as the key was typed
  std::size_t stops_before_key = 0;
  bool ended_in_background = false;
  /// Asleep in the wait's poll in the background, or in the foreground with the terminal in line
  /// mode, where no key can wake it: either way the run was ended there and then.
  bool polled_in_background = false;
  bool polled_in_line_mode = false;
  struct termios at_end = {};
  bool hung = false;  ///< neither ended nor took raw mode for its key within the bound of a hang
};

/// After the signal: at each stop `fg` (with `Play::bg`, `bg` first), and the key once the job
/// holds the terminal in raw mode in the foreground. `before`: the stops played out already.
Outcome play_out(TerminalRun& run, bool key_typed, Play play, const Outcome& before = {});

/// What a case sent and how it was played.
struct Case {
  int sig;       ///< the signal sent
  int then = 0;  ///< a second signal sent at a later instant, or 0
  const Starter* starter = &plain();
  Play play = Play::fg;
  bool at_exit = false;              ///< sent at the exit itself, where no signal can act
  bool stopped_before_then = false;  ///< the first signal's stop was made before `then` came
};

/// What is wrong with a case's outcome, each fault with what was expected and the rule that
/// expects it, or nothing. The rules:
/// 1. A signal acts unless the starter ignored it or held it off, or it was sent at the exit.
/// 2. The run ends as the signals say: by SIGTERM where SIGTERM acts; else with the key's code,
///    or with 255 where the starter ignored SIGTTIN or held it off and the job ends in the
///    background (its read from there fails).
/// 3. In the foreground the job stops only by a stop signal that acts: once at least if one acts,
///    at most once for each. A SIGCONT that comes before the stop is made takes it back; SIGTERM
///    may end the job before it stops.
/// 4. While stopped it leaves the settings it was given in force: at its first stop those of the
///    start, then those given at `fg` (SIGSTOP, which no handler sees, may leave raw mode).
/// 5. Continued by `bg`, it is stopped again by job control (SIGTTIN or SIGTTOU) as soon as it
///    needs the terminal, or ends there; in the background no other signal stops it, nor SIGTTIN
///    where the starter ignored it or held it off, and it leaves the shell's own settings in force.
/// 6. It is never asleep in its poll in the background, nor in the foreground in line mode, and
///    takes raw mode for its key within the bound of a hang.
/// 7. Raw mode as the key is typed is made from the settings in force as the wait claimed it.
/// 8. As it ends, those the job was last given in the foreground are in force (the shell's own,
///    had it ended in the background).
std::string judge(const Case& c, const Outcome& o);

/// A table of cases: counts them and the wrong ones, and reports the first few wrong ones in
/// full. Once a case is wrong and the table's time is nearly out (three quarters of the limit
/// CTest gives the test, in DIVCHECK_TEST_TIMEOUT), the rest are not played: a failing table
/// ends within its limit and still says how many of its cases were wrong. A table that has found
/// nothing wrong plays every case, however long the machine takes.
class Table {
 public:
  Table();
  /// False once the table should stop: a case was wrong and its time is nearly out.
  bool go_on() const;
  /// Counts a case; `fault` is what `judge` found, reported in full for the first few.
  void count(const std::string& where, const std::string& fault);
  /// Prints "N cases, K wrong", and fails the test with the count of wrong and unplayed cases.
  void report(std::size_t all);

 private:
  long long stop_after_ms_;
  std::size_t cases_ = 0;
  std::vector<std::string> wrong_;
};

}  // namespace divcheck::testing
