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
};

bool operator==(const Place& a, const Place& b);
std::string call_name(const Place& p);
/// "at the entry of ppoll, place 12 of 283".
std::string describe(const Place& p, std::size_t index, std::size_t count);
/// The stop's call as a place.
Place place_of(const SyscallStop& stop);

/// The entry of the call that opens the terminal: where the wait begins.
bool opens_the_terminal(pid_t pid, const SyscallStop& stop);
/// The entry of the wait's own poll, which lets the signals in: a poll() of the C library passes
/// no mask. The key is typed there, as a person types once the wait is ready.
bool polls_for_the_key(const SyscallStop& stop);

/// What whoever started the program left it, beyond the default action of every signal.
enum class Starter {
  plain,         ///< nothing: every signal at its default, none held off
  ttou_ignored,  ///< SIGTTOU ignored: the kernel lets a background job change the settings
  cont_held,     ///< SIGCONT held off: the process is continued, its handler never runs
  ttin_ignored,  ///< SIGTTIN ignored: a read from the background fails instead of stopping
};
const char* name_of(Starter starter);
/// True when `sig` does nothing to a program started so: ignored, or a continue no handler sees.
bool does_nothing(Starter starter, int sig);
/// A parent that acts as a shell with job control, and starts the program as `starter` does.
TerminalOptions under_job_control(Starter starter);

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
  bool polled_in_background = false;  ///< asleep in the wait's poll while in the background
  struct termios at_end = {};
  bool hung = false;
};

/// After the signal: at each stop `fg` (with `Play::bg`, `bg` first), and the key once the job
/// holds the terminal in raw mode in the foreground. `before`: the stops played out already.
Outcome play_out(TerminalRun& run, bool key_typed, Play play, const Outcome& before = {});

/// What a case sent and how it was played.
struct Case {
  int sig;       ///< the signal sent
  int then = 0;  ///< a second signal sent at a later instant, or 0
  Starter starter = Starter::plain;
  Play play = Play::fg;
  bool at_exit = false;              ///< sent at the exit itself, where no signal can act
  bool stopped_before_then = false;  ///< the first signal's stop was made before `then` came
};

/// What is wrong with a case's outcome, or nothing. The rules: the run ends as the signals say
/// (SIGTERM's death, else the key's code); the job stops once for each stop signal that is not
/// taken back, and, continued by `bg`, once more by job control as soon as it needs the
/// terminal; while stopped it leaves the settings it was given (SIGSTOP, which no handler sees,
/// may leave raw mode); in the background it never changes the settings nor waits for its key;
/// raw mode as the key is typed is made from the settings in force then; and as it ends, those
/// the job was last given in the foreground are in force (the shell's own, had it ended in the
/// background).
std::string judge(const Case& c, const Outcome& o);

}  // namespace divcheck::testing
