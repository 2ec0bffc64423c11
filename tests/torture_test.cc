// Every system call of a whole run made to fail once. A fault-free run is traced at every call;
// each faulty run stops only at the calls like the one chosen (a seccomp filter traps them), and
// that one is skipped and given an error (or, for a read or write of two bytes or more, run with
// a count of one). Meanwhile the test plays the person at the terminal, typing each number when
// it is asked for and then a key. What must follow depends on
// the call's part in the run and the error, as the table below says: the same run as without the
// fault after an interruption, a full buffer or a short count; the output ending exactly before a
// write that failed otherwise; the dialogue going on without a number that could not be read; and
// 255 wherever the terminal cannot be opened, read, set or waited on. In every case the terminal's
// settings are back as they were, nothing hangs or spins, and no signal ends the program.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "expected_output.h"
#include "needs.h"
#include "test_support.h"
#include "tracer.h"

namespace divcheck {
namespace {

// The calls are changed through x86-64's registers, and the table names its system calls.
#if defined(__x86_64__)

using testing::peek;
using testing::SyscallStop;
using testing::Tracer;

// Where the numbers come from and where the output goes. The key is typed on the terminal.
enum class Source { pipe, terminal };
enum class Sink { pipe, terminal, file };

struct Arrangement {
  const char* name;
  Source in;
  Sink out;
};

constexpr Arrangement setups[] = {
    {"numbers and output through pipes", Source::pipe, Sink::pipe},
    {"everything on the terminal", Source::terminal, Sink::terminal},
    {"numbers typed, output to a file", Source::terminal, Sink::file},
};

// A call's part in the run, told from the call and those before it.
enum class Part {
  startup,  // the C library's, before the program's own code
  classify_output,
  classify_input,
  ignore_broken_pipes,
  read_input,
  write_output,
  open_terminal,
  close_on_exec,
  read_settings,    // as the wait begins
  reread_settings,  // as it claims raw mode
  handlers,
  signal_mask,
  foreground_test,
  process_group,
  process_id,
  claim_raw_mode,
  poll_terminal,
  read_terminal,
  put_back,
  close_terminal,
  exit,
  coverage,  // the coverage build's counters, written as the program ends
  unknown,
};

const char* part_name(Part part) {
  switch (part) {
    case Part::startup:
      return "start-up";
    case Part::classify_output:
      return "classify output";
    case Part::classify_input:
      return "classify input";
    case Part::ignore_broken_pipes:
      return "ignore SIGPIPE";
    case Part::read_input:
      return "read input";
    case Part::write_output:
      return "write output";
    case Part::open_terminal:
      return "open terminal";
    case Part::close_on_exec:
      return "close-on-exec";
    case Part::read_settings:
      return "read settings";
    case Part::reread_settings:
      return "re-read settings";
    case Part::handlers:
      return "signal handlers";
    case Part::signal_mask:
      return "signal mask";
    case Part::foreground_test:
      return "foreground test";
    case Part::process_group:
      return "process group";
    case Part::process_id:
      return "process id";
    case Part::claim_raw_mode:
      return "claim raw mode";
    case Part::poll_terminal:
      return "poll terminal";
    case Part::read_terminal:
      return "read terminal";
    case Part::put_back:
      return "put settings back";
    case Part::close_terminal:
      return "close terminal";
    case Part::exit:
      return "exit";
    case Part::coverage:
      return "coverage counters";
    case Part::unknown:
      break;
  }
  return "unknown";
}

// What must follow a fault.
enum class Outcome {
  whole,            // the run as without the fault: every byte once, the key's code
  output_cut,       // the output ends exactly before the failed write; the run goes on
  input_fails,      // no number can be read: both stay 0
  no_key,           // the whole dialogue, then 255 without a key
  library_refuses,  // the C library ends the program before the dialogue, saying why
  not_tried,
};

constexpr int cut_short = -1;  // a fault that is no errno: the count cut to one byte
constexpr long any_call = -1;

// Where the C library's own answer to a failure decides.
enum class Library { any, glibc, musl };

// The table of expectations, by part and error, from the manual and the design. A call that
// matches no row fails the test: a new kind of call needs a row before it passes.
struct Rule {
  Part part;
  long number;  // the system call, or any
  std::vector<int> faults;
  Outcome outcome;
  const char* why_not_tried = nullptr;
  Library library = Library::any;
};

const std::vector<int> bad_descriptor = {EIO, ENOMEM, EOVERFLOW, EFAULT};
const std::vector<int> bad_ioctl = {EIO, EBADF, ENOTTY, EINVAL, EFAULT};
const std::vector<int> bad_signal_call = {EINVAL, EFAULT};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      // The C library's own start-up, before main: what it does with a failure is its own.
      {Part::startup,
       SYS_arch_prctl,
       {},
       Outcome::not_tried,
       "arch_prctl sets the thread pointer to the C library's own block: Linux cannot refuse it"},
      {Part::startup,
       SYS_set_tid_address,
       {},
       Outcome::not_tried,
       "set_tid_address cannot fail: it gives the thread's id"},
      {Part::startup,
       SYS_brk,
       {},
       Outcome::not_tried,
       "brk fails by giving back the old break, not an error"},
      {Part::startup, SYS_set_robust_list, {EINVAL, EFAULT, ENOSYS}, Outcome::whole},
      {Part::startup, SYS_rseq, {EINVAL, EPERM, EBUSY, ENOSYS, EFAULT}, Outcome::whole},
      {Part::startup, SYS_prlimit64, {EINVAL, EFAULT, EPERM, ESRCH}, Outcome::whole},
      {Part::startup, SYS_readlink, {EACCES, ENOENT, EIO, ELOOP, ENOMEM, ENOTDIR}, Outcome::whole},
      {Part::startup, SYS_getrandom, {EINTR, EAGAIN, ENOSYS, EFAULT, EINVAL}, Outcome::whole},
      {Part::startup, SYS_mprotect, {ENOMEM, EACCES, EINVAL}, Outcome::library_refuses},
      // The standard streams.
      {Part::classify_output, any_call, bad_descriptor, Outcome::output_cut},
      {Part::classify_input, any_call, bad_descriptor, Outcome::input_fails},
      {Part::classify_output, any_call, {EBADF}, Outcome::output_cut, nullptr, Library::glibc},
      {Part::classify_input, any_call, {EBADF}, Outcome::input_fails, nullptr, Library::glibc},
      // musl asks again another way (for descriptors opened with O_PATH), which succeeds here.
      {Part::classify_output, any_call, {EBADF}, Outcome::whole, nullptr, Library::musl},
      {Part::classify_input, any_call, {EBADF}, Outcome::whole, nullptr, Library::musl},
      {Part::ignore_broken_pipes, any_call, bad_signal_call, Outcome::whole},
      // Every read of these runs is made while white space is skipped, where an error ends
      // nothing: the scan asks again, and a terminal waits for the line.
      {Part::read_input,
       any_call,
       {EINTR, EAGAIN, cut_short, EIO, EBADF, EINVAL, EFAULT, EISDIR},
       Outcome::whole},
      {Part::write_output, any_call, {EINTR, EAGAIN, cut_short}, Outcome::whole},
      {Part::write_output,
       any_call,
       {EIO, EBADF, EINVAL, EFAULT, ENOSPC, EDQUOT, EFBIG, EPIPE},
       Outcome::output_cut},
      // The key wait.
      {Part::open_terminal, any_call, {EINTR}, Outcome::whole},
      {Part::open_terminal,
       any_call,
       {ENXIO, ENOENT, EACCES, EIO, EMFILE, ENFILE, ENOMEM},
       Outcome::no_key},
      // musl marks the descriptor close-on-exec once more, for kernels that ignore O_CLOEXEC.
      {Part::close_on_exec, any_call, {EBADF, EINVAL}, Outcome::whole},
      {Part::read_settings, any_call, {EINTR}, Outcome::whole},
      {Part::read_settings, any_call, bad_ioctl, Outcome::no_key},
      // The reading taken as the wait begins stands.
      {Part::reread_settings,
       any_call,
       {EINTR, EIO, EBADF, ENOTTY, EINVAL, EFAULT},
       Outcome::whole},
      {Part::handlers, any_call, bad_signal_call, Outcome::whole},
      {Part::signal_mask, any_call, bad_signal_call, Outcome::whole},
      // No process group known: the job is taken to be in the foreground.
      {Part::foreground_test, any_call, {EINTR, EIO, EBADF, ENOTTY}, Outcome::whole},
      {Part::process_group, any_call, {}, Outcome::not_tried, "getpgrp cannot fail"},
      {Part::process_id, any_call, {}, Outcome::not_tried, "getpid cannot fail"},
      {Part::claim_raw_mode, any_call, {EINTR}, Outcome::whole},
      {Part::claim_raw_mode, any_call, bad_ioctl, Outcome::no_key},
      {Part::poll_terminal, any_call, {EINTR}, Outcome::whole},
      {Part::poll_terminal, any_call, {ENOMEM, EINVAL, EFAULT}, Outcome::no_key},
      {Part::read_terminal, any_call, {EINTR, EAGAIN}, Outcome::whole},
      {Part::read_terminal, any_call, {EIO, EBADF, EINVAL, EFAULT}, Outcome::no_key},
      {Part::put_back, any_call, {EINTR}, Outcome::whole},
      {Part::put_back,
       any_call,
       {},
       Outcome::not_tried,
       "any error but EINTR: once the terminal refuses its settings, no other call could put "
       "them back"},
      {Part::close_terminal, any_call, {EINTR, EIO, EBADF}, Outcome::whole},
      {Part::exit, any_call, {}, Outcome::not_tried, "ends the process: there is no return"},
      {Part::coverage,
       any_call,
       {},
       Outcome::not_tried,
       "the coverage build's own counters, written after the program's last call"},
  };
  return table;
}

bool is_poll(long number) {
#if defined(SYS_poll)
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

// The poll a C library makes for poll(), whichever it is.
#if defined(SYS_poll)
constexpr long poll_call = SYS_poll;
#else
constexpr long poll_call = SYS_ppoll;
#endif

bool is_open(long number) {
#if defined(SYS_open)
  if (number == SYS_open) return true;
#endif
  return number == SYS_openat;
}

bool is_fstat(long number) {
#if defined(SYS_fstat)
  if (number == SYS_fstat) return true;
#endif
  return number == SYS_newfstatat;
}

// The descriptor a read, a write or a poll is for.
long long descriptor_of(pid_t pid, long number, const unsigned long long* args) {
  if (!is_poll(number)) return static_cast<long long>(args[0]);
  std::string first = peek(pid, args[0], sizeof(struct pollfd));
  if (first.size() != sizeof(struct pollfd)) return -1;
  struct pollfd p;
  std::memcpy(&p, first.data(), sizeof p);
  return p.fd;
}

// Tells each call's part from the calls of the run so far.
class Classifier {
 public:
  explicit Classifier(pid_t pid) : pid_(pid) {}

  Part part_of(const SyscallStop& call) {
    long n = call.number;
    long long fd = static_cast<long long>(call.args[0]);
    if (n == SYS_exit_group || n == SYS_exit) return Part::exit;
    // The coverage build writes its counters as the program ends, beginning with getpid, which
    // the program itself calls only as the wait begins, with the terminal open.
    if (n == SYS_getpid && (terminal_ == -1 || closed_)) coverage_ = true;
    if (n == SYS_getpid && !coverage_) return Part::process_id;
    if (coverage_) return Part::coverage;
    if (is_fstat(n) && fd == 1) started_ = true;
    if (!started_) return Part::startup;
    if (is_fstat(n)) return fd == 1 ? Part::classify_output : Part::classify_input;
    if (is_open(n)) {
      std::string path = peek(pid_, n == SYS_openat ? call.args[1] : call.args[0], 9);
      if (path == std::string("/dev/tty\0", 9)) return Part::open_terminal;
    }
    if (n == SYS_rt_sigaction)
      return terminal_ == -1 && fd == SIGPIPE ? Part::ignore_broken_pipes : Part::handlers;
    if (n == SYS_rt_sigprocmask) return Part::signal_mask;
    if (n == SYS_getpgrp || n == SYS_getpgid) return Part::process_group;
    if (n == SYS_read || n == SYS_write || is_poll(n)) {
      long long on = descriptor_of(pid_, n, call.args);
      if (terminal_ != -1 && on == terminal_)
        return n == SYS_read ? Part::read_terminal : Part::poll_terminal;
      if (n == SYS_read && on == 0) return Part::read_input;
      if (n == SYS_write && on == 1) return Part::write_output;
    }
    if (n == SYS_ioctl && fd == terminal_) {
      if (call.args[1] == TCGETS)
        return settings_read_++ == 0 ? Part::read_settings : Part::reread_settings;
      if (call.args[1] == TCSETS) return key_read_ ? Part::put_back : Part::claim_raw_mode;
      if (call.args[1] == TIOCGPGRP) return Part::foreground_test;
    }
    if (n == SYS_close && fd == terminal_) return Part::close_terminal;
    if (n == SYS_fcntl && fd == terminal_ && call.args[1] == F_SETFD) return Part::close_on_exec;
    return Part::unknown;
  }

  void returned(Part part, long long result) {
    if (part == Part::open_terminal && result >= 0) terminal_ = result;
    if (part == Part::read_terminal && result == 1) key_read_ = true;
    if (part == Part::close_terminal) closed_ = true;
  }

 private:
  pid_t pid_;
  bool started_ = false;
  bool coverage_ = false;
  bool key_read_ = false;
  bool closed_ = false;
  int settings_read_ = 0;
  long long terminal_ = -1;
};

// A call of the fault-free run, with the count of output bytes written before it.
struct Call {
  SyscallStop entry;
  Part part;
  std::size_t output_before;
};

// The first fault of a plan falls on the `nth` of the calls `trap` names, each later one on the
// call right after the one before, which must be of `trap.number`.
struct Injection {
  testing::Trap trap;
  std::size_t nth;
  int fault;  // an errno, or cut_short
};

struct Result {
  bool exited = false;
  int status = -1;    // the exit status, or the signal that ended the program
  std::string stuck;  // why the program was judged hung or spinning, and killed
  std::string output;
  std::string err;
  bool settings_back = false;
  double cpu_seconds = 0;
  std::string trouble;  // the run did not go as planned
  long long stops = 0;  // ptrace stops the program made
};

// The person at the terminal: types a number when the program waits for one and has taken
// everything typed before, and the key when it waits on the terminal device itself.
class Person {
 public:
  Person(int master, int slave, bool types_numbers) : master_(master), slave_(slave) {
    if (types_numbers) lines_ = {"3\n", "12\n"};
  }

  /// True if something was typed.
  bool answer(pid_t pid, const testing::Look& look) {
    if (look.number != SYS_read && !is_poll(look.number)) return false;
    long long fd = descriptor_of(pid, look.number, look.args);
    if (fd == 0 && typed_ < lines_.size() && taken(look)) {
      read_when_typed_ = look.read;
      testing::write_bytes(master_, lines_[typed_++]);
      return true;
    }
    if (fd > 2 && !key_typed_ && taken(look)) {
      testing::write_bytes(master_, "a");
      key_typed_ = true;
      return true;
    }
    return false;
  }

  bool key_typed() const { return key_typed_; }

 private:
  // The terminal passes what was typed on a moment later: until then it is neither queued on
  // the terminal nor read, and the program still seems to wait for it.
  bool taken(const testing::Look& look) const {
    int queued = 0;
    return ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0 &&
           (typed_ == 0 || look.read != read_when_typed_);
  }

  int master_;
  int slave_;
  std::vector<std::string> lines_;
  std::size_t typed_ = 0;
  long long read_when_typed_ = -1;
  bool key_typed_ = false;
};

// Whether the program is stuck, judged from what it is doing rather than from how long the run
// takes, which a busy machine stretches at will.
class Watch {
 public:
  /// What is wrong after one look at the program, or nothing. `line_mode`: the terminal was
  /// found in line mode after the key was typed, before the look.
  std::string judge(pid_t pid, const testing::Look& look, bool typed, bool line_mode) {
    if (look.cpu_seconds > spin_seconds)
      return "spun: " + std::to_string(look.cpu_seconds) + " s of processor time";
    if (!look.asleep) {
      since_ = -1;
      return "";
    }
    // Once the key is read the terminal goes back to line mode, and the program never waits on it
    // again: a wait on it in line mode after the key is one no key can end.
    if (line_mode && (look.number == SYS_read || is_poll(look.number)) &&
        descriptor_of(pid, look.number, look.args) > 2)
      return "hung: waiting on the terminal in line mode after the key";
    // Asleep in the same call, reading and writing nothing, with nothing typed meanwhile: only the
    // terminal passing on what was typed could still wake it, which takes a busy machine
    // milliseconds.
    std::vector<long long> state = {look.number, static_cast<long long>(look.args[0]), look.read,
                                    look.written};
    long long now_ms = testing::now_ms();
    if (typed || since_ < 0 || state != state_) {
      state_ = state;
      since_ = now_ms;
    } else if (now_ms - since_ > stale_ms) {
      return "hung: asleep in system call " + std::to_string(look.number) + " for " +
             std::to_string(stale_ms / 1000) + " s, with nothing left to type";
    }
    return "";
  }

  static constexpr double spin_seconds = 0.5;

 private:
  static constexpr long long stale_ms = 30000;
  std::vector<long long> state_;
  long long since_ = -1;
};

// The distinctive settings the run starts with: another erase character, and no flow control.
struct termios distinctive_settings() {
  struct termios t = testing::fresh_settings();
  t.c_cc[VERASE] = 8;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  return t;
}

bool same_kind(long got, long expected) {
  return got == expected || (is_poll(got) && is_poll(expected));
}

// Plays the plan's faults on the calls the program stops at: only those of the first fault's
// number, until it comes; then every call, while follow-ups remain.
class Injector {
 public:
  Injector(const std::vector<Injection>& plan, Tracer* tracer) : plan_(plan), tracer_(tracer) {}

  /// False if the run went otherwise than planned; `trouble` says how.
  bool at(const SyscallStop& stop, std::string* trouble) {
    if (next_ == plan_.size()) return true;
    const Injection& in = plan_[next_];
    if (!stop.entry) {
      if (!changed_) return true;
      if (in.fault == cut_short) {
        tracer_->set_arg(2, count_);
      } else {
        tracer_->set_result(-in.fault);
      }
      changed_ = false;
      ++next_;
      tracer_->stop_at_every_call(next_ < plan_.size());
      return true;
    }
    if (next_ == 0 && (stop.number != in.trap.number || seen_++ != in.nth)) return true;
    if (!same_kind(stop.number, in.trap.number)) {
      *trouble = "system call " + std::to_string(stop.number) + " where " +
                 std::to_string(in.trap.number) + " was expected";
      next_ = plan_.size();
      tracer_->stop_at_every_call(false);
      return false;
    }
    if (in.fault == cut_short) {
      count_ = stop.args[2];
      tracer_->set_arg(2, 1);
    } else {
      tracer_->skip_call();
    }
    changed_ = true;
    return true;
  }

  bool done() const { return next_ == plan_.size(); }

 private:
  const std::vector<Injection>& plan_;
  Tracer* tracer_;
  std::size_t next_ = 0;
  std::size_t seen_ = 0;          // calls of the first fault's trap so far
  bool changed_ = false;          // a call changed at its entry, to be finished at its return
  unsigned long long count_ = 0;  // of a call cut short
};

// Records every call of a fault-free run, with its part and the output written before it.
class Recorder {
 public:
  Recorder(pid_t pid, std::vector<Call>* census) : classifier_(pid), census_(census) {}

  void at(const SyscallStop& stop) {
    if (stop.entry) {
      part_ = classifier_.part_of(stop);
      census_->push_back({stop, part_, output_bytes_});
      return;
    }
    classifier_.returned(part_, stop.result);
    if (part_ == Part::write_output && stop.result > 0)
      output_bytes_ += static_cast<std::size_t>(stop.result);
  }

 private:
  Classifier classifier_;
  std::vector<Call>* census_;
  Part part_ = Part::unknown;
  std::size_t output_bytes_ = 0;
};

// Runs the program through the faults of `plan`; with none, records every call of the run in
// `census`. The program stops only where the plan needs it to, and runs on meanwhile while the
// test plays the person at the terminal from what /proc says the program waits for.
Result run(const Arrangement& setup, const std::vector<Injection>& plan,
           std::vector<Call>* census) {
  Result r;
  struct termios before = distinctive_settings();
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &before, nullptr) != 0) {
    r.trouble = "openpty failed";
    return r;
  }
  testing::Pipe in, out, err;
  testing::TempFile out_file;
  pid_t pid = testing::fork_tied();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(setup.in == Source::pipe ? in.read : slave, 0);
    int out_fd = slave;
    if (setup.out == Sink::pipe) out_fd = out.write;
    if (setup.out == Sink::file) out_fd = open(out_file.path.c_str(), O_WRONLY);
    dup2(out_fd, 1);
    dup2(err.write, 2);
    close(master);
    close(slave);
    if (census != nullptr) {
      testing::become_traced();
    } else {
      testing::become_traced(plan.front().trap);
    }
    testing::exec_program();
  }
  in.close_read();
  out.close_write();
  err.close_write();
  testing::write_bytes(in.write, "3\n12\n");
  in.close_write();

  Person person(master, slave, setup.in == Source::terminal);
  Tracer tracer = Tracer::adopt(pid);
  tracer.stop_at_every_call(census != nullptr);
  Recorder recorder(pid, census);
  Injector injector(plan, &tracer);
  Watch watch;
  tracer.resume();
  for (;;) {
    SyscallStop stop;
    Tracer::Seen seen = tracer.poll(&stop, 500);
    if (seen == Tracer::Seen::end) break;
    if (seen == Tracer::Seen::stop) {
      if (census != nullptr) recorder.at(stop);
      if (!injector.at(stop, &r.trouble)) r.trouble += " (the run went on without its faults)";
      tracer.resume();
      continue;
    }
    if (!r.stuck.empty()) continue;  // killed; its end comes next
    struct termios now;
    bool line_mode =
        person.key_typed() && tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) != 0;
    testing::Look look = testing::look_at(pid);
    bool typed = look.asleep && person.answer(pid, look);
    r.stuck = watch.judge(pid, look, typed, line_mode);
    if (!r.stuck.empty()) kill(pid, SIGKILL);
  }
  if (!injector.done() && r.trouble.empty()) r.trouble = "the run ended before its faults";
  int status = tracer.wait_status();
  const struct rusage& usage = tracer.usage();
  r.stops = tracer.stops();
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (setup.out == Sink::pipe) r.output = testing::read_all(out.read);
  if (setup.out == Sink::file) r.output = out_file.contents();
  r.err = testing::read_all(err.read);
  struct termios after;
  r.settings_back = tcgetattr(slave, &after) == 0 && testing::same_settings(before, after);
  // With the last of the terminal's users gone, the master side reads what is left, then fails:
  // on the terminal, the output arrives with the echo of what was typed.
  close(slave);
  std::string shown = testing::read_all(master);
  if (setup.out == Sink::terminal) r.output = shown;
  close(master);
  return r;
}

// What a run must give.
struct Expected {
  int status;
  std::string output;
};

Expected expect(const Arrangement& setup, Outcome outcome, const Call& call) {
  if (outcome == Outcome::library_refuses) return {127, ""};
  bool read = outcome != Outcome::input_fails;
  const std::string segments[] = {
      "\r\nWhat is the smaller integar?\r\n", "\r\nWhat is the other integar?\r\n",
      "\r\n" + (read ? testing::multiple("3", "12") : testing::same) + testing::closing};
  const std::string echoes[] = {"3\n", "12\n", ""};
  std::size_t left = outcome == Outcome::output_cut ? call.output_before : std::string::npos;
  std::string output;
  for (int i = 0; i < 3; ++i) {
    std::string written = segments[i].substr(0, left);
    left -= left == std::string::npos ? 0 : written.size();
    output += written;
    if (setup.out == Sink::terminal && read) output += echoes[i];
  }
  // The terminal sends a line feed as a carriage return and a line feed.
  if (setup.out == Sink::terminal) {
    std::string sent;
    for (char c : output) sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
    output = sent;
  }
  return {outcome == Outcome::no_key ? 255 : 'a', output};
}

std::string fault_name(int fault) {
  if (fault == cut_short) return "cut short";
  const char* name = strerrorname_np(fault);
  return name != nullptr ? name : std::to_string(fault);
}

// Calls that only a fault brings about, made to fail in turn right after it; the run must still
// be whole.
struct FollowUp {
  Part part;
  int fault;
  long number;  // the call that follows
  std::vector<int> then;
};

const FollowUp follow_ups[] = {
    // The wait for a descriptor that was not ready: the read or write is tried again anyway.
    {Part::read_input, EAGAIN, poll_call, {EINTR, ENOMEM, EINVAL, EFAULT}},
    {Part::write_output, EAGAIN, poll_call, {EINTR, ENOMEM, EINVAL, EFAULT}},
    // A number cut in two deliveries: the scan's read for the rest comes while the number is
    // being scanned, where an error would end the number.
    {Part::read_input, cut_short, SYS_read, {EINTR, EAGAIN}},
};

// True when the program has an ELF interpreter: a dynamic loader, whose own start-up the table
// does not know.
bool dynamically_linked(const std::string& program) {
  constexpr std::size_t header_size = 64, entry_size = 56;
  if (program.size() < header_size ||
      program.compare(0, 4,
                      "\x7f"
                      "ELF") != 0 ||
      program[4] != 2)
    return false;  // only 64-bit programs are traced here
  uint64_t offset = 0;
  uint16_t count = 0;
  std::memcpy(&offset, program.data() + 32, sizeof offset);
  std::memcpy(&count, program.data() + 56, sizeof count);
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t type = 0;
    std::size_t at = offset + i * entry_size;
    if (at + entry_size > program.size()) return false;
    std::memcpy(&type, program.data() + at, sizeof type);
    if (type == 3) return true;  // PT_INTERP
  }
  return false;
}

// Whether argument `arg` (of the first three) of a call of `number` is a value the program chose,
// the same in every run: a descriptor, a signal, a request, a count. An address is not: each run
// places the program, its stack and its heap anew.
bool holds_a_value(long number, int arg) {
  switch (number) {
    case SYS_read:
    case SYS_write:
      return arg == 0 || arg == 2;  // the descriptor and the count
    case SYS_ioctl:
    case SYS_fcntl:
      return arg == 0 || arg == 1;  // the descriptor and the request
    case SYS_rt_sigaction:
    case SYS_rt_sigprocmask:
    case SYS_close:
    case SYS_newfstatat:
    case SYS_fstat:
      return arg == 0;  // the signal, what to do with the mask, or the descriptor
    default:
      return false;
  }
}

// The calls the fault on call `i` is counted among: those of its number or, when that singles it
// out better, those that also share one of its first three arguments that holds a value. Fewer
// calls, fewer stops.
Injection first_fault(const std::vector<Call>& calls, std::size_t i, int fault) {
  const SyscallStop& call = calls[i].entry;
  Injection best = {{call.number}, i, fault};
  std::size_t fewest = calls.size() + 1;
  for (int arg = -1; arg < 3; ++arg) {
    if (arg >= 0 && !holds_a_value(call.number, arg)) continue;
    testing::Trap trap = {call.number, arg, arg >= 0 ? call.args[arg] : 0};
    std::size_t count = 0, before = 0;
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const SyscallStop& other = calls[c].entry;
      if (other.number != trap.number || (arg >= 0 && other.args[arg] != trap.value)) continue;
      if (c < i) ++before;
      ++count;
    }
    if (count < fewest) {
      fewest = count;
      best = {trap, before, fault};
    }
  }
  return best;
}

// The fault alone, then with each follow-up.
std::vector<std::vector<Injection>> plans_for(const std::vector<Call>& calls, std::size_t i,
                                              int fault) {
  const Call& call = calls[i];
  Injection first = first_fault(calls, i, fault);
  std::vector<std::vector<Injection>> plans = {{first}};
  for (const FollowUp& f : follow_ups)
    if (f.part == call.part && f.fault == fault)
      for (int then : f.then) plans.push_back({first, {{f.number}, 0, then}});
  return plans;
}

std::string describe(std::size_t index, const Call& call) {
  unsigned long long request = call.entry.number == SYS_ioctl ? call.entry.args[1] : 0;
  return "call " + std::to_string(index) + " (" + part_name(call.part) + ", " +
         testing::system_call_name(call.entry.number, request) + ")";
}

// What went wrong in one case, or nothing.
std::string check(const Result& r, const Expected& e, Outcome outcome) {
  std::string wrong = r.trouble;
  auto note = [&wrong](const std::string& what) {
    if (!wrong.empty()) wrong += "; ";
    wrong += what;
  };
  if (!r.stuck.empty()) note(r.stuck);
  if (!r.exited) note("ended by " + testing::signal_name(r.status));
  if (r.exited && r.status != e.status)
    note("exited with " + std::to_string(r.status) + ", expected " + std::to_string(e.status));
  if (r.output != e.output)
    note("wrote " + ::testing::PrintToString(r.output) + ", expected " +
         ::testing::PrintToString(e.output));
  if (!r.settings_back) note("the terminal's settings were left changed");
  if (r.stuck.empty() && r.cpu_seconds > Watch::spin_seconds)
    note("spun: " + std::to_string(r.cpu_seconds) + " s of processor time");
  if (outcome != Outcome::library_refuses && !r.err.empty()) note("wrote to standard error");
  return wrong;
}

TEST(Torture, EveryCallOfARunFailsOnce) {
  if (!testing::traces_the_program()) GTEST_SKIP();
#if defined(DIVCHECK_SANITIZED)
  std::cout << "the sanitizer's run-time makes calls of its own, whose failures it answers by "
               "ending the program; not tried\n";
  GTEST_SKIP();
#endif
  if (dynamically_linked(testing::read_file(testing::program_path()))) {
    std::cout << "the program is linked dynamically: the loader's own start-up is not in the "
                 "table; not tried\n";
    GTEST_SKIP();
  }
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(seccomp_filter);
  DIVCHECK_NEEDS(pseudo_terminal);
  Library library = testing::program_on_glibc() ? Library::glibc : Library::musl;
  std::map<std::string, int> not_tried;  // reason and part, with how many calls
  int cases = 0;
  long long stops = 0;
  for (const Arrangement& setup : setups) {
    SCOPED_TRACE(setup.name);
    std::vector<Call> calls;
    Call healthy{{}, Part::unknown, 0};
    Expected whole = expect(setup, Outcome::whole, healthy);
    Result census = run(setup, {}, &calls);
    stops += census.stops;
    std::string census_wrong = check(census, whole, Outcome::whole);
    ASSERT_TRUE(census_wrong.empty())
        << "the run in which no call failed went wrong, so no fault can be judged against it: "
        << census_wrong;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      if (call.part == Part::unknown) {
        failures.push_back(describe(i, call) +
                           ": the call has no part in the run, so no row can say what its "
                           "failure must do; give it a part (Part, part_name), tell it in "
                           "Classifier::part_of, and add its rows to rules()");
        continue;
      }
      bool known = false;
      for (const Rule& rule : rules()) {
        if (rule.part != call.part || (rule.number != any_call && rule.number != call.entry.number))
          continue;
        if (rule.library != Library::any && rule.library != library) continue;
        known = true;
        if (rule.outcome == Outcome::not_tried) {
          ++not_tried[std::string(part_name(rule.part)) + ": " + rule.why_not_tried];
          continue;
        }
        for (int fault : rule.faults) {
          if (fault == cut_short && call.entry.args[2] < 2) continue;
          for (const std::vector<Injection>& plan : plans_for(calls, i, fault)) {
            Outcome outcome = plan.size() == 1 ? rule.outcome : Outcome::whole;
            Expected e = expect(setup, outcome, call);
            Result faulty = run(setup, plan, nullptr);
            std::string wrong = check(faulty, e, outcome);
            stops += faulty.stops;
            ++cases;
            if (wrong.empty()) continue;
            std::string what = describe(i, call);
            for (const Injection& in : plan) {
              what += ' ';
              what += fault_name(in.fault);
            }
            failures.push_back(what + ": " + wrong);
          }
        }
      }
      if (!known)
        failures.push_back(describe(i, call) +
                           ": no row of rules() for its part and call; add one that says what "
                           "its failure must do");
    }
    std::string listed;
    for (std::size_t f = 0; f < failures.size() && f < 40; ++f) listed += failures[f] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " faulty runs (over the run's "
                                  << calls.size() << " calls) answered wrongly:\n"
                                  << listed;
  }
  std::cout << cases << " faulty runs; " << stops
            << " ptrace stops in all, the fault-free runs' included. Calls not made to fail:\n";
  for (const auto& [why, count] : not_tried) std::cout << "  " << count << " x " << why << "\n";
}

#else

TEST(Torture, EveryCallOfARunFailsOnce) {
  std::cout << "the test changes system calls through x86-64's registers only; not tried\n";
  GTEST_SKIP();
}

#endif

}  // namespace
}  // namespace divcheck
