#include "tracer.h"

#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <utility>

namespace divcheck::testing {

namespace {

// PTRACE_O_EXITKILL: should the test die, the program does not live on stopped.
constexpr long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC;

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

}  // namespace

void become_traced() {
  ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  raise(SIGSTOP);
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
  // Up to the exec, the calls are the child's; the exec's return is the program's first stop.
  SyscallStop stop;
  while (t.next_stop(&stop)) {
    if (!stop.entry && stop.number == SYS_execve && stop.result == 0) break;
  }
  return t;
}

Tracer::Tracer(Tracer&& other) noexcept
    : pid_(other.pid_),
      attached_(std::exchange(other.attached_, false)),
      stopped_(other.stopped_),
      ended_(other.ended_),
      status_(other.status_),
      entered_(other.entered_) {}

Tracer::~Tracer() {
  detach();
}

bool Tracer::next_stop(SyscallStop* stop) {
  int deliver = 0;
  while (stopped_) {
    ptrace(PTRACE_SYSCALL, pid_, nullptr, deliver);
    deliver = 0;
    stopped_ = false;
    if (!wait_stop()) return false;
    int sig = WSTOPSIG(status_);
    if (sig == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info = {};
      ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info);
      // A return tells nothing of the call: it is the one last entered.
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        entered_ = SyscallStop();
        entered_.entry = true;
        entered_.number = static_cast<long>(info.entry.nr);
        for (int i = 0; i < 6; ++i) entered_.args[i] = info.entry.args[i];
        *stop = entered_;
      } else {
        *stop = entered_;
        stop->entry = false;
        stop->result = info.exit.rval;
      }
      return true;
    }
    siginfo_t signal_info;
    // An event (the exec, a stop under seize) or a group stop is no signal to deliver.
    if (status_ >> 16 == 0 && ptrace(PTRACE_GETSIGINFO, pid_, nullptr, &signal_info) == 0)
      deliver = sig;
  }
  return false;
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

#if defined(__x86_64__)

void Tracer::skip_call() {
  struct user_regs_struct regs;
  ptrace(PTRACE_GETREGS, pid_, nullptr, &regs);
  regs.orig_rax = static_cast<unsigned long long>(-1);
  ptrace(PTRACE_SETREGS, pid_, nullptr, &regs);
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
}

#endif

void Tracer::detach() {
  if (!attached_) return;
  if (!stopped_ && !ended_) {
    ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
    wait_stop();
  }
  if (!ended_) ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  attached_ = false;
  stopped_ = false;
}

// Waits up to ten seconds for the program's next stop; false if it ended or did not stop. Stops
// come within microseconds while the program runs: the first wait yields rather than sleeps.
bool Tracer::wait_stop() {
  long long deadline = now_us() + 10 * 1000000LL;
  for (int tries = 0; now_us() < deadline; ++tries) {
    pid_t got = waitpid(pid_, &status_, __WALL | WNOHANG);
    if (got == pid_) {
      ended_ = !WIFSTOPPED(status_);
      stopped_ = !ended_;
      return stopped_;
    }
    if (got == -1) return false;
    if (tries < 2000) {
      sched_yield();
    } else {
      usleep(500);
    }
  }
  return false;
}

}  // namespace divcheck::testing
