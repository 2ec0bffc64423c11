// The built program on real faults: each row gives the exit status, the exact bytes that reached
// the destination, and an empty standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_output.h"
#include "needs.h"
#include "test_support.h"

namespace divcheck {
namespace {

using testing::Pipe;
using testing::TempFile;

enum class In { numbers, closed, directory, late_non_blocking, huge_number };
enum class Out { file, dev_full, closed, reader_gone, socket_peer_gone, full_non_blocking_pipe };

const std::string multiple = testing::whole_run(testing::multiple("3", "12"));
const std::string same = testing::whole_run(testing::same);
const std::string prefill(4096, 'P');

struct Fault {
  const char* name;
  In in;
  Out out;
  std::string reached;  // what the destination holds afterwards
};

const Fault faults[] = {
    {"standard output /dev/full", In::numbers, Out::dev_full, ""},
    {"standard output closed", In::numbers, Out::closed, ""},
    {"output pipe's reader gone before the first write", In::numbers, Out::reader_gone, ""},
    {"output socket's peer gone before the first write", In::numbers, Out::socket_peer_gone, ""},
    {"standard input closed", In::closed, Out::file, same},
    {"standard input a directory", In::directory, Out::file, same},
    {"non-blocking standard input fed late", In::late_non_blocking, Out::file, multiple},
    {"non-blocking standard output into a full pipe read slowly", In::numbers,
     Out::full_non_blocking_pipe, prefill + multiple},
    {"128 MiB of digits in one number", In::huge_number, Out::file, same},
};

struct Result {
  testing::Exit exit;
  std::string reached;
  std::string err;
  long peak_kib = 0;
};

void set_non_blocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Feeds standard input from a helper process, so the test stays free to read the output.
pid_t feed(int fd, In in) {
  pid_t pid = testing::fork_tied();
  if (pid != 0) return pid;
  if (in == In::late_non_blocking) {
    usleep(100 * 1000);
    testing::write_bytes(fd, "3\n");
    usleep(100 * 1000);
    testing::write_bytes(fd, "12\n");
  } else {
    std::string chunk(1 << 20, '1');
    for (int i = 0; i < 128; ++i) testing::write_bytes(fd, chunk);
    testing::write_bytes(fd, "\n5\n");
  }
  _exit(0);
}

Result run(const Fault& f) {
  TempFile numbers("3\n12\n");
  TempFile out_file;
  Pipe in_pipe, out_pipe, err_pipe;
  if (f.in == In::late_non_blocking) set_non_blocking(in_pipe.read);
  if (f.out == Out::full_non_blocking_pipe) {
    fcntl(out_pipe.write, F_SETPIPE_SZ, 4096);
    set_non_blocking(out_pipe.write);
    testing::write_bytes(out_pipe.write, prefill);
  }
  if (f.out == Out::reader_gone) out_pipe.close_read();
  int sockets[2] = {-1, -1};
  if (f.out == Out::socket_peer_gone) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) ADD_FAILURE();
    close(sockets[1]);
  }
  // Natively the program's peak is measured by the launcher; under an emulator the peak is the
  // emulator's, and the test takes what the huge number adds to an ordinary run's.
  bool measured = !testing::emulated();
  Pipe peak_pipe;
  pid_t pid = testing::fork_tied();
  if (pid == 0) {
    setsid();
    signal(SIGPIPE, SIG_DFL);  // as a shell would leave it
    dup2(err_pipe.write, 2);
    switch (f.in) {
      case In::numbers:
        dup2(open(numbers.path.c_str(), O_RDONLY), 0);
        break;
      case In::closed:
        close(0);
        break;
      case In::directory:
        dup2(open("/tmp", O_RDONLY | O_DIRECTORY), 0);
        break;
      default:
        dup2(in_pipe.read, 0);
        break;
    }
    switch (f.out) {
      case Out::file:
        dup2(open(out_file.path.c_str(), O_WRONLY), 1);
        break;
      case Out::dev_full:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
      case Out::closed:
        close(1);
        break;
      case Out::socket_peer_gone:
        dup2(sockets[0], 1);
        break;
      default:
        dup2(out_pipe.write, 1);
        break;
    }
    if (measured) {
      // The program's own peak: started from the small launcher, which reports on descriptor 3.
      if (peak_pipe.write == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(peak_pipe.write, 3);
      }
      std::vector<std::string> words = {DIVCHECK_PEAK_LAUNCHER, testing::program_path()};
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    testing::exec_program();
    _exit(127);
  }
  peak_pipe.close_write();
  in_pipe.close_read();
  out_pipe.close_write();
  err_pipe.close_write();
  if (sockets[0] >= 0) close(sockets[0]);
  pid_t feeder = -1;
  if (f.in == In::late_non_blocking || f.in == In::huge_number) feeder = feed(in_pipe.write, f.in);
  in_pipe.close_write();
  Result r;
  if (f.out == Out::full_non_blocking_pipe) {
    usleep(100 * 1000);
    for (;;) {  // slowly: a little at a time
      char chunk[512];
      ssize_t n = read(out_pipe.read, chunk, sizeof chunk);
      if (n <= 0) break;
      r.reached.append(chunk, static_cast<std::size_t>(n));
      usleep(5 * 1000);
    }
  }
  r.err = testing::read_all(err_pipe.read);
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  r.peak_kib = usage.ru_maxrss;
  if (measured) {
    // The launcher's report: the program's wait status and peak.
    std::string report = testing::read_all(peak_pipe.read);
    long peak = 0;
    if (std::sscanf(report.c_str(), "%d %ld", &status, &peak) != 2) {
      ADD_FAILURE() << "the launcher gave no report of the program: "
                    << ::testing::PrintToString(report);
    }
    r.peak_kib = peak;
  }
  r.exit.exited = WIFEXITED(status);
  r.exit.status = r.exit.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  if (feeder > 0) testing::wait_for(feeder);
  if (f.out == Out::file) r.reached = out_file.contents();
  return r;
}

TEST(FaultMatrix, StandardStreams) {
  // An emulator's own memory, and the coverage build's counters, count in the program's peak:
  // there the limit is on what the huge number adds to the peak of an ordinary run.
#ifndef DIVCHECK_SANITIZED
  long baseline_kib = 0;
#if defined(DIVCHECK_COVERAGE)
  constexpr bool counted = true;
#else
  constexpr bool counted = false;
#endif
  if (testing::emulated() || counted)
    baseline_kib = run({"ordinary", In::numbers, Out::file, ""}).peak_kib;
#endif
  for (const Fault& f : faults) {
    SCOPED_TRACE(std::string("the row \"") + f.name + "\"");
    Result r = run(f);
    EXPECT_TRUE(r.exit.exited);
    EXPECT_EQ(r.exit.status, 255);  // no terminal: the wait gives -1
    const std::string& reached_with_the_fault = r.reached;
    const std::string& the_row_expects = f.reached;
    EXPECT_EQ(reached_with_the_fault, the_row_expects)
        << testing::first_difference(reached_with_the_fault, the_row_expects);
    EXPECT_EQ(r.err, "");
#ifndef DIVCHECK_SANITIZED
    if (f.in == In::huge_number) {
      EXPECT_LT(r.peak_kib - baseline_kib, 2048)
          << "the program's own peak memory in KiB, less an ordinary run's where an emulator or "
             "the coverage counters count in it: a number is scanned as it comes, never held";
    }
#endif
  }
}

// The terminal hangs up during the wait: the program ends promptly, by the hang-up or with -1,
// and does not spin on a read that keeps failing.
TEST(FaultMatrix, TerminalHangsUpDuringTheWait) {
  DIVCHECK_NEEDS(pseudo_terminal);
  TempFile numbers("3\n12\n");
  int master = -1;
  pid_t pid = testing::forkpty_tied(&master);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(open(numbers.path.c_str(), O_RDONLY), 0);
    testing::exec_program();
    _exit(127);
  }
  ASSERT_TRUE(testing::wait_for_raw_mode(master));
  close(master);
  int status = 0;
  struct rusage usage = {};
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = wait4(pid, &status, WNOHANG, &usage);
    if (done == 0) usleep(10 * 1000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "still running five seconds after the hang-up";
  }
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) ||
              (WIFEXITED(status) && WEXITSTATUS(status) == 255));
  double cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  EXPECT_LT(cpu_seconds, 1.0);  // a spinning read would burn the whole five seconds
}

}  // namespace
}  // namespace divcheck
