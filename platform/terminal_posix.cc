// The POSIX terminal of the key wait: raw mode, the signals that must find the settings put back,
// and the terminal's bytes read as key events.
//
// Whether this wait's raw mode is in force is asked of the terminal itself, wherever it matters:
// a stop, a continue or the shell may have changed the settings since the wait last looked, and
// no record of the wait's own could follow that. From the background the terminal is read with
// SIGTTIN's default action, so that the kernel tests and stops the job in one step and misses no
// continue; and a change of the settings lets SIGTTOU in, so that the kernel's foreground test
// is made in the change itself.
//
// The handled signals are those that end or stop the process, and SIGCONT. Their handlers:
//   end   puts the given settings back if this wait's raw mode is in force, then ends the
//         process as the signal's default action does (`on_ending_signal`);
//   stop  puts the given settings back the same way, stops the job as the signal does, unless a
//         continue came meanwhile, and has the wait claim raw mode again (`on_stop_signal`);
//   cont  has the wait claim raw mode again, takes back a stop owed, and starts a change of the
//         settings that it interrupted over, from a fresh reading (`on_continue`).
// Where each lands, from the opening of the terminal to its closing. "All" is every handled signal
// but those that whoever started the program held off, which stay held off throughout. A signal
// it ignored stays ignored throughout too, and is let in nowhere (so is SIGPIPE where the program
// ignores it itself, which it does where standard output is a pipe or a socket): but SIGCONT,
// whose handler is always installed, as a continue comes all the same and raw mode must follow
// it. SIGKILL and SIGSTOP are no handler's and land anywhere: SIGSTOP stops the job with whatever
// settings are in force (raw mode, once the wait has claimed it), and at the continue the handler
// of SIGCONT has the wait claim again.
//
//   stretch                                   let in        a signal that lands there
//   opening the terminal, reading its         all, at the   acts as its disposition says;
//     settings (`enter_raw_mode`)             starter's     nothing of the terminal has changed
//                                             dispositions
//   installing the handlers                   none          waits until they are in
//   before the first claim, between the       all           end, stop or cont; before the first
//     bytes, and after the key until its                    claim no raw mode is in force, so
//     put-back (`read_key_event`)                           there is nothing to put back
//   a claim, but for its change               none          waits for the poll or the read; a
//                                                           claim the terminal refuses ends the
//                                                           wait, and it waits until that read
//                                                           returns
//   a change of the settings: the claim's     SIGTTOU,      SIGTTOU is owed: its stop is made
//     (`take_raw`), a put-back (`put_given`)  SIGCONT       once the change is done. It is
//                                                           dropped in a handler's put-back,
//                                                           whose own stop or end follows, and
//                                                           when the claim's change finds the
//                                                           job in the background: job control
//                                                           stops it at the read by SIGTTIN, or
//                                                           the read fails and the wait ends
//                                                           with 255. SIGCONT: cont
//   a stop a handler, the claim or the        SIGCONT, and  cont: a continue before the stop is
//     put-back after the key makes            its own stop  sent, or before it is let in, takes
//     (`stop_by`), but for its put-back       signal at     it back; the job stops as its own
//                                             its default   signal is let in, and once continued
//                                             action        the handler of SIGCONT runs there
//   the end a handler makes, after its        its own       the default action: the end
//     put-back (`on_ending_signal`)           signal alone
//   the poll (`wait_ready`), raw mode in      all, by the   end, stop or cont; the poll is
//     force                                   poll itself   interrupted and the wait claims again
//   the read of the byte the poll found       none          waits for the next poll or the key's
//                                                           end; a read the kernel refuses from
//                                                           the background has the wait claim
//   the read from the background              all, SIGTTIN  SIGTTIN stops the job at the read;
//     (`read_in_background`)                  at its        end and stop find the job in the
//                                             default       background: nothing to put back;
//                                                           cont interrupts the read
//   the put-back after the key                none          waits for its change, or for the
//     (`leave_raw_mode`), but for its change                handlers to come down; a stop owed
//                                                           by the change is made with the
//                                                           settings back
//   closing the terminal                      all, at the   acts as its disposition says; the
//                                             starter's     settings are back
//                                             dispositions
//
// A handler runs with every handled signal held off, but where the table lets one in inside it:
// a change, a stop, an end.
#include <errno.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "keyboard/key_stream.h"
#include "platform/platform.h"

namespace divcheck::platform {

namespace {

// The settings around the key wait. Signal handlers read them, so they live here as plain data
// rather than in the caller.
struct termios given_settings;  // those this job was given in the foreground: put back at the end
struct termios raw_settings;    // raw mode made from them
volatile sig_atomic_t wait_fd = -1;  // the terminal while the wait wants raw input, else -1
// Known before the wait, so that a stop a handler sends follows its last look for a continue with
// no call between.
pid_t self = 0;
pid_t own_group = 0;

// Raw mode is not known to be in force: the wait has not claimed it yet, or found the job in the
// background, or a continue or a stop came since (SIGCONT sets it, and the stop handler once
// continued). The wait claims raw mode before it reads.
volatile sig_atomic_t claim_again = 1;
// How many continues have come: a stop asked for before one of them would outlast it.
volatile sig_atomic_t resumed = 0;
// A stop signal that came while the settings changed, made once the change is done; 0 if none.
// A continue takes it back, as the kernel drops a pending stop signal at SIGCONT.
volatile sig_atomic_t stop_owed = 0;
// 1 while the settings change with SIGCONT let in: its handler starts the change over.
volatile sig_atomic_t changing = 0;
sigjmp_buf change_start;

sigset_t handled_set;
sigset_t change_set;  // SIGTTOU and SIGCONT, but for those whoever started the program held off
sigset_t continue_set;
// SIGTTIN may stop the job: whoever started the program neither ignored it nor held it off.
bool ttin_stops = false;

bool get_settings(int fd, struct termios* settings) {
  *settings = {};  // a C library may hand over more of the struct than the kernel fills
  for (;;) {
    if (tcgetattr(fd, settings) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool same_settings(const struct termios& a, const struct termios& b) {
  for (size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

struct termios raw_from(const struct termios& settings) {
  struct termios raw = settings;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Only the foreground job's settings are in force: a job in the background leaves the terminal
// to whoever is in the foreground. The test alone decides nothing (the job may be sent to the
// background right after it); it spares a job known to be in the background a change the kernel
// would refuse, and a job whose SIGTTOU is ignored a change the kernel would let through.
bool in_foreground(int fd) {
  pid_t group = tcgetpgrp(fd);
  return group == -1 || group == own_group;
}

// What a change of the settings came to. Background: the job is not in the terminal's foreground,
// and nothing changed. Refused: the terminal would not take the settings.
enum class Change : unsigned char { done, background, refused };

// Applies `settings` in the foreground, in the one step the kernel makes of it: with SIGTTOU let
// in, a job in the background is sent SIGTTOU instead and nothing changes. TCSANOW keeps whatever
// the user typed ahead: it may be the key we are waiting for.
Change apply(int fd, const struct termios& settings) {
  for (;;) {
    if (tcsetattr(fd, TCSANOW, &settings) == 0) return Change::done;
    if (errno != EINTR) return Change::refused;
    if (!in_foreground(fd)) return Change::background;
  }
}

// Raw mode made from the settings in force, unless it is in force already. Any other settings
// found in the foreground are those the job was given: at its start, or by the shell at `fg`.
// Should they not be readable, the earlier reading stands.
Change take_raw(int fd) {
  if (!in_foreground(fd)) return Change::background;
  struct termios now;
  bool read = get_settings(fd, &now);
  if (read && same_settings(now, raw_settings)) return Change::done;
  if (read) {
    given_settings = now;
    raw_settings = raw_from(now);
  }
  return apply(fd, raw_settings);
}

// The settings given put back, if this wait's raw mode is what the terminal has: after a stop,
// whatever the shell gave at `fg` stands.
Change put_given(int fd) {
  if (!in_foreground(fd)) return Change::background;
  struct termios now;
  if (get_settings(fd, &now) && !same_settings(now, raw_settings)) return Change::done;
  return apply(fd, given_settings);
}

// With the handled signals held off. SIGCONT is let in and starts the change over: the job was
// stopped somewhere in it, and what it read may be stale, or what it wrote changed since.
Change change_settings(bool to_raw) {
  // No mask saved: the handler that jumps here holds the handled signals off, as they are here.
  (void)sigsetjmp(change_start, 0);
  int fd = wait_fd;
  if (fd == -1) return Change::done;
  changing = 1;
  sigprocmask(SIG_UNBLOCK, &change_set, nullptr);
  Change result = to_raw ? take_raw(fd) : put_given(fd);
  sigprocmask(SIG_BLOCK, &change_set, nullptr);
  changing = 0;
  return result;
}

void set_action(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_mask = handled_set;
  sigaction(sig, &action, nullptr);
}

void on_stop_signal(int sig);

sigset_t only(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  return set;
}

// With the handled signals held off and its default action in force, stops the job as `sig`
// does, unless a continue has come since `before`. The stop is sent held off, then let in: a
// continue that comes before it is sent is seen by its handler, and one that comes after takes it
// back, so no continue is missed.
void stop_by(int sig, sig_atomic_t before) {
  sigset_t stop = only(sig);
  sigprocmask(SIG_UNBLOCK, &continue_set, nullptr);
  if (resumed == before) kill(self, sig);
  if (resumed != before) {
    struct timespec now = {};
    sigtimedwait(&stop, nullptr, &now);  // takes back a stop sent just before the continue
  } else {
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until continued
    sigprocmask(SIG_BLOCK, &stop, nullptr);
  }
  sigprocmask(SIG_BLOCK, &continue_set, nullptr);
}

// With the handled signals held off: the settings put back, the stop `sig` asks for, and, once
// continued, raw mode claimed again by the wait.
void stop_job(int sig) {
  sig_atomic_t before = resumed;
  change_settings(false);
  stop_owed = 0;
  set_action(sig, SIG_DFL);
  stop_by(sig, before);
  set_action(sig, on_stop_signal);
  claim_again = 1;
}

void on_stop_signal(int sig) {
  int saved_errno = errno;
  // Only SIGTTOU comes while the settings change: the stop is made once they have.
  if (changing) {
    stop_owed = sig;
  } else {
    stop_job(sig);
  }
  errno = saved_errno;
}

void on_ending_signal(int sig) {
  change_settings(false);
  set_action(sig, SIG_DFL);
  sigset_t ending = only(sig);
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);
  raise(sig);  // comes back only if the default action does not end the process
}

void on_continue(int) {
  claim_again = 1;
  resumed = resumed + 1;
  stop_owed = 0;
  if (changing) siglongjmp(change_start, 1);
}

// What the wait does on a signal: put the settings back and end as the signal's default action
// says, put them back and stop, or note a continue. The table below holds these rather than the
// handlers themselves: each pointer in a static-pie program is relocated at every start.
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

// Holds the handled signals off; `previous` gets the mask as it was.
void hold_signals(sigset_t* previous) {
  sigemptyset(previous);
  sigprocmask(SIG_BLOCK, &handled_set, previous);
}

// With the handled signals held off, so that each one set and then found ignored before is set
// back with nothing delivered meanwhile.
void install_handlers(const sigset_t& held_before) {
  for_each_handled([](int sig, Treatment treatment) {
    struct sigaction action = {};
    action.sa_handler = handler_for(treatment);
    action.sa_mask = handled_set;
    sigaction(sig, &action, &previous_actions[sig]);
    // A signal the parent chose to ignore stays ignored, and so does SIGPIPE, which the program
    // ignores itself. SIGCONT continues the process all the same, and raw mode must follow it.
    if (previous_actions[sig].sa_handler == SIG_IGN && treatment != Treatment::resume)
      sigaction(sig, &previous_actions[sig], nullptr);
  });
  sigemptyset(&change_set);
  sigemptyset(&continue_set);
  if (!sigismember(&held_before, SIGTTOU)) sigaddset(&change_set, SIGTTOU);
  if (!sigismember(&held_before, SIGCONT)) {
    sigaddset(&change_set, SIGCONT);
    sigaddset(&continue_set, SIGCONT);
  }
  ttin_stops =
      !sigismember(&held_before, SIGTTIN) && previous_actions[SIGTTIN].sa_handler != SIG_IGN;
}

void restore_handlers() {
  for_each_handled([](int sig, Treatment) { sigaction(sig, &previous_actions[sig], nullptr); });
}

}  // namespace

bool enter_raw_mode(int fd) {
  struct termios now;
  if (!get_settings(fd, &now)) return false;
  given_settings = now;
  raw_settings = raw_from(now);
  sigemptyset(&handled_set);
  for_each_handled([](int sig, Treatment) { sigaddset(&handled_set, sig); });
  sigset_t previous;
  hold_signals(&previous);
  self = getpid();
  own_group = getpgrp();
  install_handlers(previous);
  // The handlers see the terminal from here on; the raw settings are applied by the first read.
  wait_fd = fd;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void leave_raw_mode(int) {
  sigset_t previous;
  hold_signals(&previous);
  stop_owed = 0;
  sig_atomic_t before = resumed;
  change_settings(false);
  // A stop asked for as the settings went back is made with them back.
  if (int sig = stop_owed) {
    stop_owed = 0;
    set_action(sig, SIG_DFL);
    stop_by(sig, before);
  }
  wait_fd = -1;
  restore_handlers();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// What the wait found as it claimed raw mode. Background: the job is not in the terminal's
// foreground, or no wait wants raw input. Again: a stop came meanwhile and has been made; claim
// once more. Refused: the terminal would not take the raw settings, and nothing was changed.
enum class Claim : unsigned char { in_force, background, again, refused };

// With the handled signals held off.
Claim claim_raw_mode() {
  if (!claim_again) return Claim::in_force;
  claim_again = 0;
  stop_owed = 0;
  Change change = change_settings(true);
  if (change != Change::done) claim_again = 1;
  if (change == Change::refused) return Claim::refused;
  // Found in the background, the job is stopped by job control as it reads.
  if (change == Change::background) return Claim::background;
  if (int sig = stop_owed) {
    stop_job(sig);
    return Claim::again;
  }
  return Claim::in_force;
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

// From the background the read is job control's to answer, with SIGTTIN's default action: the
// kernel stops the job at the read itself until it is brought to the foreground, and tests and
// stops in one step, so a continue that comes at any instant is not missed. Where whoever started
// the program ignored SIGTTIN or held it off, or the job's group is orphaned, the read fails. The
// other signals that `let_in` does not hold off are let in with their handlers: one that came
// while they were held off ends or stops the job here, as it would have in the wait.
ssize_t read_in_background(int fd, unsigned char* byte, const sigset_t* let_in) {
  if (ttin_stops) set_action(SIGTTIN, SIG_DFL);
  sigprocmask(SIG_SETMASK, let_in, nullptr);
  ssize_t n = read(fd, byte, 1);
  int error = errno;
  sigprocmask(SIG_BLOCK, &handled_set, nullptr);
  if (ttin_stops) set_action(SIGTTIN, on_stop_signal);
  errno = error;
  return n;
}

enum class TerminalRead : unsigned char { byte, silence, failed };

// With the handled signals held off, which it lets in while it waits. Reads one byte.
// `timeout_ms` < 0 waits for as long as it takes; otherwise silence is reported once that many
// milliseconds pass with nothing to read.
TerminalRead take_byte(int fd, int timeout_ms, const sigset_t* let_in, unsigned char* byte) {
  long long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
  for (;;) {
    Claim claim = claim_raw_mode();
    if (claim == Claim::refused) return TerminalRead::failed;
    if (claim == Claim::again) continue;
    ssize_t n = -1;
    if (claim == Claim::in_force) {
      Ready ready = wait_ready(fd, deadline, let_in);
      if (ready == Ready::interrupted) continue;
      if (ready == Ready::failed) return TerminalRead::failed;
      if (ready == Ready::silence) return TerminalRead::silence;
      // With SIGTTIN held off, a read from the background fails rather than stop the job where
      // its handler would have to: the loop finds it there and leaves it to job control.
      n = read(fd, byte, 1);
      int error = errno;
      if (n == -1 && error == EIO && !in_foreground(fd)) {
        claim_again = 1;
        continue;
      }
      errno = error;
    } else {
      n = read_in_background(fd, byte, let_in);
    }
    if (n == 1) return TerminalRead::byte;
    // A terminal in raw mode only reports the end when it has hung up: give up, never spin.
    if (n == 0) return TerminalRead::failed;
    // Nothing to take comes only in the foreground, or once the job is brought there: the loop
    // claims raw mode and waits.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return TerminalRead::failed;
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
        keys.set_erase(given_settings.c_cc[VERASE]);
        keys.feed(byte);
        break;
    }
  }
  return true;
}

}  // namespace divcheck::platform
