// Signals that arrive inside the few instructions where the key wait changes the terminal's
// settings and records that it did. Such windows are too narrow to hit by sending signals at
// random, so the program is stopped with ptrace at the very system call that opens one, the
// signal is sent there, and the program is let go: the window is hit in every run, whatever the
// machine is doing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "test_support.h"

namespace divcheck {
namespace {

// A system call of the traced program, at its entry or at its return.
struct Call {
  bool at_return;
  long number;
  unsigned long request = 0;  // for ioctl, the request; otherwise not compared
};

// `wanted` SYS_ppoll stands for either way of polling, whichever the C library uses.
bool same_call(long got, long wanted) {
#if defined(SYS_poll)
  if (wanted == SYS_ppoll && got == SYS_poll) return true;
#endif
  return got == wanted;
}

// The program under ptrace: it runs only between the tracer's calls, and every signal sent to it
// is delivered as it would be untraced.
class Tracer {
 public:
  explicit Tracer(pid_t pid) : pid_(pid) {
    // PTRACE_O_EXITKILL: should the test die, the program does not live on stopped.
    if (ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return;
    attached_ = true;
    ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
    wait_stop();
  }
  ~Tracer() { detach(); }
  bool stopped() const { return stopped_; }

  /// Lets the program run until it is at `call`; false if it ended first, or took more than ten
  /// seconds.
  bool run_to(const Call& call) {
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
          entered_number_ = static_cast<long>(info.entry.nr);
          entered_request_ = static_cast<unsigned long>(info.entry.args[1]);
        }
        bool here =
            info.op == (call.at_return ? PTRACE_SYSCALL_INFO_EXIT : PTRACE_SYSCALL_INFO_ENTRY) &&
            same_call(entered_number_, call.number) &&
            (call.number != SYS_ioctl || entered_request_ == call.request);
        if (here) return true;
      } else if (status_ >> 16 != PTRACE_EVENT_STOP) {
        deliver = sig;  // a signal on its way: deliver it
      }
    }
    return false;
  }

  /// Lets the program go on untraced, with any signal sent meanwhile still pending.
  void detach() {
    if (!attached_) return;
    if (!stopped_ && !ended_) {
      ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
      wait_stop();
    }
    if (!ended_) ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    attached_ = false;
  }

 private:
  // Waits up to ten seconds for the program's next stop; false if it ended or did not stop.
  bool wait_stop() {
    for (int i = 0; i < 10000; ++i) {
      pid_t got = waitpid(pid_, &status_, __WALL | WNOHANG);
      if (got == pid_) {
        ended_ = !WIFSTOPPED(status_);
        stopped_ = !ended_;
        return stopped_;
      }
      if (got == -1) return false;
      usleep(1000);
    }
    return false;
  }

  pid_t pid_;
  bool attached_ = false;
  bool stopped_ = false;
  bool ended_ = false;
  int status_ = 0;
  long entered_number_ = -1;
  unsigned long entered_request_ = 0;
};

// Each row: what ends the wait (nothing: the signal comes before the wait has begun), the system
// call where the program is stopped, the signal sent there, and how the program must end. The
// settings found must be back in every case.
TEST(SignalWindow, SignalAtTheSystemCallThatOpensTheWindow) {
  if (testing::emulated()) {
    std::cout << "the program runs under an emulator, which ptrace cannot stop at the program's "
                 "own system calls; not tried\n";
    GTEST_SKIP();
  }
  enum class Trigger { none, key, terminate };
  struct Row {
    const char* name;
    Trigger trigger;
    Call stop_at;
    int sig;
    bool exited;
    int status;
  };
  const Row rows[] = {
      // Raw mode applied and not yet recorded: the handler must wait until it is.
      {"SIGTERM as the read takes raw mode",
       Trigger::none,
       {true, SYS_ioctl, TCSETS},
       SIGTERM,
       false,
       SIGTERM},
      // The settings put back by the ending handler: raw mode must not come back before the end.
      {"SIGCONT inside the SIGTERM handler",
       Trigger::terminate,
       {true, SYS_ioctl, TCSETS},
       SIGCONT,
       false,
       SIGTERM},
      // The settings put back after the key, and raw mode still recorded.
      {"SIGCONT as the wait puts the settings back",
       Trigger::key,
       {true, SYS_ioctl, TCSETS},
       SIGCONT,
       true,
       'a'},
      // Signals let through again, the handlers not yet taken down.
      {"SIGCONT as the wait takes its handlers down",
       Trigger::key,
       {false, SYS_rt_sigaction},
       SIGCONT,
       true,
       'a'},
  };
  struct termios before = testing::fresh_settings();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::TerminalRun run;  // standard input from the terminal: the numbers are typed
    testing::read_until(run.master, "smaller integar?");
    Tracer tracer(run.program);
    ASSERT_TRUE(tracer.stopped()) << "ptrace: " << strerror(errno);
    testing::write_bytes(run.master, "3\n12\n");
    if (r.trigger != Trigger::none) {
      ASSERT_TRUE(tracer.run_to({false, SYS_ppoll})) << "the wait never polled the terminal";
      if (r.trigger == Trigger::key) testing::write_bytes(run.master, "a");
      if (r.trigger == Trigger::terminate) kill(run.program, SIGTERM);
    }
    ASSERT_TRUE(tracer.run_to(r.stop_at));
    kill(run.program, r.sig);
    tracer.detach();
    testing::Exit e = run.finish();
    EXPECT_EQ(e.exited, r.exited);
    EXPECT_EQ(e.status, r.status);
    struct termios after;
    tcgetattr(run.master, &after);
    EXPECT_TRUE(testing::same_settings(before, after)) << "the terminal was left changed";
  }
}

}  // namespace
}  // namespace divcheck
