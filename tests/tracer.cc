#include "tracer.h"

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include <iostream>
#include <string>
#include <utility>

#include "test_support.h"

namespace divcheck::testing {

namespace {

// PTRACE_O_EXITKILL: should the test die, the program does not live on stopped.
constexpr long options =
    PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP;

// No stop for this long while the program runs is a hang: a stop comes within microseconds.
constexpr long long hang_us = 30 * 1000000LL;

long long now_us() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

bool same_call(long got, long wanted) {
#if defined(SYS_poll)
  if (wanted == SYS_ppoll && got == SYS_poll) return true;
#endif
  return got == wanted;
}

bool is_seccomp_stop(int status) {
  return status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8));
}

// Said on standard error, which the tests check, by a child that cannot be traced as asked.
[[noreturn]] void refused(const std::string& why) {
  std::string message = "the tracer's seccomp filter: " + why + "\n";
  ssize_t written = write(2, message.data(), message.size());
  (void)written;
  _exit(127);
}

}  // namespace

bool traces_the_program() {
  if (!emulated()) return true;
  std::cout << "the program runs under an emulator, which ptrace cannot stop at the program's "
               "own system calls; not tried\n";
  return false;
}

std::string peek(pid_t pid, unsigned long long address, std::size_t size) {
  std::string bytes(size, '\0');
  struct iovec local = {bytes.data(), size};
  struct iovec remote = {reinterpret_cast<void*>(address), size};
  ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

void become_traced() {
  ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  raise(SIGSTOP);
}

void become_traced(const Trap& trap) {
  become_traced();
#if defined(__x86_64__)
  // A word loaded, then compared: when it differs, the call is let through (a jump over the
  // tests left, two instructions each, and the trap); when all are equal, it stops.
  struct sock_filter code[10];
  unsigned n = 0;
  auto load = [&](std::size_t offset) {
    code[n++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(offset));
  };
  auto unless = [&](uint32_t value, unsigned tests_left) {
    code[n++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0,
                         static_cast<unsigned char>(2 * tests_left + 1));
  };
  unsigned tests = trap.arg >= 0 ? 4 : 2;
  load(offsetof(struct seccomp_data, arch));
  unless(AUDIT_ARCH_X86_64, --tests);
  load(offsetof(struct seccomp_data, nr));
  unless(static_cast<uint32_t>(trap.number), --tests);
  if (trap.arg >= 0) {
    // The argument's two halves, low first: x86-64 is little-endian.
    std::size_t at = offsetof(struct seccomp_data, args) + 8 * static_cast<std::size_t>(trap.arg);
    load(at);
    unless(static_cast<uint32_t>(trap.value), --tests);
    load(at + 4);
    unless(static_cast<uint32_t>(trap.value >> 32), --tests);
  }
  code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
  code[n++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  struct sock_fprog program = {static_cast<unsigned short>(n), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) refused(strerror(errno));
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) refused(strerror(errno));
#else
  (void)trap;
  refused("not on this processor");
#endif
}

Tracer Tracer::seize(pid_t pid) {
  Tracer t(pid);
  if (ptrace(PTRACE_SEIZE, pid, nullptr, options) != 0) return t;
  t.attached_ = true;
  ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
  t.wait_stop();
  return t;
}

Tracer Tracer::adopt(pid_t child) {
  Tracer t(child);
  t.attached_ = true;
  if (!t.wait_stop()) return t;  // its SIGSTOP
  ptrace(PTRACE_SETOPTIONS, child, nullptr, options);
  // Up to the exec the calls are the child's, let through; the exec's return is the program's
  // first stop, and every call after it is the program's.
  while (t.status_ >> 8 != (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    t.stopped_ = false;
    if (!t.wait_stop()) return t;
  }
  t.return_wanted_ = true;
  SyscallStop stop;
  t.next_stop(&stop);
  t.stops_ = 0;
  return t;
}

Tracer::Tracer(Tracer&& other) noexcept
    : pid_(other.pid_),
      attached_(std::exchange(other.attached_, false)),
      stopped_(other.stopped_),
      ended_(other.ended_),
      every_call_(other.every_call_),
      return_wanted_(other.return_wanted_),
      at_entry_(other.at_entry_),
      in_entry_stop_(other.in_entry_stop_),
      status_(other.status_),
      deliver_(other.deliver_),
      stops_(other.stops_),
      usage_(other.usage_),
      entered_(other.entered_) {}

Tracer::~Tracer() {
  detach();
}

void Tracer::resume() {
  if (!stopped_) return;
  ptrace(every_call_ || return_wanted_ ? PTRACE_SYSCALL : PTRACE_CONT, pid_, nullptr, deliver_);
  deliver_ = 0;
  stopped_ = false;
}

// Fills `stop` from a system call stop; false for the seccomp stop that follows a call's entry
// stop, which is the same call again.
bool Tracer::read_stop(SyscallStop* stop) {
  struct __ptrace_syscall_info info = {};
  ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info);
  if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
    // A return tells nothing of the call: it is the one last entered.
    *stop = entered_;
    stop->entry = false;
    stop->result = info.exit.rval;
    return_wanted_ = false;
    at_entry_ = false;
    in_entry_stop_ = false;
    return true;
  }
  bool seccomp = info.op == PTRACE_SYSCALL_INFO_SECCOMP;
  if (seccomp && in_entry_stop_) return false;
  entered_ = SyscallStop();
  entered_.entry = true;
  entered_.number = static_cast<long>(seccomp ? info.seccomp.nr : info.entry.nr);
  for (int i = 0; i < 6; ++i)
    entered_.args[i] = seccomp ? info.seccomp.args[i] : info.entry.args[i];
  at_entry_ = true;
  in_entry_stop_ = !seccomp;
  *stop = entered_;
  return true;
}

Tracer::Seen Tracer::poll(SyscallStop* stop, long wait_us) {
  while (collect(wait_us)) {
    if (ended_) return Seen::end;
    int sig = WSTOPSIG(status_);
    if (sig == (SIGTRAP | 0x80) || is_seccomp_stop(status_)) {
      if (read_stop(stop)) {
        ++stops_;
        return Seen::stop;
      }
    } else if (report_group_stops_ && status_ >> 16 == PTRACE_EVENT_STOP &&
               WSTOPSIG(status_) != SIGTRAP) {
      return Seen::group_stop;
    } else {
      siginfo_t signal_info;
      // An event (the exec, a stop under seize) or a group stop is no signal to deliver.
      if (status_ >> 16 == 0 && ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &signal_info) == 0)
        deliver_ = sig;
    }
    resume();
  }
  return Seen::nothing;
}

bool Tracer::next_stop(SyscallStop* stop) {
  return next(stop) == Seen::stop;
}

Tracer::Seen Tracer::next(SyscallStop* stop) {
  if (!stopped_) return Seen::nothing;
  resume();
  return poll(stop, hang_us);
}

bool Tracer::run_to(bool at_return, long number, unsigned long request) {
  SyscallStop stop;
  while (next_stop(&stop)) {
    if (stop.entry != at_return && same_call(stop.number, number) &&
        (number != SYS_ioctl || stop.args[1] == request))
      return true;
  }
  return false;
}

bool Tracer::listen_until_continued() {
  if (!group_stopped()) return false;
  ptrace(PTRACE_LISTEN, pid_, nullptr, nullptr);
  stopped_ = false;
  return wait_stop();
}

#if defined(__x86_64__)

bool Tracer::look(Step* where) {
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) return false;
  where->ip = regs.rip;
  // The step's trap comes on the way out of the kernel: after a system call, orig_rax holds its
  // number; after any other instruction, -1.
  where->syscall = static_cast<long>(regs.orig_rax);
  uint64_t mask = 0;
  if (ptrace(PTRACE_GETSIGMASK, pid_, sizeof mask, &mask) != 0) return false;
  where->blocked = mask;
  return true;
}

bool Tracer::step(Step* where) {
  bool delivered = false;
  for (;;) {
    if (!stopped_) return false;
    ptrace(PTRACE_SINGLESTEP, pid_, nullptr, deliver_);
    deliver_ = 0;
    stopped_ = false;
    // A step's stop comes at once: waited for without the bound of `collect`, which costs more
    // than the step itself. (A step over a call that blocks waits as long as the call.)
    if (waitpid(pid_, &status_, __WALL) != pid_) return false;
    ended_ = !WIFSTOPPED(status_);
    stopped_ = !ended_;
    if (ended_) return false;
    if (status_ >> 8 == SIGTRAP) {
      if (where == nullptr) return true;
      where->delivered = delivered;
      return look(where);
    }
    // A group stop ends the steps; a signal on its way is delivered by the next one, which
    // stops before the first instruction of its handler.
    if (status_ >> 16 != 0) return false;
    deliver_ = WSTOPSIG(status_);
    delivered = true;
  }
}

bool Tracer::set_breakpoint(unsigned long long address) {
  errno = 0;
  long word = ptrace(PTRACE_PEEKTEXT, pid_, address, nullptr);
  if (errno != 0) return false;
  long trap = static_cast<long>((static_cast<unsigned long>(word) & ~0xffUL) | 0xccUL);  // int3
  if (ptrace(PTRACE_POKETEXT, pid_, address, trap) != 0) return false;
  breakpoint_ = address;
  breakpoint_word_ = word;
  at_breakpoint_ = false;
  return true;
}

void Tracer::clear_breakpoint() {
  if (breakpoint_ == 0) return;
  ptrace(PTRACE_POKETEXT, pid_, breakpoint_, breakpoint_word_);
  breakpoint_ = 0;
}

Tracer::Seen Tracer::run_to_breakpoint() {
  unsigned long long address = breakpoint_;
  if (address == 0 || !stopped_) return Seen::nothing;
  if (at_breakpoint_) {
    // The instruction itself, run with the breakpoint out of its way.
    clear_breakpoint();
    bool stepped = step(nullptr);
    if (!stepped && !group_stopped()) return Seen::end;
    set_breakpoint(address);
    if (!stepped) return Seen::group_stop;
  }
  for (;;) {
    ptrace(PTRACE_CONT, pid_, nullptr, deliver_);
    deliver_ = 0;
    stopped_ = false;
    if (waitpid(pid_, &status_, __WALL) != pid_) return Seen::end;
    ended_ = !WIFSTOPPED(status_);
    stopped_ = !ended_;
    if (ended_) return Seen::end;
    if (status_ >> 16 == PTRACE_EVENT_STOP) return Seen::group_stop;
    if (status_ >> 8 == SIGTRAP) {
      struct user_regs_struct regs;
      ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
      if (regs.rip - 1 == address) {
        regs.rip = address;
        ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
        at_breakpoint_ = true;
        return Seen::stop;
      }
    }
    if (status_ >> 16 == 0) deliver_ = WSTOPSIG(status_);
  }
}

bool Tracer::step_at_breakpoint(bool* at_it) {
  unsigned long long address = breakpoint_;
  clear_breakpoint();
  Step where;
  bool stepped = step(&where);
  if (address != 0) set_breakpoint(address);
  at_breakpoint_ = stepped && where.ip == address;
  *at_it = at_breakpoint_;
  return stepped;
}

bool Tracer::at_syscall(long* number) {
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid_, nullptr, &regs) != 0) return false;
  errno = 0;
  long word = ptrace(PTRACE_PEEKTEXT, pid_, regs.rip, nullptr);
  if (errno != 0 || (word & 0xffff) != 0x050f) return false;
  *number = static_cast<long>(regs.rax);
  return true;
}

void Tracer::skip_call() {
  struct user_regs_struct regs;
  ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
  regs.orig_rax = static_cast<unsigned long long>(-1);
  ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
  return_wanted_ = at_entry_;
}

void Tracer::set_result(long long value) {
  struct user_regs_struct regs;
  ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
  regs.rax = static_cast<unsigned long long>(value);
  ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
}

void Tracer::set_arg(int index, unsigned long long value) {
  struct user_regs_struct regs;
  ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
  unsigned long long* in[6] = {&regs.rdi, &regs.rsi, &regs.rdx, &regs.r10, &regs.r8, &regs.r9};
  *in[index] = value;
  ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
  return_wanted_ = at_entry_;
}

#else

bool Tracer::look(Step*) {
  return false;
}

bool Tracer::step(Step*) {
  return false;
}

bool Tracer::at_syscall(long*) {
  return false;
}

bool Tracer::set_breakpoint(unsigned long long) {
  return false;
}

void Tracer::clear_breakpoint() {}

Tracer::Seen Tracer::run_to_breakpoint() {
  return Seen::nothing;
}

bool Tracer::step_at_breakpoint(bool*) {
  return false;
}

#endif

void Tracer::detach() {
  if (!attached_) return;
  if (!stopped_ && !ended_ && ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) == 0) wait_stop();
  if (!ended_) ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  attached_ = false;
  stopped_ = false;
}

bool Tracer::wait_stop() {
  return collect(hang_us) && stopped_;
}

// SIGCHLD says that the program stopped or ended. It is held blocked while we look, so that one
// sent between a look and the sleep wakes the sleep; unblocked again, a pending one is dropped
// (its default action is to ignore it).
bool Tracer::collect(long wait_us) {
  sigset_t child, previous;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child, &previous);
  long long deadline = now_us() + wait_us;
  bool changed = false;
  for (;;) {
    pid_t got = wait4(pid_, &status_, __WALL | WNOHANG, &usage_);
    if (got == pid_) {
      changed = true;
      break;
    }
    if (got == -1 && errno != EINTR) break;
    // Looked at after each look at the program: a test held off the processor for longer than
    // the wait still sees a stop that came meanwhile.
    long long left = deadline - now_us();
    if (left <= 0) break;
    struct timespec t = {static_cast<time_t>(left / 1000000),
                         static_cast<long>(left % 1000000) * 1000};
    sigtimedwait(&child, nullptr, &t);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (changed) {
    ended_ = !WIFSTOPPED(status_);
    stopped_ = !ended_;
  }
  return changed;
}

}  // namespace divcheck::testing
