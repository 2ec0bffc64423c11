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

#include "needs.h"
#include "test_support.h"
#include "tracer.h"

namespace divcheck {
namespace {

// Where the program is stopped: a system call, at its entry or at its return.
struct Call {
  bool at_return;
  long number;
  unsigned long request = 0;  // for ioctl, the request; otherwise not compared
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
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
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
    testing::Tracer tracer = testing::Tracer::seize(run.program);
    ASSERT_TRUE(tracer.stopped()) << "ptrace: " << strerror(errno);
    testing::write_bytes(run.master, "3\n12\n");
    if (r.trigger != Trigger::none) {
      ASSERT_TRUE(tracer.run_to(false, SYS_ppoll)) << "the wait never polled the terminal";
      if (r.trigger == Trigger::key) testing::write_bytes(run.master, "a");
      if (r.trigger == Trigger::terminate) kill(run.program, SIGTERM);
    }
    ASSERT_TRUE(tracer.run_to(r.stop_at.at_return, r.stop_at.number, r.stop_at.request));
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
