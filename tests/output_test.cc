// Text output over real descriptors: files, pipes, a pseudo-terminal, /dev/full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "console/text_output.h"
#include "needs.h"
#include "test_support.h"

namespace divcheck {
namespace {

using testing::Pipe;
using testing::read_ready;

// How many bytes a pipe holds that nobody has read yet.
int pending(int fd) {
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

TEST(Output, WriteIntLimits) {
  const std::pair<std::int32_t, const char*> rows[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {1000000, "1000000"},
      {2147483647, "2147483647"},
      {INT32_MIN, "-2147483648"},
  };
  for (const auto& [value, text] : rows) {
    Pipe p;
    OutputStream out;
    out.open(p.write);
    flush_output(write_int(out, value));
    EXPECT_EQ(read_ready(p.read, 0), text);
  }
}

// Every line feed arrives as a carriage return and a line feed; nothing else changes.
TEST(Output, LineFeedsBecomeCrLfOnAFile) {
  testing::TempFile file;
  int fd = open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
  OutputStream out;
  out.open(fd);
  write_text(out, "\nWhat is the smaller integar?\n");
  write_text(out, "\n\a\tx\r\n");
  write_text(out, "");
  end_line(out);
  close(fd);
  EXPECT_EQ(file.contents(), "\r\nWhat is the smaller integar?\r\n\r\n\a\tx\r\r\n\r\n");
  EXPECT_FALSE(out.bad());
}

// A pipe gets nothing until a flush or a full buffer; the 4097th byte sends the 4096 before it.
TEST(Output, HeldUntilFlushOrFullBuffer) {
  Pipe p;
  OutputStream out;
  out.open(p.write);
  std::string full(4096, 'x');
  out.write(full.data(), full.size());
  EXPECT_EQ(pending(p.read), 0);
  write_text(out, "\n");
  EXPECT_EQ(read_ready(p.read, 0), full);
  write_text(out, "y");
  EXPECT_EQ(pending(p.read), 0);
  end_line(out);
  EXPECT_EQ(read_ready(p.read, 0), "\r\ny\r\n");
}

TEST(Output, LargeTextCrossesTheBufferInOrder) {
  Pipe p;
  OutputStream out;
  out.open(p.write);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "ab\n";
  out.write(text.data(), text.size());
  out.flush();
  p.close_write();
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "ab\r\n";
  std::string got = testing::read_all(p.read);
  EXPECT_TRUE(got == expected)
      << "expected 3000 lines of \"ab\\r\\n\", in order across the buffer's refills; "
      << testing::first_difference(got, expected);
}

// A character device gets each byte the moment it is written, with no flush.
TEST(Output, CharacterDeviceIsUnbuffered) {
  DIVCHECK_NEEDS(pseudo_terminal);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);  // the terminal adds no carriage returns of its own
  tcsetattr(slave, TCSANOW, &t);
  OutputStream out;
  out.open(slave);
  write_text(out, "Press any key...");
  EXPECT_EQ(testing::read_until(master, "...", 2000), "Press any key...");
  write_text(out, "\n");
  EXPECT_EQ(testing::read_until(master, "\n", 2000), "\r\n");
  close(slave);
  close(master);
}

// A failed write turns the stream bad for good, silently; nothing more is written.
TEST(Output, FailuresTurnTheStreamBad) {
  signal(SIGPIPE, SIG_IGN);
  {
    SCOPED_TRACE("/dev/full, a character device: the first byte fails");
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    OutputStream out;
    out.open(fd);
    write_text(out, "abc");
    EXPECT_TRUE(out.bad());
    close(fd);
  }
  {
    SCOPED_TRACE("a pipe whose reader is gone: the first hand-over fails");
    Pipe p;
    OutputStream out;
    out.open(p.write);
    write_text(out, "abc");
    EXPECT_FALSE(out.bad());
    p.close_read();
    end_line(out);
    EXPECT_TRUE(out.bad());
  }
  {
    SCOPED_TRACE("no usable handle: bytes collect, the first hand-over fails");
    OutputStream out;
    out.open(1000);
    write_text(out, "abc");
    EXPECT_FALSE(out.bad());
    flush_output(out);
    EXPECT_TRUE(out.bad());
  }
  {
    SCOPED_TRACE("after a failure a later text is dropped, and the exit sends nothing");
    testing::TempFile file;
    int fd = open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
    OutputStream out;
    out.open(fd);
    std::string full(4096, 'x');
    out.write(full.data(), full.size());
    close(fd);  // the next hand-over fails
    write_text(out, "y");
    EXPECT_TRUE(out.bad());
    write_text(out, "z");
    out.flush_at_exit();
    EXPECT_EQ(file.contents(), "");
  }
}

// The process exit hands over what is held, whatever happened before.
TEST(Output, ExitHandsOverWhatIsHeld) {
  Pipe p;
  OutputStream out;
  out.open(p.write);
  write_text(out, "Press any key...");
  EXPECT_EQ(pending(p.read), 0);
  out.flush_at_exit();
  EXPECT_EQ(read_ready(p.read, 0), "Press any key...");
}

}  // namespace
}  // namespace divcheck
