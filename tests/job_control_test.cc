// The key wait under a real interactive shell with job control, on a pseudo-terminal: in a
// pipeline, stopped and continued in the background and the foreground, ended while another
// program holds the terminal, and failing to read in the background. At every step the test
// reads the settings the foreground program sees.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "test_support.h"

namespace divcheck {
namespace {

using testing::same_settings;

constexpr const char* prompt = "@prompt@ ";
// The shell echoes what is typed: a command marks a point by printing what its text does not
// hold (`echo "held $((6 * 7))"` prints "held 42").

// bash, interactive with job control, on a new pseudo-terminal whose session it leads: the way a
// user's terminal runs it. No line editing, so the shell reads its lines in the terminal's own
// mode and leaves the settings alone at its prompt; no start-up files and no history file.
class Shell {
 public:
  Shell() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      char* const argv[] = {const_cast<char*>("bash"),        const_cast<char*>("--norc"),
                            const_cast<char*>("--noprofile"), const_cast<char*>("--noediting"),
                            const_cast<char*>("+o"),          const_cast<char*>("history"),
                            const_cast<char*>("-i"),          nullptr};
      std::string ps1 = std::string("PS1=") + prompt;
      char* const envp[] = {ps1.data(),
                            const_cast<char*>("PS2="),
                            const_cast<char*>("PATH=/usr/local/bin:/usr/bin:/bin"),
                            const_cast<char*>("TERM=dumb"),
                            const_cast<char*>("HISTFILE=/dev/null"),
                            nullptr};
      execve("/bin/bash", argv, envp);
      _exit(127);
    }
    at_prompt_ok_ = pid_ > 0 && until(prompt).find(prompt) != std::string::npos;
    tcgetattr(master_, &at_prompt_);
  }
  ~Shell() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      testing::wait_for(pid_);
    }
    if (master_ >= 0) close(master_);
  }

  bool started() const { return at_prompt_ok_; }
  void type(const std::string& line) { testing::write_bytes(master_, line + "\n"); }
  void press(const std::string& bytes) { testing::write_bytes(master_, bytes); }
  /// What the terminal shows, up to and including `needle` (or all that came in ten seconds).
  std::string until(const std::string& needle) {
    return testing::read_until(master_, needle, 10000);
  }
  struct termios settings() const {
    struct termios t;
    tcgetattr(master_, &t);
    return t;
  }
  /// The settings the shell had at its first prompt: a user's settings.
  const struct termios& user_settings() const { return at_prompt_; }
  bool raw() const { return testing::wait_for_raw_mode(master_); }
  /// The process group in the terminal's foreground.
  pid_t foreground() const { return tcgetpgrp(master_); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  struct termios at_prompt_ = {};
  bool at_prompt_ok_ = false;
};

// Whether the process has ended (gone, or a zombie not yet reaped), waiting up to five seconds.
bool ends_within_five_seconds(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    char state = testing::process_state(pid);
    if (state == '\0' || state == 'Z') return true;
    usleep(10 * 1000);
  }
  return false;
}

bool holds_raw(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

class JobControl : public ::testing::Test {
 protected:
  std::string divcheck() const { return testing::program_shell_command() + " <" + numbers_.path; }
  // Starts the program as the foreground job, waits for its key wait, and stops it as Ctrl+Z
  // would (the wait reads Ctrl+Z as a key, so the signal comes from here). Returns its group.
  pid_t start_and_stop(Shell& sh) {
    sh.type(divcheck());
    sh.until("Press any key...");
    if (!sh.raw()) return -1;
    pid_t job = sh.foreground();
    kill(-job, SIGTSTP);
    std::string shown = sh.until(prompt);
    EXPECT_NE(shown.find("Stopped"), std::string::npos) << shown;
    return job;
  }

  testing::TempFile numbers_{"3\n12\n"};
};

// The last command of a pipeline is not its group's leader: the wait is still the foreground
// job's, takes raw mode and its key, and puts the settings back.
TEST_F(JobControl, LastCommandOfAPipeline) {
  Shell sh;
  ASSERT_TRUE(sh.started());
  sh.type("cat " + numbers_.path + " | " + testing::program_shell_command() +
          "; echo \"status $?\"");
  sh.until("Press any key...");
  ASSERT_TRUE(sh.raw());
  sh.press("p");
  std::string shown = sh.until(prompt);
  EXPECT_NE(shown.find("status 112"), std::string::npos) << shown;
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings()));
}

// Stopped during the wait, then `bg`: the shell's settings stay in force while the job runs in
// the background; `fg` gives the wait raw mode and its key again.
TEST_F(JobControl, StopThenBackgroundThenForeground) {
  Shell sh;
  ASSERT_TRUE(sh.started());
  ASSERT_GT(start_and_stop(sh), 0);
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings())) << "while stopped";
  sh.type("bg");
  sh.until(prompt);
  usleep(300 * 1000);  // room for a continued job to get at the terminal
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings())) << "running in the background";
  sh.type("fg; echo \"status $?\"");
  ASSERT_TRUE(sh.raw());
  sh.press("b");
  std::string shown = sh.until(prompt);
  EXPECT_NE(shown.find("status 98"), std::string::npos) << shown;
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings())) << "after the key";
}

// Stopped, then `kill %1` (SIGTERM, and SIGCONT to let it act) while another program holds the
// terminal raw in the foreground, as an editor does: the job ends and leaves that program's
// settings alone.
TEST_F(JobControl, KilledInTheBackgroundWhileAnotherProgramHoldsRawMode) {
  Shell sh;
  ASSERT_TRUE(sh.started());
  ASSERT_GT(start_and_stop(sh), 0);
  sh.type(
      "s=$(stty -g); stty raw -echo; kill %1; sleep 0.5; echo \"held $((6 * 7))\"; sleep 1; "
      "stty \"$s\"");
  std::string shown = sh.until("held 42");
  EXPECT_TRUE(holds_raw(sh.settings())) << "the foreground program's raw mode was overwritten";
  shown += sh.until(prompt);
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings()));
  if (shown.find("Terminated") == std::string::npos) shown += sh.until("Terminated");
  EXPECT_NE(shown.find("Terminated"), std::string::npos) << shown;
}

// Continued with `bg` by a shell that ignores SIGTTIN (`trap '' TTIN`, which its jobs inherit)
// while another program holds the terminal raw: the job may not read the terminal there, and
// is not stopped for trying, so its read fails and the wait ends with -1 in the background,
// leaving that program's settings alone.
TEST_F(JobControl, ReadFailsInTheBackground) {
  Shell sh;
  ASSERT_TRUE(sh.started());
  sh.type("trap '' TTIN");
  sh.until(prompt);
  pid_t job = start_and_stop(sh);
  ASSERT_GT(job, 0);
  sh.type("s=$(stty -g); stty raw -echo; bg; echo \"held $((6 * 7))\"; sleep 2; stty \"$s\"");
  std::string shown = sh.until("held 42");
  ASSERT_TRUE(holds_raw(sh.settings()));
  sh.press("\n");  // input to read, should the job be waiting for some
  EXPECT_TRUE(ends_within_five_seconds(job));
  EXPECT_TRUE(holds_raw(sh.settings())) << "the foreground program's raw mode was overwritten";
  shown += sh.until(prompt);
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings()));
  if (shown.find("Exit 255") == std::string::npos) shown += sh.until("Exit 255");
  EXPECT_NE(shown.find("Exit 255"), std::string::npos) << shown;
}

}  // namespace
}  // namespace divcheck
