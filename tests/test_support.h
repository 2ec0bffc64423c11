// Real descriptors for the tests: pipes, temporary files, pseudo-terminals, and runs of the
// built program.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "keyboard/key_event.h"

// Defined when the tests and the program are built with AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define DIVCHECK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DIVCHECK_SANITIZED 1
#endif
#endif

namespace divcheck {
/// gtest prints a key event so, as describe_event does, where a test compares two.
void PrintTo(const KeyEvent& event, std::ostream* out);
}  // namespace divcheck

namespace divcheck::testing {

/// The program the tests drive: the one built with them, or the one DIVCHECK_PROGRAM names
/// (the release build, say, made with another compiler or C library).
const char* program_path();

/// The program as a command: the emulator it runs under in a cross build, then its path.
std::vector<std::string> program_command();
/// The same, quoted for a shell's command line.
std::string program_shell_command();
/// Replaces the calling (forked) process with the program; exits with 127 if that fails.
[[noreturn]] void exec_program();
/// True when the program runs under an emulator (a cross build run by qemu-user).
bool emulated();

/// True when the program is linked with glibc (else musl).
bool program_on_glibc();

/// The lowest real-time signal that the program's C library leaves to programs: glibc keeps
/// the first two for itself, musl the first three.
int program_rtmin();

/// fork() and forkpty(), with the child killed when its parent ends, however the parent ends
/// (a failed test, a crash, ctest's time limit): nothing a test starts outlives it.
pid_t fork_tied();
pid_t forkpty_tied(int* master);
/// Kills every process of the session `sid`: a shell's, with all its jobs.
void kill_session(pid_t sid);

/// "SIGTSTP".
std::string signal_name(int sig);

/// A system call's name, "fsync" or, for the terminal's ioctl requests, the C library's call
/// that makes it ("tcsetattr"); `request` is an ioctl's second argument and is ignored for any
/// other call. A call the table lacks is "system call N". The one table of names for every test
/// that reports a call: a call the program newly makes is named here.
std::string system_call_name(long number, unsigned long long request = 0);

/// Milliseconds on the monotonic clock.
long long now_ms();

/// A key event as a reader checks it against a table of keys: "scan code 0x50, state
/// ENHANCED_KEY, character 0".
std::string describe_event(const KeyEvent& event);

/// Where `got` first parts from `expected`: "" when they are the same, else the byte offset,
/// both lengths, and a few bytes of each from there, quoted.
std::string first_difference(const std::string& got, const std::string& expected);

std::string read_all(int fd);
/// The whole of a file; empty if it cannot be opened.
std::string read_file(const std::string& path);
void write_bytes(int fd, const std::string& bytes);

struct Pipe {
  Pipe();
  ~Pipe();
  void close_read();
  void close_write();
  int read = -1;
  int write = -1;
};

/// A file that holds `contents` and is removed with the object.
struct TempFile {
  explicit TempFile(const std::string& contents = "");
  ~TempFile();
  std::string contents() const;
  std::string path;
};

/// Bytes that a pipe or pseudo-terminal has ready now, waiting at most `timeout_ms` for the first.
std::string read_ready(int fd, int timeout_ms);

/// Reads until `needle` has arrived (or `timeout_ms` passed); returns all that was read.
std::string read_until(int fd, const std::string& needle, int timeout_ms = 5000);

/// Waits, up to five seconds, until the terminal behind `master` is out of line mode: the
/// program has switched it to raw input for the key wait.
bool wait_for_raw_mode(int master);

/// The settings every new pseudo-terminal starts with, as the program finds them.
struct termios fresh_settings();

/// The terminal settings the program changes and must put back, compared in full.
bool same_settings(const struct termios& a, const struct termios& b);

/// The process's state as /proc tells it ('T' stopped, 'Z' ended and not yet reaped, ...), or
/// '\0' once it is gone. That of its first thread: see `stopped` for a stop.
char process_state(pid_t pid);

/// True when every thread of the process is stopped: only then is the stop whole, and its parent
/// told of it (an emulator runs threads of its own beside the program's).
bool stopped(pid_t pid);

/// What a process is doing, as /proc tells it.
struct Look {
  bool asleep = false;  ///< in a system call, waiting
  long number = -1;     ///< that call, by the kernel's number (the host's, under an emulator)
  unsigned long long args[6] = {};
  double cpu_seconds = 0;
  long long read = -1, written = -1;  ///< bytes, by every call so far
};
Look look_at(pid_t pid);

/// Reads until `needle` has arrived, or until `program` is asleep in its read of standard input
/// with all it had been given there taken (what is still queued at `input`, the write end of its
/// standard input, it has yet to take): it writes nothing more then until it is given more.
/// Returns all that was read. Under an emulator, where /proc cannot tell, it waits five seconds.
std::string read_until_asked(int fd, const std::string& needle, pid_t program, int input);

/// The settings a shell with job control keeps for itself at its prompt (another erase character
/// than its jobs are given): what a job in the background must leave alone.
struct termios shell_own_settings();
/// The settings a job is given at `fg` after the user changed them (`stty -ixon kill ^X`) while
/// it was stopped: the ones it must put back from then on.
struct termios settings_changed_while_stopped();
/// True when `now` is raw mode made from `base`: line mode and echo off, the rest as `base` has
/// it but for the input and local flags that raw mode turns off.
bool raw_made_from(const struct termios& now, const struct termios& base);

struct Exit {
  bool exited = false;
  int status = -1;  ///< the exit status, or the signal that ended the process
};
Exit wait_for(pid_t pid);

enum class Destination { file, pipe };

struct Run {
  Exit exit;
  std::string out;
  std::string err;
};

/// Runs the program with no controlling terminal, standard input from a file (or a pipe fed all
/// of `input` and then closed), and standard output to a file or a pipe.
Run run_program(const std::string& input, Destination in, Destination out);

/// How the program is started on its pseudo-terminal.
struct TerminalOptions {
  std::string stdin_file;    ///< empty: the terminal
  std::string stdout_file;   ///< empty: the terminal
  bool close_stdin = false;  ///< run with standard input closed, as `divcheck <&-` does
  bool check_leftover = true;
  /// The program starts as a background job; `bring_to_foreground` makes it the foreground job.
  bool background = false;
  unsigned char erase = 0;  ///< when not 0, the terminal's erase character
  /// Signals ignored by the shell that starts the program (as `trap '' INT` or nohup do).
  std::vector<int> ignored_signals;
  /// Signals the program is started with held off (blocked), as a starter may leave them.
  std::vector<int> held_signals;
  /// The program's parent does at each stop what a shell with job control does: it takes the
  /// terminal back, with `shell_own_settings`, and reports the stop (`next_stop`). Brought to the
  /// foreground, the job is given `settings_changed_while_stopped`.
  bool job_control = false;
};

/// A child on a new pseudo-terminal. The child runs `program_path()` as the terminal's
/// foreground job, the way a shell with job control does. After the program ends, the child
/// reads whatever is still queued on the terminal and hands it back as `leftover`.
struct TerminalRun {
  explicit TerminalRun(const std::string& stdin_file = "", const std::string& stdout_file = "",
                       bool check_leftover = true, bool background = false);
  explicit TerminalRun(const TerminalOptions& options);
  ~TerminalRun();
  void bring_to_foreground();
  /// `bg`: continues the stopped job where it is, in the background.
  void continue_in_background();
  /// With `job_control`: the signal that stopped the program next, or 0 if none did within
  /// `timeout_ms`. The settings the program left in force as it stopped go to `settings_at_stop`.
  int next_stop(int timeout_ms);
  /// True once the program has ended, waiting at most `timeout_ms`.
  bool ended_within(int timeout_ms);
  /// Waits for the program's result; what remained queued on the terminal is in `leftover`.
  /// A program still running after ten seconds is killed, and its result shows that.
  Exit finish();
  int master = -1;
  pid_t pid = -1;  ///< the child that owns the terminal
  pid_t program = -1;
  std::string leftover;
  double cpu_seconds = 0;  ///< the program's processor time, known after `finish`
  struct termios settings_at_stop = {};
  int report = -1;
  int stops = -1;
};

}  // namespace divcheck::testing
