// The built program, end to end: exact bytes on a file and on a pipe for every outcome.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "expected_output.h"
#include "test_support.h"

namespace divcheck {
namespace {

using testing::Destination;

using testing::closing;
using testing::multiple;
using testing::not_multiple;
using testing::same;
using testing::zero;

struct Case {
  std::string input;
  std::string verdict;
};

const Case cases[] = {
    {"3\n12\n", multiple("3", "12")},
    {"12\n3\n", not_multiple("12", "3")},
    {"5\n5\n", same},
    {"-2147483648 -2147483648\n", same},
    {"0\n0\n", same},
    {"0\n5\n", zero},
    {"5\r\n0\r\n", zero},
    {"-3\n12\n", multiple("-3", "12")},
    {"3\n-12\n", multiple("3", "-12")},
    {"-3 -12", multiple("-3", "-12")},
    {"5\n-12\n", not_multiple("5", "-12")},
    {"-1\n-2147483648\n", multiple("-1", "-2147483648")},
    {"2147483647\n-2147483648\n", not_multiple("2147483647", "-2147483648")},
    {"-2147483648\n2147483647\n", not_multiple("-2147483648", "2147483647")},
    {"abc\n", same},
    {"", same},
    {"7abc\n", zero},
    {"9", zero},
    {"2147483648\n5\n", same},
    {"-21474836480\n5\n", same},
    // The byte 26 ends a file or pipe for good, even with a whole request after it.
    {"7\x1a" + std::string(4094, ' ') + "8\n12\n", zero},
    {"0\nx\n", same},
};

TEST(Dialogue, ExactBytesOnEveryDestination) {
  for (const Case& c : cases) {
    for (Destination d : {Destination::file, Destination::pipe}) {
      SCOPED_TRACE(c.input + (d == Destination::file ? " (files)" : " (pipes)"));
      testing::Run run = testing::run_program(c.input, d, d);
      EXPECT_EQ(run.out, testing::whole_run(c.verdict));
      EXPECT_TRUE(run.exit.exited);
      EXPECT_EQ(run.exit.status, 255);  // no terminal to wait on
      EXPECT_EQ(run.err, "");
    }
  }
}

// Over pipes each prompt arrives before the program waits for its number: once it is asleep in
// its read of standard input, what it wrote is all that comes until it is given a number.
TEST(Dialogue, PromptArrivesBeforeTheRead) {
  testing::Pipe in, out;
  pid_t pid = testing::fork_tied();
  if (pid == 0) {
    setsid();
    dup2(in.read, 0);
    dup2(out.write, 1);
    testing::exec_program();
    _exit(127);
  }
  in.close_read();
  out.close_write();
  EXPECT_EQ(testing::read_until_asked(out.read, "smaller integar?\r\n", pid, in.write),
            "\r\nWhat is the smaller integar?\r\n");
  testing::write_bytes(in.write, "3\n");
  EXPECT_EQ(testing::read_until_asked(out.read, "other integar?\r\n", pid, in.write),
            "\r\nWhat is the other integar?\r\n");
  testing::write_bytes(in.write, "12\n");
  // The verdict is flushed by its line ends; "Press any key..." waits for the exit.
  in.close_write();
  EXPECT_EQ(testing::read_all(out.read), "\r\n" + multiple("3", "12") + closing);
  EXPECT_EQ(testing::wait_for(pid).status, 255);
}

// A reader that has gone away does not kill the program: it goes on to its exit status.
TEST(Dialogue, ReaderGoneIsNoDeath) {
  testing::Pipe out;
  testing::TempFile input("3\n12\n");
  pid_t pid = testing::fork_tied();
  if (pid == 0) {
    setsid();
    signal(SIGPIPE, SIG_DFL);
    freopen(input.path.c_str(), "r", stdin);
    dup2(out.write, 1);
    testing::exec_program();
    _exit(127);
  }
  out.close_write();
  out.close_read();
  testing::Exit e = testing::wait_for(pid);
  EXPECT_TRUE(e.exited);
  EXPECT_EQ(e.status, 255);
}

}  // namespace
}  // namespace divcheck
