// The key wait under a real interactive shell with job control, on a pseudo-terminal: in a
// pipeline, stopped and continued in the background and the foreground, ended while another
// program holds the terminal, and failing to read in the background. At every step the test
// reads the settings the foreground program sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "needs.h"
#include "test_support.h"

namespace divcheck {
namespace {

using testing::same_settings;

constexpr const char* prompt = "@prompt@ ";
// The shell echoes what is typed: a command marks a point by printing what its text does not
// hold (`echo "held $((6 * 7))"` prints "held 42").

enum class ShellKind {
  bash,         ///< no line editing: it reads its lines in the terminal's own mode
  bash_editor,  ///< with its line editor, which changes the settings at every prompt
  dash,         ///< Debian's /bin/sh: no line editing, and it keeps no settings of its own
};

const char* name_of(ShellKind kind) {
  switch (kind) {
    case ShellKind::bash:
      return "bash";
    case ShellKind::bash_editor:
      return "bash with its line editor";
    case ShellKind::dash:
      break;
  }
  return "dash";
}

// A shell, interactive with job control, on a new pseudo-terminal whose session it leads: the
// way a user's terminal runs it. No start-up files and no history file.
class Shell {
 public:
  explicit Shell(ShellKind kind = ShellKind::bash) {
    pid_ = testing::forkpty_tied(&master_);
    if (pid_ == 0) {
      std::vector<std::string> words = {"/bin/dash", "-i"};
      if (kind == ShellKind::bash)
        words = {"/bin/bash", "--norc", "--noprofile", "--noediting", "+o", "history", "-i"};
      if (kind == ShellKind::bash_editor)
        words = {"/bin/bash", "--norc", "--noprofile", "+o", "history", "-i"};
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      std::string ps1 = std::string("PS1=") + prompt;
      char* const envp[] = {ps1.data(),
                            const_cast<char*>("PS2="),
                            const_cast<char*>("PATH=/usr/local/bin:/usr/bin:/bin"),
                            const_cast<char*>("TERM=dumb"),
                            const_cast<char*>("HISTFILE=/dev/null"),
                            const_cast<char*>("INPUTRC=/dev/null"),
                            nullptr};
      execve(argv[0], argv.data(), envp);
      _exit(127);
    }
    at_prompt_ok_ = pid_ > 0 && until(prompt).find(prompt) != std::string::npos;
    tcgetattr(master_, &at_prompt_);
  }
  ~Shell() {
    if (pid_ > 0) {
      testing::kill_session(pid_);  // the shell leads the session: its jobs go with it
      testing::wait_for(pid_);
    }
    if (master_ >= 0) close(master_);
    unlink(free_.c_str());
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
  /// The settings in force while the shell runs `command` in the foreground, read just after
  /// it, and before the next prompt (where a line editor puts its own).
  struct termios settings_after(const std::string& command) {
    type(command + "; echo \"held $((6 * 7))\"; " + hold());
    until("held 42");
    struct termios t = settings();
    release();
    until(prompt);
    return t;
  }
  /// A command that waits for `release`: meanwhile the terminal stays as the commands before it
  /// left it, for as long as the test takes to read it.
  std::string hold() const {
    return "while [ ! -e " + free_ + " ]; do sleep 0.05; done; rm -f " + free_;
  }
  void release() const { close(open(free_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }
  bool raw() const { return testing::wait_for_raw_mode(master_); }
  /// Whether the shell itself says that its job is stopped, asked with `jobs` at its prompt
  /// until it does (ten seconds at most).
  bool reports_stopped() {
    for (int i = 0; i < 100; ++i) {
      type("jobs");
      if (until(prompt).find("Stopped") != std::string::npos) return true;
      usleep(100 * 1000);
    }
    return false;
  }
  /// The process group in the terminal's foreground.
  pid_t foreground() const { return tcgetpgrp(master_); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  struct termios at_prompt_ = {};
  bool at_prompt_ok_ = false;
  testing::TempFile name_;
  std::string free_ = name_.path + ".free";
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

// Every thread of the process stopped, as the shell is told of a stop, within five seconds.
bool stops_within_five_seconds(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (testing::stopped(pid)) return true;
    usleep(10 * 1000);
  }
  return false;
}

class JobControl : public ::testing::Test {
 protected:
  void SetUp() override { DIVCHECK_NEEDS(pseudo_terminal); }

  std::string divcheck() const { return testing::program_shell_command() + " <" + numbers_.path; }
  // Starts the program as the foreground job, waits for its key wait, and stops it as Ctrl+Z
  // would (the wait reads Ctrl+Z as a key, so the signal comes from here), or as a debugger or
  // supervisor does with SIGSTOP. Returns its group.
  pid_t start_and_stop(Shell& sh, int stop = SIGTSTP) {
    return start_and_stop(sh, stop, divcheck());
  }
  pid_t start_and_stop(Shell& sh, int stop, const std::string& command) {
    sh.type(command);
    sh.until("Press any key...");
    if (!sh.raw()) return -1;
    pid_t job = sh.foreground();
    kill(-job, stop);
    std::string shown = sh.until(prompt);
    EXPECT_NE(shown.find("Stopped"), std::string::npos) << shown;
    return job;
  }

  // The program inside a small script, which says how it ended and then holds the terminal
  // until the shell's `release`: the settings it left can be read before the interactive shell
  // takes the terminal back (bash puts its own back then); the status is written plus 1000,
  // which the command's own text, which shells show, does not hold. With `go`, the script first
  // waits for that file to exist.
  std::string script(const Shell& sh, const std::string& go = "") const {
    std::string wait = go.empty() ? "" : "while [ ! -e " + go + " ]; do sleep 0.05; done; ";
    return "sh -c \"" + wait + divcheck() + "; echo \\\"ended \\$((\\$? + 1000))\\\"; " +
           sh.hold() + "\"";
  }

  // Starts `script(sh, go)` as a background job; returns its group.
  pid_t start_in_background(Shell& sh, const std::string& go) {
    sh.type(script(sh, go) + " & echo \"job $!\"");
    std::string shown = sh.until(prompt);
    // The line the shell echoes holds "job $!"; the one the command prints, the number.
    for (std::size_t at = shown.find("job "); at != std::string::npos;
         at = shown.find("job ", at + 1)) {
      if (std::isdigit(static_cast<unsigned char>(shown[at + 4])))
        return static_cast<pid_t>(std::stol(shown.substr(at + 4)));
    }
    return -1;
  }

  // `fg` for the stopped `script` job `job` and, once its wait has the terminal, the key a. The
  // settings in force as the program has just ended.
  struct termios fg_and_key(Shell& sh, pid_t job, std::string* shown) {
    sh.type("fg");
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
      ready = sh.foreground() == job && !testing::stopped(job) && holds_raw(sh.settings());
      if (!ready) usleep(10 * 1000);
    }
    EXPECT_TRUE(ready) << "the job never took the terminal in raw mode";
    sh.press("a");
    *shown = sh.until("ended 1");
    struct termios at_end = sh.settings();
    sh.release();
    *shown += sh.until(prompt);
    return at_end;
  }

  std::string go_path() const { return numbers_.path + ".go"; }

  testing::TempFile numbers_{"3\n12\n"};
};

// However the wait began and whatever happened to the settings meanwhile, it puts back those
// the shell gave the job when it last brought it to the foreground: not a reading taken in the
// background (another program's, or a line editor's), and not one from before a stop the user
// changed the settings in.
TEST_F(JobControl, TheSettingsPutBackAreTheOnesGivenAtFg) {
  enum class Start {
    background_under_cbreak,    // begun while another program holds the terminal in cbreak mode
    background_at_line_editor,  // begun at the prompt, while the line editor has the terminal
    stopped_then_changed,       // stopped by SIGTSTP, settings changed at the prompt
    stopped_by_sigstop,         // stopped by SIGSTOP, which no handler sees
  };
  struct Row {
    const char* name;
    Start start;
    std::vector<ShellKind> shells;
  };
  const Row rows[] = {
      {"begun in the background under another program's cbreak mode",
       Start::background_under_cbreak,
       {ShellKind::bash, ShellKind::dash, ShellKind::bash_editor}},
      {"begun in the background at the line editor's prompt",
       Start::background_at_line_editor,
       {ShellKind::bash_editor}},
      {"stopped, settings changed at the prompt",
       Start::stopped_then_changed,
       {ShellKind::bash, ShellKind::dash, ShellKind::bash_editor}},
      {"stopped by SIGSTOP", Start::stopped_by_sigstop, {ShellKind::bash, ShellKind::dash}},
  };
  for (const Row& r : rows) {
    for (ShellKind kind : r.shells) {
      SCOPED_TRACE(std::string(r.name) + ", under " + name_of(kind));
      Shell sh(kind);
      ASSERT_TRUE(sh.started());
      struct termios given = sh.settings_after(":");  // what a foreground job is given
      pid_t job = -1;
      unlink(go_path().c_str());
      switch (r.start) {
        case Start::background_under_cbreak:
          job = start_in_background(sh, go_path());
          ASSERT_GT(job, 0);
          // The job begins its wait while this holds the terminal; it is stopped there, and only
          // then are the settings put back.
          sh.type("s=$(stty -g); stty -icanon -echo; : >" + go_path() + "; read line; stty \"$s\"");
          ASSERT_TRUE(stops_within_five_seconds(job));
          sh.press("\n");
          sh.until(prompt);
          break;
        case Start::background_at_line_editor: {
          job = start_in_background(sh, go_path());
          ASSERT_GT(job, 0);
          ASSERT_TRUE(sh.raw()) << "the line editor never took the terminal";
          testing::TempFile go_file;
          ASSERT_EQ(rename(go_file.path.c_str(), go_path().c_str()), 0);
          ASSERT_TRUE(stops_within_five_seconds(job));
          break;
        }
        case Start::stopped_then_changed:
          job = start_and_stop(sh, SIGTSTP, script(sh));
          ASSERT_GT(job, 0);
          given = sh.settings_after("stty -ixon intr ^T");
          ASSERT_EQ(given.c_cc[VINTR], 'T' - '@');
          break;
        case Start::stopped_by_sigstop:
          job = start_and_stop(sh, SIGSTOP, script(sh));
          ASSERT_GT(job, 0);
          break;
      }
      std::string shown;
      struct termios at_end = fg_and_key(sh, job, &shown);
      unlink(go_path().c_str());
      EXPECT_NE(shown.find("ended 1097"), std::string::npos) << shown;
      EXPECT_TRUE(same_settings(at_end, given))
          << "settings at the end: lflag " << std::hex << at_end.c_lflag << " iflag "
          << at_end.c_iflag << ", given at fg: lflag " << given.c_lflag << " iflag "
          << given.c_iflag;
    }
  }
}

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
  pid_t job = start_and_stop(sh);
  ASSERT_GT(job, 0);
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings())) << "while stopped";
  sh.type("bg");
  sh.until(prompt);
  // Continued in the background, the wait goes back to the terminal, and job control stops it;
  // `fg` continues it only once the shell knows that.
  EXPECT_TRUE(sh.reports_stopped());
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings())) << "continued in the background";
  sh.type("fg; echo \"status $?\"");
  ASSERT_TRUE(sh.raw());
  sh.press("b");
  std::string shown = sh.until(prompt);
  EXPECT_NE(shown.find("status 98"), std::string::npos) << shown;
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings())) << "after the key";
}

// Stopped, then `kill %1` (SIGTERM, and SIGCONT to let it act) while another program holds the
// terminal raw in the foreground, as an editor does: the job ends and leaves that program's
// settings alone. Stopped as Ctrl+Z does, whose handler puts the settings back, and by SIGSTOP
// (a debugger, a supervisor), which leaves raw mode recorded as in force.
TEST_F(JobControl, KilledInTheBackgroundWhileAnotherProgramHoldsRawMode) {
  for (int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(stop));
    Shell sh;
    ASSERT_TRUE(sh.started());
    pid_t job = start_and_stop(sh, stop);
    ASSERT_GT(job, 0);
    sh.type("s=$(stty -g); stty raw -echo; kill %1; echo \"held $((6 * 7))\"; " + sh.hold() +
            "; stty \"$s\"");
    std::string shown = sh.until("held 42");
    EXPECT_TRUE(ends_within_five_seconds(job));
    EXPECT_TRUE(holds_raw(sh.settings())) << "the foreground program's raw mode was overwritten";
    sh.release();
    shown += sh.until(prompt);
    EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings()));
    if (shown.find("Terminated") == std::string::npos) shown += sh.until("Terminated");
    EXPECT_NE(shown.find("Terminated"), std::string::npos) << shown;
  }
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
  sh.type("s=$(stty -g); stty raw -echo; bg; echo \"held $((6 * 7))\"; " + sh.hold() +
          "; stty \"$s\"");
  std::string shown = sh.until("held 42");
  ASSERT_TRUE(holds_raw(sh.settings()));
  sh.press("\n");  // input to read, should the job be waiting for some
  EXPECT_TRUE(ends_within_five_seconds(job));
  EXPECT_TRUE(holds_raw(sh.settings())) << "the foreground program's raw mode was overwritten";
  sh.release();
  shown += sh.until(prompt);
  EXPECT_TRUE(same_settings(sh.settings(), sh.user_settings()));
  if (shown.find("Exit 255") == std::string::npos) shown += sh.until("Exit 255");
  EXPECT_NE(shown.find("Exit 255"), std::string::npos) << shown;
}

// Where whoever started the program ignores SIGTTOU, the kernel lets a job in the background
// change the settings, and the wait's own foreground test is all that keeps it from doing so.
// Begun in the background, the wait leaves the terminal as the foreground has it, does not sit
// in its poll there, and is stopped by job control as it reads; `fg` gives it raw mode and its
// key.
TEST_F(JobControl, BegunInTheBackgroundWithSigttouIgnored) {
  testing::TerminalOptions options;
  options.stdin_file = numbers_.path;
  options.background = true;
  options.job_control = true;
  options.check_leftover = false;
  options.ignored_signals = {SIGTTOU};
  testing::TerminalRun run(options);
  struct termios before;
  tcgetattr(run.master, &before);
  // A bound on a hang: the stop comes within milliseconds.
  ASSERT_EQ(run.next_stop(10000), SIGTTIN) << "not stopped by job control as it read";
  EXPECT_TRUE(same_settings(run.settings_at_stop, before))
      << "changed the settings of the foreground from the background";
  run.bring_to_foreground();
  ASSERT_TRUE(testing::wait_for_raw_mode(run.master)) << "no raw mode after fg";
  testing::write_bytes(run.master, "a");
  testing::Exit e = run.finish();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 'a');
  struct termios after;
  tcgetattr(run.master, &after);
  EXPECT_TRUE(same_settings(after, testing::settings_changed_while_stopped()));
}

// Where whoever started the program ignores SIGTTOU: stopped, then ended (`kill %1`: SIGTERM and
// SIGCONT) while another program holds the terminal in the very raw mode the wait had taken, the
// job ends and leaves that program's settings alone.
TEST_F(JobControl, KilledInTheBackgroundWithSigttouIgnored) {
  testing::TerminalOptions options;
  options.stdin_file = numbers_.path;
  options.job_control = true;
  options.check_leftover = false;
  options.ignored_signals = {SIGTTOU};
  testing::TerminalRun run(options);
  ASSERT_TRUE(testing::wait_for_raw_mode(run.master));
  struct termios raw;
  tcgetattr(run.master, &raw);
  kill(run.program, SIGTSTP);
  ASSERT_EQ(run.next_stop(10000), SIGTSTP);
  // The shell has the terminal back; the program now in the foreground takes the same raw mode.
  tcsetattr(run.master, TCSANOW, &raw);
  kill(run.program, SIGTERM);
  kill(run.program, SIGCONT);
  testing::Exit e = run.finish();
  EXPECT_FALSE(e.exited);
  EXPECT_EQ(e.status, SIGTERM);
  struct termios after;
  tcgetattr(run.master, &after);
  EXPECT_TRUE(same_settings(after, raw)) << "the foreground program's raw mode was taken away";
}

}  // namespace
}  // namespace divcheck
