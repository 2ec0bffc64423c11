// The POSIX implementation of the platform seam.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "keyboard/key_stream.h"
#include "platform/platform.h"

namespace divcheck::platform {

StreamKind classify(int fd) {
  struct stat st;
  if (fstat(fd, &st) == -1) return StreamKind::unusable;
  if (S_ISCHR(st.st_mode)) return StreamKind::character_device;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return StreamKind::pipe;
  return StreamKind::disk_file;
}

namespace {

// A descriptor inherited in non-blocking mode must still behave as a blocking one. However the
// wait ends, interrupted or not, the caller tries its read or write again.
void wait_until_ready(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  poll(&p, 1, -1);
}

}  // namespace

ptrdiff_t read_some(int fd, unsigned char* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    wait_until_ready(fd, POLLIN);
  }
}

bool write_all(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    } else if (n == -1 && errno == EINTR) {
      continue;
    } else if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_until_ready(fd, POLLOUT);
    } else {
      return false;
    }
  }
  return true;
}

void ignore_broken_pipes() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

#if defined(DIVCHECK_COVERAGE)
extern "C" void __gcov_dump();
#endif

void exit_process(int status) {
#if defined(DIVCHECK_COVERAGE)
  __gcov_dump();
#endif
  _exit(status);
}

int open_terminal() {
  for (;;) {
    // Non-blocking: the wait reads only once the terminal has something for it, or to let job
    // control stop a job in the background. A read made just after a continue, with the shell's
    // line mode still in force, must come back at once rather than wait for a whole line.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd != -1 || errno != EINTR) return fd;
  }
}

void close_terminal(int fd) {
  close(fd);
}

namespace {

// The terminal settings around the key wait. Signal handlers read them, so they live here as
// plain data rather than in the caller.
struct termios saved_settings;
struct termios raw_settings;
volatile sig_atomic_t raw_fd = -1;  // the terminal while the wait wants raw input, else -1
// 1 while the raw settings may be in force: applied by this job in the foreground, or being
// applied. Only then is there anything to put back; and when it is 0, the wait claims raw mode
// before it reads.
volatile sig_atomic_t raw_in_force = 0;
// Set by SIGCONT: the job was stopped, and whoever held the terminal meanwhile may have changed
// its settings; the wait claims raw mode again before it reads.
volatile sig_atomic_t continued = 0;
// How many times a stop handler has found the job continued, after its stop or before it.
volatile sig_atomic_t resumed = 0;

// The handled signals: held off while a handler runs, so that handlers never interleave, and
// while the wait claims raw mode or puts the settings back, so that no handler sees the change
// without the record of it.
sigset_t handled_set;
sigset_t ttou_set;
// SIGTTOU is let in while the settings change, unless whoever started the program held it off.
volatile sig_atomic_t ttou_let_in = 0;

// Holds the handled signals off; `previous` gets the mask as it was.
void hold_signals(sigset_t* previous) {
  sigemptyset(previous);
  sigprocmask(SIG_BLOCK, &handled_set, previous);
  ttou_let_in = !sigismember(previous, SIGTTOU);
}

enum class Applied : unsigned char { done, interrupted, refused };

// Changes the settings only while this job is in the terminal's foreground, in the one step the
// kernel makes of it: with SIGTTOU let in, a job in the background is sent SIGTTOU instead, which
// stops it, and nothing changes. TCSANOW keeps whatever the user typed ahead: it may be the key
// we are waiting for. Interrupted: nothing changed, and the job may have been stopped meanwhile.
Applied apply(int fd, const struct termios& settings) {
  sigset_t held;
  bool let_in = ttou_let_in && sigprocmask(SIG_UNBLOCK, &ttou_set, &held) == 0;
  int result = tcsetattr(fd, TCSANOW, &settings);
  int error = errno;
  if (let_in) sigprocmask(SIG_SETMASK, &held, nullptr);
  if (result == 0) return Applied::done;
  return error == EINTR ? Applied::interrupted : Applied::refused;
}

bool get_settings(int fd, struct termios* settings) {
  for (;;) {
    if (tcgetattr(fd, settings) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Only the foreground job's settings are in force: a job in the background, which job control
// has stopped or will stop, leaves the terminal to whoever is in the foreground. The test alone
// decides nothing (the job may be sent to the background right after it); it spares a job known
// to be in the background the stop that `apply` would bring it.
bool in_foreground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group == -1 || group == getpgrp();
}

// With the handled signals held off. Found in the background as it changes the settings, the job
// is stopped there, and the settings given at `fg` stand: the user may have changed them since.
// Interrupted without a stop, it tries again.
void put_back() {
  int fd = raw_fd;
  bool was_in_force = raw_in_force;
  raw_in_force = 0;
  if (fd == -1 || !was_in_force) return;
  sig_atomic_t before = resumed;
  while (in_foreground(fd) && apply(fd, saved_settings) == Applied::interrupted &&
         resumed == before) {
  }
}

struct termios raw_from(const struct termios& settings) {
  struct termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// What the wait found as it claimed raw mode. Background: the job is not in the terminal's
// foreground (or no wait wants raw input). Interrupted: the job was found in the background as
// the settings changed, and stopped there; nothing changed. Refused: the terminal would not take
// the raw settings, and nothing was changed.
enum class Claim : unsigned char { in_force, background, interrupted, refused };

// Takes the settings in force now as the ones to put back. Should they not be readable, the
// earlier reading stands.
void read_settings(int fd) {
  struct termios now;
  if (!get_settings(fd, &now)) return;
  saved_settings = now;
  raw_settings = raw_from(now);
}

// With the handled signals held off. The settings to put back are those this job was given in
// the foreground, read as it takes raw mode there: a wait that begins in the background finds
// whoever holds the terminal then (a line editor, a pager), and while the job is stopped the user
// may change the settings, which the shell hands over at `fg`. Raw mode still recorded as in force
// after a continue means a stop no handler saw (SIGSTOP): the shell hands back the raw settings
// then, and the earlier reading stands. Raw mode is recorded as in force before the settings
// change, so that a handler that stops the job meanwhile puts them back; and only once the
// terminal has taken them is it recorded as in force for the wait, since a wait in line mode with
// echo on would never see the key it waits for.
Claim put_raw() {
  int fd = raw_fd;
  bool stopped_unseen = raw_in_force;
  raw_in_force = 0;
  continued = 0;
  if (fd == -1 || !in_foreground(fd)) return Claim::background;
  if (!stopped_unseen) read_settings(fd);
  raw_in_force = 1;
  Applied applied = apply(fd, raw_settings);
  raw_in_force = applied == Applied::done;
  if (applied == Applied::refused) return Claim::refused;
  return applied == Applied::done ? Claim::in_force : Claim::interrupted;
}

// What the wait does on a signal: put the settings back and end as the signal's default action
// says, put them back while stopped, or note a continue, after which the wait claims raw mode
// again. The table below holds these rather than the handlers themselves: each pointer in a
// static-pie program is relocated at every start.
enum class Treatment : unsigned char { end, stop, resume };

struct Handled {
  int sig;
  Treatment treatment;
};

// Every signal whose default action ends or stops the process, and SIGCONT. SIGKILL and SIGSTOP
// cannot be handled. The real-time signals, which all end the process by default, follow these
// rows; their numbers are known only at run time.
constexpr Handled handled[] = {
    {SIGHUP, Treatment::end},     {SIGINT, Treatment::end},    {SIGQUIT, Treatment::end},
    {SIGILL, Treatment::end},     {SIGTRAP, Treatment::end},   {SIGABRT, Treatment::end},
    {SIGBUS, Treatment::end},     {SIGFPE, Treatment::end},    {SIGUSR1, Treatment::end},
    {SIGSEGV, Treatment::end},    {SIGUSR2, Treatment::end},   {SIGPIPE, Treatment::end},
    {SIGALRM, Treatment::end},    {SIGTERM, Treatment::end},   {SIGXCPU, Treatment::end},
    {SIGXFSZ, Treatment::end},    {SIGVTALRM, Treatment::end}, {SIGPROF, Treatment::end},
    {SIGIO, Treatment::end},      {SIGSYS, Treatment::end},
#if defined(SIGSTKFLT)
    {SIGSTKFLT, Treatment::end},
#endif
#if defined(SIGPWR)
    {SIGPWR, Treatment::end},
#endif
    {SIGTSTP, Treatment::stop},   {SIGTTIN, Treatment::stop},  {SIGTTOU, Treatment::stop},
    {SIGCONT, Treatment::resume},
};

template <typename Visit>
void for_each_handled(Visit visit) {
  for (const Handled& h : handled) visit(h.sig, h.treatment);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) visit(sig, Treatment::end);
}

void set_action(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = handled_set;
  sigaction(sig, &action, nullptr);
}

// Sends `sig` to ourselves, whose default action is in force.
void raise_unblocked(int sig) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

void raise_default(int sig) {
  set_action(sig, SIG_DFL);
  raise_unblocked(sig);
}

// True when a SIGCONT came after the stop signal a handler is for: held off while the handler
// runs, it is still pending (sending a stop signal discards a pending SIGCONT, so none from
// before it is).
bool continue_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

void on_ending_signal(int sig) {
  put_back();
  raise_default(sig);  // comes back only if the default action does not end the process
}

// Once continued, the wait this interrupted claims raw mode again, in the foreground.
void on_stop_signal(int sig) {
  int saved_errno = errno;
  sig_atomic_t before = resumed;
  put_back();
  // Putting the settings back from the background stopped the job there (SIGTTOU), and the user
  // has continued it since: that was the stop this signal asks for.
  if (resumed == before) {
    set_action(sig, SIG_DFL);
    // Continued already (the shell may take the job for stopped once another of its processes
    // is, and `fg` it), the job stops no more: a stop now would outlast the continue.
    if (!continue_pending()) raise_unblocked(sig);  // stops here until continued
    set_action(sig, on_stop_signal);
    resumed = resumed + 1;
  }
  errno = saved_errno;
}

// The wait is interrupted wherever it lets signals in, and claims raw mode again.
void on_continue(int) {
  continued = 1;
}

void (*handler_for(Treatment treatment))(int) {
  switch (treatment) {
    case Treatment::end:
      break;
    case Treatment::stop:
      return on_stop_signal;
    case Treatment::resume:
      return on_continue;
  }
  return on_ending_signal;
}

struct sigaction previous_actions[NSIG];

void install_handlers() {
  sigemptyset(&handled_set);
  for_each_handled([](int sig, Treatment) { sigaddset(&handled_set, sig); });
  sigemptyset(&ttou_set);
  sigaddset(&ttou_set, SIGTTOU);
  for_each_handled([](int sig, Treatment treatment) {
    sigaction(sig, nullptr, &previous_actions[sig]);
    // A signal the parent chose to ignore stays ignored, and so does SIGPIPE, which the program
    // ignores itself. SIGCONT continues the process all the same, and raw mode must follow it.
    if (previous_actions[sig].sa_handler != SIG_IGN || treatment == Treatment::resume)
      set_action(sig, handler_for(treatment));
  });
}

void restore_handlers() {
  for_each_handled([](int sig, Treatment) { sigaction(sig, &previous_actions[sig], nullptr); });
}

}  // namespace

bool enter_raw_mode(int fd) {
  if (!get_settings(fd, &saved_settings)) return false;
  raw_settings = raw_from(saved_settings);
  install_handlers();
  // The handlers see the terminal from here on; the raw settings are applied by the first read.
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  raw_fd = fd;
  return true;
}

// The terminal is the one `raw_fd` records.
void leave_raw_mode(int) {
  sigset_t previous;
  hold_signals(&previous);
  put_back();
  raw_fd = -1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  restore_handlers();
}

namespace {

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// With the handled signals held off. Puts the raw settings in force if this job is in the
// terminal's foreground and they are not in force already.
Claim claim_raw_mode() {
  if (raw_in_force && !continued) return Claim::in_force;
  return put_raw();
}

enum class Ready : unsigned char { ready, silence, interrupted, failed };

// Waits until the terminal has something to read, up to `deadline_ms` when not negative, with the
// signals let in that `let_in` does not hold off. They are let in by the wait itself, in one step:
// a signal that came while they were held off ends it at once, and one that comes later wakes it.
Ready wait_ready(int fd, long long deadline_ms, const sigset_t* let_in) {
  struct pollfd p = {fd, POLLIN, 0};
  struct timespec bound = {};
  if (deadline_ms >= 0) {
    long long left = deadline_ms - now_ms();
    if (left < 0) left = 0;
    bound.tv_sec = static_cast<time_t>(left / 1000);
    bound.tv_nsec = static_cast<long>(left % 1000) * 1000000;
  }
  int ready = ppoll(&p, 1, deadline_ms >= 0 ? &bound : nullptr, let_in);
  if (ready > 0) return Ready::ready;
  if (ready == 0) return Ready::silence;
  return errno == EINTR ? Ready::interrupted : Ready::failed;
}

enum class TerminalRead : unsigned char { byte, silence, failed };

// With the handled signals held off, which it lets in while it waits and reads. Reads one byte.
// `timeout_ms` < 0 waits for as long as it takes; otherwise silence is reported once that many
// milliseconds pass with nothing to read.
TerminalRead take_byte(int fd, int timeout_ms, const sigset_t* let_in, unsigned char* byte) {
  long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    Claim claim = claim_raw_mode();
    if (claim == Claim::refused) return TerminalRead::failed;
    if (claim == Claim::interrupted) continue;
    // In the background (started there, or continued there by `bg`) the read is job control's
    // to answer at once: it stops the job until it is brought to the foreground, or it fails
    // where the job may not be stopped (its group orphaned, or SIGTTIN ignored).
    if (claim == Claim::in_force) {
      Ready ready = wait_ready(fd, deadline, let_in);
      if (ready == Ready::interrupted) continue;
      if (ready == Ready::failed) return TerminalRead::failed;
      if (ready == Ready::silence) return TerminalRead::silence;
    }
    sigprocmask(SIG_SETMASK, let_in, nullptr);
    ssize_t n = read(fd, byte, 1);
    int error = errno;
    sigprocmask(SIG_BLOCK, &handled_set, nullptr);
    if (n == 1) return TerminalRead::byte;
    // A terminal in raw mode only reports the end when it has hung up: give up, never spin.
    if (n == 0) return TerminalRead::failed;
    // Nothing to take comes only in the foreground (in the background job control answers
    // first): the loop claims raw mode there and waits.
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) return TerminalRead::failed;
  }
}

TerminalRead read_terminal_byte(int fd, int timeout_ms, unsigned char* byte) {
  sigset_t previous;
  hold_signals(&previous);
  TerminalRead result = take_byte(fd, timeout_ms, &previous, byte);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

// The terminal's bytes decoded so far. Bytes are read one at a time and only when no decoded
// one is waiting, so nothing after the key that ends the wait is taken from the terminal.
KeyStream keys{127};

}  // namespace

bool read_key_event(int fd, KeyEvent* event) {
  while (!keys.next(event)) {
    unsigned char byte = 0;
    switch (read_terminal_byte(fd, keys.silence_ms(), &byte)) {
      case TerminalRead::failed:
        return false;
      case TerminalRead::silence:
        keys.silence();
        break;
      case TerminalRead::byte:
        // The erase character of the settings this job was given, read when it claimed raw mode.
        keys.set_erase(saved_settings.c_cc[VERASE]);
        keys.feed(byte);
        break;
    }
  }
  return true;
}

}  // namespace divcheck::platform
