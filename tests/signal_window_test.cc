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
#include <string>
#include <vector>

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

// What the test does once the program waits on the terminal, before it goes to the window:
// nothing (the window comes before the wait has begun), type the key, or send a signal.
enum class Trigger { none, key, terminate, stop };

// Types the numbers, goes through `trigger`, stops the program at each call of `path` in turn and
// sends `sig` at the last, then lets the program go on untraced. What went wrong, or nothing.
std::string send_in_window(testing::TerminalRun& run, Trigger trigger,
                           const std::vector<Call>& path, int sig) {
  testing::read_until(run.master, "smaller integar?");
  testing::Tracer tracer = testing::Tracer::seize(run.program);
  if (!tracer.stopped()) return std::string("ptrace: ") + strerror(errno);
  testing::write_bytes(run.master, "3\n12\n");
  if (trigger != Trigger::none) {
    if (!tracer.run_to(false, SYS_ppoll)) return "the wait never polled the terminal";
    if (trigger == Trigger::key) testing::write_bytes(run.master, "a");
    if (trigger == Trigger::terminate) kill(run.program, SIGTERM);
    if (trigger == Trigger::stop) kill(run.program, SIGTSTP);
  }
  for (const Call& c : path) {
    if (!tracer.run_to(c.at_return, c.number, c.request))
      return "the program never made system call " + std::to_string(c.number);
  }
  kill(run.program, sig);
  tracer.detach();
  return "";
}

// Each row: what ends the wait, the system call where the program is stopped, the signal sent
// there, and how the program must end. The settings found must be back in every case. (One
// signal at one call, with nothing else sent, is a case of the signal matrix.)
TEST(SignalWindow, SignalAtTheSystemCallThatOpensTheWindow) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  struct Row {
    const char* name;
    Trigger trigger;
    std::vector<Call> path;  // stopped at each in turn; the signal sent at the last
    int sig;
    bool exited;
    int status;
  };
  const Row rows[] = {
      // The settings put back by the ending handler: raw mode must not come back before the end.
      {"SIGCONT inside the SIGTERM handler",
       Trigger::terminate,
       {{true, SYS_ioctl, TCSETS}},
       SIGCONT,
       false,
       SIGTERM},
      // Continued before the SIGTSTP handler stops the job (`fg` as soon as the shell has seen
      // another process of the job stop): the job must not stop after the continue.
      {"SIGCONT as the SIGTSTP handler is about to stop the job",
       Trigger::stop,
       {{true, SYS_rt_sigaction}},
       SIGCONT,
       true,
       'a'},
      // The same at the last call before the handler sends the stop: the one that lets continues
      // in.
      {"SIGCONT as the SIGTSTP handler lets continues in, just before it sends the stop",
       Trigger::stop,
       {{true, SYS_rt_sigaction}, {true, SYS_rt_sigprocmask}},
       SIGCONT,
       true,
       'a'},
  };
  struct termios before = testing::fresh_settings();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::TerminalRun run;  // standard input from the terminal: the numbers are typed
    ASSERT_EQ(send_in_window(run, r.trigger, r.path, r.sig), "");
    if (r.trigger == Trigger::stop) {
      ASSERT_TRUE(testing::wait_for_raw_mode(run.master)) << "no raw mode after the continue";
      testing::write_bytes(run.master, "a");
    }
    testing::Exit e = run.finish();
    EXPECT_EQ(e.exited, r.exited);
    EXPECT_EQ(e.status, r.status);
    struct termios after;
    tcgetattr(run.master, &after);
    EXPECT_TRUE(testing::same_settings(before, after)) << "the terminal was left changed";
  }
}

// A stop that lands in a window of the wait, and then `bg`, under a parent that acts as a shell
// with job control. Continued in the background, the job is stopped again by job control as soon
// as it needs the terminal, or ends there if it has its key, and leaves the shell's own settings
// alone; `fg` gives it raw mode and its key, and as it ends, the settings it was given at `fg`
// (changed by the user while it was stopped) are those in force.
TEST(SignalWindow, StopInAWindowThenBackground) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  constexpr Call foreground_test = {true, SYS_ioctl, TIOCGPGRP};
  struct Row {
    const char* name;
    Trigger trigger;
    std::vector<Call> path;
    int sig;
    // With its key read, the job ends in the background: the terminal holds the shell's
    // settings there, not its raw mode, and it has nothing to put back.
    bool ends_there = false;
    // Whoever started the program held SIGCONT off: no continue starts the change over, and the
    // kernel's foreground test in the change itself is all that keeps it from the background.
    bool continue_held = false;
  };
  const Row rows[] = {
      // Held off while raw mode is claimed, the stop comes as the claim ends: continued, the
      // wait must not sit on the terminal in the background.
      {"SIGTSTP as raw mode is claimed", Trigger::none, {{true, SYS_ioctl, TCSETS}}, SIGTSTP},
      // The job found in the foreground, then sent to the background before the settings change.
      {"SIGSTOP between the claim's foreground test and its change",
       Trigger::none,
       {foreground_test},
       SIGSTOP},
      {"SIGSTOP between the claim's foreground test and its change, SIGCONT held off",
       Trigger::none,
       {foreground_test},
       SIGSTOP,
       false,
       true},
      // The key there to read, the job sent to the background before it reads it: the read
      // fails, and the wait leaves the job to job control.
      {"SIGSTOP as the poll finds the key", Trigger::key, {{true, SYS_ppoll}}, SIGSTOP},
      {"SIGSTOP between the foreground test and the change as the settings are put back after "
       "the key",
       Trigger::key,
       {foreground_test},
       SIGSTOP,
       true},
      {"SIGSTOP between the foreground test and the change as the SIGTSTP handler puts the "
       "settings back",
       Trigger::stop,
       {foreground_test},
       SIGSTOP},
  };
  struct termios given = testing::settings_changed_while_stopped();
  struct termios shell_own = testing::shell_own_settings();
  auto settings = [](const testing::TerminalRun& run) {
    struct termios now;
    tcgetattr(run.master, &now);
    return now;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::TerminalOptions options;  // standard input from the terminal: the numbers are typed
    options.job_control = true;
    if (r.continue_held) options.held_signals = {SIGCONT};
    testing::TerminalRun run(options);
    ASSERT_EQ(send_in_window(run, r.trigger, r.path, r.sig), "");
    // Each bound is for a hang: the stops come within milliseconds.
    ASSERT_NE(run.next_stop(10000), 0) << "the job never stopped";
    EXPECT_TRUE(testing::same_settings(settings(run), shell_own)) << "stopped";
    run.continue_in_background();
    if (r.ends_there) {
      testing::Exit e = run.finish();
      EXPECT_TRUE(e.exited);
      EXPECT_EQ(e.status, 'a');
      EXPECT_TRUE(testing::same_settings(settings(run), shell_own))
          << "the shell's settings were changed from the background";
      continue;
    }
    int again = run.next_stop(10000);
    EXPECT_TRUE(again == SIGTTIN || again == SIGTTOU)
        << "continued in the background, the job was not stopped by job control ("
        << (again == 0 ? "no stop" : strsignal(again)) << ")";
    EXPECT_TRUE(testing::same_settings(settings(run), shell_own))
        << "the shell's settings were changed from the background";
    run.bring_to_foreground();
    if (r.trigger != Trigger::key) {
      ASSERT_TRUE(testing::wait_for_raw_mode(run.master)) << "no raw mode after fg";
      testing::write_bytes(run.master, "a");
    }
    testing::Exit e = run.finish();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 'a');
    EXPECT_TRUE(testing::same_settings(settings(run), given)) << "the terminal was left changed";
  }
}

// A stop that outlasts the silence deciding a key begun (a lone Esc): continued, the wait finds
// the silence's deadline passed, and the silence decides the key at once.
TEST(SignalWindow, StopLongerThanTheSilenceOfAKeyBegun) {
  if (!testing::traces_the_program()) GTEST_SKIP();
  DIVCHECK_NEEDS(ptrace);
  DIVCHECK_NEEDS(pseudo_terminal);
  testing::TerminalOptions options;  // standard input from the terminal: the numbers are typed
  options.job_control = true;
  testing::TerminalRun run(options);
  testing::read_until(run.master, "smaller integar?");
  testing::Tracer tracer = testing::Tracer::seize(run.program);
  ASSERT_TRUE(tracer.stopped()) << "ptrace: " << strerror(errno);
  testing::write_bytes(run.master, "3\n12\n");
  ASSERT_TRUE(tracer.run_to(false, SYS_ppoll)) << "the wait never polled the terminal";
  testing::write_bytes(run.master, "\x1b");
  // The next poll waits for the silence after the escape.
  ASSERT_TRUE(tracer.run_to(false, SYS_ppoll)) << "the wait never waited for the silence";
  kill(run.program, SIGTSTP);
  tracer.detach();
  ASSERT_EQ(run.next_stop(10000), SIGTSTP);
  // At least three times the silence: a lower bound, whatever the machine is doing.
  usleep(300 * 1000);
  run.bring_to_foreground();
  testing::Exit e = run.finish();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 27) << "the lone Esc was not decided by its silence";
}

}  // namespace
}  // namespace divcheck
