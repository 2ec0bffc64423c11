// The closing key wait of the built program, driven through a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "needs.h"
#include "terminal_modes.h"
#include "test_support.h"

namespace divcheck {
namespace {

using testing::fresh_settings;
using testing::same_settings;
using testing::TerminalRun;

// A pause inside a key: longer than the silence that decides a lone Esc (100 ms), so that a wait
// that took it for the end of the key gets it wrong, and well short of the one inside a sequence
// (500 ms). A busy machine only lengthens a pause, by the few milliseconds a process woken from
// sleep waits for a processor.
constexpr useconds_t pause_inside_a_key_us = 150 * 1000;

class WaitKey : public ::testing::Test {
 protected:
  void SetUp() override { DIVCHECK_NEEDS(pseudo_terminal); }

  static struct termios settings_now(const TerminalRun& run) {
    struct termios now;
    tcgetattr(run.master, &now);
    return now;
  }

  // True once the program has written its prompt and put the terminal in raw mode.
  static bool waiting(TerminalRun& run) {
    testing::read_until(run.master, "Press any key...");
    return testing::wait_for_raw_mode(run.master);
  }

  testing::TempFile numbers_{"3\n12\n"};
};

TEST_F(WaitKey, OneKeyGivesItsCodeAndNothingAfterItIsTaken) {
  struct Row {
    const char* name;
    std::string typed;
    int code;
    std::string left;
    std::size_t pause_at = 0;  // when not 0, the typing pauses here
  };
  const Row rows[] = {
      {"letter", "a", 97, ""},
      {"one key only", "ab", 97, "b"},
      {"Enter", "\r", 13, ""},
      {"Ctrl+C", "\x03", 3, ""},
      {"Backspace", "\x7f", 8, ""},
      {"UTF-8", "\xc3\xa9", 233, ""},
      {"Up", "\x1b[A", 224, ""},
      {"F1", "\x1bOP", 0, ""},
      {"F5 whole", "\x1b[15~x", 0, "x"},
      {"focus marker, then a key", "\x1b[Iq", 113, ""},
      {"Alt+space has no pair, then a key", "\x1b zy", 122, "y"},
      {"Ctrl+S (no flow control)", "\x13", 19, ""},
      {"Ctrl+Q (no flow control)", "\x11", 17, ""},
      {"sequence split by a pause", "\x1b[A", 224, "", 2},
      {"xterm's Ctrl+a", "\x1b[27;5;97~", 1, ""},
      {"kitty release, then a press", "\x1b[97;1:3u\x1b[98u", 98, ""},
      {"st's Delete", "\x1b[P", 224, ""},
      {"keypad 0 in application mode", "\x1bOp", '0', ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TerminalRun run(numbers_.path);
    ASSERT_TRUE(waiting(run));
    if (r.pause_at > 0) {
      testing::write_bytes(run.master, r.typed.substr(0, r.pause_at));
      usleep(pause_inside_a_key_us);
    }
    testing::write_bytes(run.master, r.typed.substr(r.pause_at));
    testing::Exit e = run.finish();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, r.code);
    EXPECT_EQ(run.leftover, r.left);
  }
}

// Every key string of the terminal modes that differ from xterm's defaults, with each of its
// modifiers, through the built program: some hundreds of runs, made a few dozen at a time.
TEST_F(WaitKey, EveryFormOfTheTerminalModesGivesItsCode) {
  const std::vector<testing::ModeKey>& keys = testing::terminal_mode_keys();
  constexpr std::size_t at_once = 24;
  testing::TerminalOptions options;
  options.stdin_file = numbers_.path;
  options.check_leftover = false;
  std::vector<std::string> wrong;
  for (std::size_t first = 0; first < keys.size(); first += at_once) {
    std::size_t end = std::min(keys.size(), first + at_once);
    std::vector<std::unique_ptr<TerminalRun>> runs;
    for (std::size_t i = first; i < end; ++i)
      runs.push_back(std::make_unique<TerminalRun>(options));
    for (std::size_t i = first; i < end; ++i) {
      TerminalRun& run = *runs[i - first];
      if (!waiting(run)) {
        wrong.push_back(keys[i].name + ": the program never waited for the key");
        continue;
      }
      testing::write_bytes(run.master, keys[i].bytes);
    }
    // Each key is decided within the silence after a sequence (half a second): a run still
    // waiting five seconds after its key has taken it for no key, and is ended.
    long long deadline = testing::now_ms() + 5000;
    for (std::size_t i = first; i < end; ++i) {
      TerminalRun& run = *runs[i - first];
      long long left = std::max(0LL, deadline - testing::now_ms());
      bool ended = run.ended_within(static_cast<int>(left));
      if (!ended) kill(run.program, SIGKILL);
      testing::Exit e = run.finish();
      if (!ended)
        wrong.push_back(keys[i].name + " " + ::testing::PrintToString(keys[i].bytes) +
                        ": expected the exit status " + std::to_string(keys[i].code) +
                        "; the wait went on, as for no key");
      else if (!e.exited || e.status != keys[i].code)
        wrong.push_back(
            keys[i].name + " " + ::testing::PrintToString(keys[i].bytes) +
            ": expected the exit status " + std::to_string(keys[i].code) + ", got " +
            (e.exited ? std::to_string(e.status) : "the end by " + testing::signal_name(e.status)));
    }
  }
  std::string listed;
  for (std::size_t i = 0; i < wrong.size() && i < 40; ++i) listed += wrong[i] + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << keys.size()
                             << " keys ended the wait wrongly:\n"
                             << listed;
}

// The wait sleeps: idle at the prompt, or inside a sequence while the silence that decides it
// runs, the program spends next to no processor time (its own usage, as the system counts it).
TEST_F(WaitKey, IdleWaitSleeps) {
  struct Row {
    const char* name;
    std::string before, after;
    int pause_ms;
    int code;
  };
  const Row rows[] = {
      {"a second at the prompt", "", "x", 1000, 'x'},
      {"inside a sequence", "\x1b[", "A", 300, 224},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TerminalRun run(numbers_.path);
    ASSERT_TRUE(waiting(run));
    testing::write_bytes(run.master, r.before);
    usleep(static_cast<useconds_t>(r.pause_ms) * 1000);
    testing::write_bytes(run.master, r.after);
    testing::Exit e = run.finish();
    EXPECT_EQ(e.status, r.code);
    EXPECT_LT(run.cpu_seconds, 0.25) << "over a pause of " << r.pause_ms << " ms";
  }
}

// A key whose bytes arrive split by a pause (a slow link, a busy terminal) longer than the short
// silence that decides a lone Esc and shorter than the long one inside a sequence: the key is
// still whole, and nothing is left for the shell. Every cut point is tried but those right after
// an escape byte, where the short silence rules by design (the Esc key alone).
TEST_F(WaitKey, KeysSplitByAPause) {
  struct Row {
    const char* name;
    std::string bytes;
    int code;
  };
  const Row rows[] = {
      {"CSI, Ctrl+Up", "\x1b[1;5A", 224},
      {"SS3, Ctrl+Up", "\x1bO1;5A", 224},
      {"SS3, F1", "\x1bOP", 0},
      {"UTF-8, two bytes", "\xc3\xbf", 255},
      {"UTF-8, three bytes", "\xe0\xa4\x85", '?'},
      {"UTF-8, four bytes", "\xf0\x9f\x98\x80", '?'},
      {"Alt by escape, with a UTF-8 character", "\x1b\xc3\xa9", 233},
      {"Alt by escape, with a CSI sequence", "\x1b\x1b[A", 0},
  };
  for (const Row& r : rows) {
    for (std::size_t cut = 1; cut < r.bytes.size(); ++cut) {
      if (r.bytes[cut - 1] == '\x1b') continue;
      SCOPED_TRACE(std::string(r.name) + ", cut after byte " + std::to_string(cut));
      TerminalRun run(numbers_.path);
      ASSERT_TRUE(waiting(run));
      testing::write_bytes(run.master, r.bytes.substr(0, cut));
      usleep(pause_inside_a_key_us);
      testing::write_bytes(run.master, r.bytes.substr(cut));
      testing::Exit e = run.finish();
      EXPECT_TRUE(e.exited);
      EXPECT_EQ(e.status, r.code);
      EXPECT_EQ(run.leftover, "");
    }
  }
}

// The terminal's erase character says which of the bytes 8 and 127 the Backspace key sends.
TEST_F(WaitKey, EraseCharacterDecidesBackspace) {
  testing::TerminalOptions options;
  options.stdin_file = numbers_.path;
  options.erase = 8;
  for (int byte : {8, 127}) {
    SCOPED_TRACE(byte);
    TerminalRun run(options);
    ASSERT_TRUE(waiting(run));
    testing::write_bytes(run.master, std::string(1, static_cast<char>(byte)));
    EXPECT_EQ(run.finish().status, byte == 8 ? 8 : 127);
  }
}

// With standard input closed the terminal device opens as descriptor 0, and is still used.
TEST_F(WaitKey, StandardInputClosed) {
  testing::TerminalOptions options;
  options.close_stdin = true;
  TerminalRun run(options);
  ASSERT_TRUE(waiting(run));
  testing::write_bytes(run.master, "w");
  testing::Exit e = run.finish();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 'w');
}

// A signal the shell ignored stays ignored during the wait: the key still decides. A stop
// signal too: a starter that ignores SIGTSTP (a shell without job control, a supervisor) may
// have no way to continue a job that stops.
TEST_F(WaitKey, SignalsIgnoredByTheParentStayIgnored) {
  for (int sig : {SIGINT, SIGHUP, SIGTSTP}) {
    std::string name = testing::signal_name(sig);
    SCOPED_TRACE(name + " ignored by the parent, then sent during the wait");
    testing::TerminalOptions options;
    options.stdin_file = numbers_.path;
    options.ignored_signals = {sig};
    TerminalRun run(options);
    ASSERT_TRUE(waiting(run));
    kill(run.program, sig);
    EXPECT_FALSE(run.ended_within(200)) << "ended by " << name << "; expected it to do nothing";
    if (testing::stopped(run.program)) {
      ADD_FAILURE() << "stopped by " << name << "; expected it to do nothing: a signal the "
                    << "parent ignored stays ignored, and a parent that ignores a stop may have "
                    << "no way to continue the job";
      kill(run.program, SIGCONT);
    }
    testing::write_bytes(run.master, "i");
    testing::Exit e = run.finish();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 'i');
  }
}

// The terminal goes away during the wait while hang-ups are ignored: the program ends at once
// with -1, and does not spin on reads that keep reporting the end.
TEST_F(WaitKey, HangUpWithHangUpSignalIgnored) {
  testing::TerminalOptions options;
  options.stdin_file = numbers_.path;
  options.check_leftover = false;
  options.ignored_signals = {SIGHUP};
  TerminalRun run(options);
  ASSERT_TRUE(waiting(run));
  close(run.master);
  run.master = -1;
  if (!run.ended_within(5000)) {
    kill(run.program, SIGKILL);
    FAIL() << "still running five seconds after the hang-up";
  }
  testing::Exit e = run.finish();
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 255);
  EXPECT_LT(run.cpu_seconds, 0.5);
}

// The whole dialogue typed at the terminal, with a key typed ahead before the wait began.
TEST_F(WaitKey, TypeaheadEndsTheWaitAtOnce) {
  TerminalRun run;
  testing::write_bytes(run.master, "3\n12\nq");
  std::string screen = testing::read_until(run.master, "Press any key...");
  testing::Exit e = run.finish();
  EXPECT_EQ(e.status, 'q');
  EXPECT_NE(screen.find("3 is a multiple of 12"), std::string::npos);
}

TEST_F(WaitKey, LoneEscapeIsDecidedBySilence) {
  TerminalRun run(numbers_.path, "", /*check_leftover=*/false);
  ASSERT_TRUE(waiting(run));
  auto sent = std::chrono::steady_clock::now();
  testing::write_bytes(run.master, "\x1b");
  testing::Exit e = run.finish();  // no further byte is sent
  EXPECT_EQ(e.status, 27);
  // Decided by the short silence after an escape, not by the longer one inside a sequence or
  // by a later byte. The bound is loose on purpose: this is the rule, not a speed target. A wait
  // for the long silence cannot end before 500 ms however idle the machine; the short one ends
  // at 100 ms, and the 350 ms between are far more than a busy machine keeps a woken process
  // from a processor.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(450));
}

TEST_F(WaitKey, NoEchoAndSettingsPutBack) {
  TerminalRun run(numbers_.path);
  struct termios before = fresh_settings();
  ASSERT_TRUE(waiting(run));
  testing::write_bytes(run.master, "a");
  testing::Exit e = run.finish();
  EXPECT_EQ(e.status, 97);
  EXPECT_EQ(testing::read_ready(run.master, 100), "");  // the key was not echoed
  EXPECT_TRUE(same_settings(before, settings_now(run)));
}

bool stops_within_two_seconds(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (testing::stopped(pid)) return true;
    usleep(10 * 1000);
  }
  return false;
}

// Every signal that ends the process by default, during the wait: the settings found are back
// afterwards, and the process ends by that signal. (The signals that stop it are the rows of
// StopAndContinue.)
TEST_F(WaitKey, EverySignalPutsSettingsBack) {
  const int ending[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                        SIGPWR,  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGSYS,
                        SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV};
  struct termios before = fresh_settings();
  std::vector<int> signals(std::begin(ending), std::end(ending));
#if defined(SIGSTKFLT)  // not on MIPS
  signals.push_back(SIGSTKFLT);
#endif
  // Real-time signals the program's C library leaves to programs, whichever it is (glibc keeps
  // the first two for itself, musl the first three): the lowest of them, and two more.
  signals.push_back(testing::program_rtmin());
  signals.push_back(SIGRTMAX - 8);
  signals.push_back(SIGRTMAX);
  std::string not_sent, not_faithful;
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    // qemu-user does not deliver the signals of a processor fault faithfully when another process
    // sends them: the emulated program, old and new alike, was seen ended by SIGSEGV instead
    // (SIGILL on arm64, SIGFPE on i386) or never ended (SIGBUS on i386), about once in 100 sent.
    // Natively they are sent like the rest, and the handler is the same for every ending signal.
    if (testing::emulated() &&
        (sig == SIGILL || sig == SIGFPE || sig == SIGBUS || sig == SIGSEGV)) {
      not_faithful.append(" ").append(std::to_string(sig));
      continue;
    }
    TerminalRun run(numbers_.path);
    ASSERT_TRUE(waiting(run));
    if (kill(run.program, sig) != 0) {
      // Only an emulator refuses a signal number (qemu-user has no room for the highest
      // real-time signals); the row cannot run there.
      ASSERT_TRUE(testing::emulated()) << strerror(errno);
      not_sent.append(" ").append(std::to_string(sig));
      testing::write_bytes(run.master, "n");
      run.finish();
      continue;
    }
    testing::Exit e = run.finish();
    EXPECT_FALSE(e.exited);
    EXPECT_EQ(e.status, sig);
    EXPECT_TRUE(same_settings(before, settings_now(run)));
  }
  if (!not_sent.empty())
    std::cout << "signals the emulator cannot send, not tried:" << not_sent << "\n";
  if (!not_faithful.empty())
    std::cout << "signals of a fault, which the emulator does not deliver faithfully when sent, "
                 "not tried:"
              << not_faithful << "\n";
}

volatile sig_atomic_t in_first_handler = 0;
volatile sig_atomic_t nested = 0;

// Whether a signal handler's mask holds off the signals it names until the handler returns.
// Every system guarantees it; qemu-user for riscv64 (Debian 12) does not, and there nothing that
// relies on it can be tested.
bool handler_masks_hold() {
  struct sigaction first = {}, second = {}, old_first, old_second;
  first.sa_handler = [](int) {
    in_first_handler = 1;
    raise(SIGUSR2);
    in_first_handler = 0;
  };
  sigemptyset(&first.sa_mask);
  sigaddset(&first.sa_mask, SIGUSR2);
  second.sa_handler = [](int) { nested = in_first_handler; };
  sigaction(SIGUSR1, &first, &old_first);
  sigaction(SIGUSR2, &second, &old_second);
  raise(SIGUSR1);
  sigaction(SIGUSR1, &old_first, nullptr);
  sigaction(SIGUSR2, &old_second, nullptr);
  return nested == 0;
}

// A flood of SIGCONT while the wait ends, by its key or by an ending signal: the handler that
// puts raw mode back after a stop never does so once the settings are back, nor while an ending
// signal's handler puts them back and ends the process.
TEST_F(WaitKey, ContinueFloodAsTheWaitEnds) {
  struct Row {
    const char* name;
    int signal;  // 0: the wait ends with a key
    int rounds;
  };
  const Row rows[] = {{"a key", 0, 40}, {"SIGTERM", SIGTERM, 60}};
  struct termios before = fresh_settings();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.signal != 0 && !handler_masks_hold()) {
      ASSERT_TRUE(testing::emulated());
      std::cout << "the emulator runs handlers without their masks; not tried: " << r.name << "\n";
      continue;
    }
    int raw_left = 0;
    for (int round = 0; round < r.rounds; ++round) {
      TerminalRun run(numbers_.path);
      ASSERT_TRUE(waiting(run));
      pid_t flooder = testing::fork_tied();
      if (flooder == 0) {
        // Bounded: until the program is gone, or 200000 signals.
        for (int i = 0; i < 200000 && kill(run.program, SIGCONT) == 0; ++i) {
        }
        _exit(0);
      }
      usleep(2000);
      if (r.signal == 0) {
        testing::write_bytes(run.master, "c");
      } else {
        kill(run.program, r.signal);
      }
      testing::Exit e = run.finish();
      kill(flooder, SIGKILL);
      testing::wait_for(flooder);
      EXPECT_EQ(e.exited, r.signal == 0);
      EXPECT_EQ(e.status, r.signal == 0 ? 'c' : r.signal);
      if (!same_settings(before, settings_now(run))) ++raw_left;
    }
    EXPECT_EQ(raw_left, 0) << "rounds that left the terminal raw, of " << r.rounds;
  }
}

// Every signal that stops the process, during the wait: while it is stopped the user's settings
// are in force (put back by the program, or by the shell for SIGSTOP, which no handler sees);
// continued, raw mode again, and one key without Enter ends the wait, unechoed, with the settings
// back afterwards. Also when the parent ignored SIGCONT, which continues the process all the same.
TEST_F(WaitKey, StopAndContinue) {
  struct Row {
    int stop;
    bool continue_ignored;
  };
  const Row rows[] = {{SIGTSTP, false}, {SIGTTIN, false}, {SIGTTOU, false},
                      {SIGSTOP, false}, {SIGSTOP, true},  {SIGTSTP, true}};
  struct termios before = fresh_settings();
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(strsignal(r.stop)) +
                 (r.continue_ignored ? ", SIGCONT ignored by the parent" : ""));
    testing::TerminalOptions options;
    options.stdin_file = numbers_.path;
    if (r.continue_ignored) options.ignored_signals = {SIGCONT};
    TerminalRun run(options);
    ASSERT_TRUE(waiting(run));
    kill(run.program, r.stop);
    ASSERT_TRUE(stops_within_two_seconds(run.program));
    if (r.stop == SIGSTOP) {
      tcsetattr(run.master, TCSANOW, &before);  // as the shell does
    } else {
      EXPECT_TRUE(same_settings(before, settings_now(run))) << "while stopped";
    }
    kill(run.program, SIGCONT);
    ASSERT_TRUE(testing::wait_for_raw_mode(run.master));
    testing::write_bytes(run.master, "k");
    testing::Exit e = run.finish();
    EXPECT_TRUE(e.exited);
    EXPECT_EQ(e.status, 'k');
    EXPECT_EQ(testing::read_ready(run.master, 100), "");  // not echoed
    EXPECT_TRUE(same_settings(before, settings_now(run))) << "afterwards";
  }
}

// Ctrl+Z style stop, twice: the user's settings are back while the program is stopped, and
// raw input again after each continue.
TEST_F(WaitKey, TerminalStopPutsSettingsBackWhileStopped) {
  TerminalRun run(numbers_.path);
  struct termios before = fresh_settings();
  ASSERT_TRUE(waiting(run));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    kill(run.program, SIGTSTP);
    bool restored = false;
    for (int i = 0; i < 200 && !restored; ++i) {
      restored = same_settings(before, settings_now(run));
      usleep(10 * 1000);
    }
    EXPECT_TRUE(restored);
    kill(run.program, SIGCONT);
    ASSERT_TRUE(testing::wait_for_raw_mode(run.master));
  }
  testing::write_bytes(run.master, "s");
  EXPECT_EQ(run.finish().status, 's');
}

// A background job is stopped by job control when it wants the terminal; brought to the
// foreground, it takes raw mode and its key.
TEST_F(WaitKey, BackgroundJobWaitsForTheForeground) {
  TerminalRun run(numbers_.path, "", true, /*background=*/true);
  bool was_stopped = false;
  for (int i = 0; i < 500 && !was_stopped; ++i) {
    was_stopped = testing::stopped(run.program);
    if (!was_stopped) usleep(10 * 1000);
  }
  ASSERT_TRUE(was_stopped);
  struct termios t;
  tcgetattr(run.master, &t);
  EXPECT_TRUE(t.c_lflag & ICANON);  // nothing changed while in the background
  run.bring_to_foreground();
  ASSERT_TRUE(testing::wait_for_raw_mode(run.master));
  testing::write_bytes(run.master, "f");
  EXPECT_EQ(run.finish().status, 'f');
  EXPECT_TRUE(same_settings(fresh_settings(), settings_now(run)));
}

// Standard output to a pipe: "Press any key..." is held until the exit.
TEST_F(WaitKey, HeldOutputArrivesAtTheExit) {
  char dir[] = "/tmp/divcheck-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string fifo = std::string(dir) + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  {
    TerminalRun run(numbers_.path, fifo);
    ASSERT_TRUE(testing::wait_for_raw_mode(run.master));
    std::string before_key = testing::read_until(reader, "Press any key...", 200);
    // Everything before "Press any key..." has reached the pipe; only that is held.
    const std::string verdict = "3 is a multiple of 12\r\n\r\n";
    EXPECT_TRUE(before_key.find("Press") == std::string::npos)
        << "\"Press any key...\" reached the output before the key; expected it held until the "
           "exit. The output before the key: "
        << ::testing::PrintToString(before_key);
    EXPECT_TRUE(before_key.find(verdict) != std::string::npos)
        << "expected the verdict and the closing's line end, " << ::testing::PrintToString(verdict)
        << ", in the output before the key; the output before the key: "
        << ::testing::PrintToString(before_key);
    testing::write_bytes(run.master, "z");
    EXPECT_EQ(run.finish().status, 'z');
    EXPECT_EQ(testing::read_ready(reader, 1000), "Press any key...");
  }
  close(reader);
  unlink(fifo.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace divcheck
