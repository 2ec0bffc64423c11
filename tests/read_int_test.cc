// Integer input over real pipes, files and pseudo-terminals.
#include "console/read_int.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "needs.h"
#include "test_support.h"

namespace divcheck {
namespace {

using testing::Pipe;
using testing::TempFile;

constexpr std::int32_t unchanged = 1234567;

// What a read left for the next one: the characters delivered and not taken, a carriage
// return and line feed counting as one line feed.
std::string left_unread(const InputStream& in) {
  const InputSource& s = in.source();
  std::string bytes(reinterpret_cast<const char*>(s.next()), s.available());
  std::string characters;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    characters += bytes[i];
  }
  return characters;
}

// The input state by name, as a failure prints it: "eofbit | failbit", "goodbit".
std::string flags(unsigned state) {
  if (state == goodbit) return "goodbit";
  std::string names;
  for (auto [bit, name] : {std::pair{eofbit, "eofbit"}, {failbit, "failbit"}, {badbit, "badbit"}}) {
    if (!(state & bit)) continue;
    names += (names.empty() ? "" : " | ") + std::string(name);
    state &= ~static_cast<unsigned>(bit);
  }
  if (state != 0) names += (names.empty() ? "" : " | ") + std::to_string(state);
  return names;
}

struct Case {
  const char* name;
  std::string input;  // bytes as they arrive, before translation
  std::int32_t target;
  unsigned flags;
  std::string left;
};

// Each case over a pipe whose writer has gone and over a disk file.
const Case cases[] = {
    {"plain", "42\n", 42, goodbit, "\n"},
    {"white_space_first", " \t 42\n", 42, goodbit, "\n"},
    {"empty_lines_first", "\n\n 42\n", 42, goodbit, "\n"},
    {"plus", "+5\n", 5, goodbit, "\n"},
    {"minus", "-5\n", -5, goodbit, "\n"},
    {"minus_zero", "-0\n", 0, goodbit, "\n"},
    {"leading_zeros", "007\n", 7, goodbit, "\n"},
    {"no_hexadecimal", "0x1A\n", 0, goodbit, "x1A\n"},
    {"letters_after", "12abc\n", 12, goodbit, "abc\n"},
    {"no_grouping", "1,000\n", 1, goodbit, ",000\n"},
    {"no_fraction", "3.7\n", 3, goodbit, ".7\n"},
    {"letters", "abc\n", unchanged, failbit, "abc\n"},
    {"sign_alone", "-\n", unchanged, failbit, "\n"},
    {"sign_then_blank", "- 5\n", unchanged, failbit, " 5\n"},
    {"two_signs", "+-5\n", unchanged, failbit, "-5\n"},
    {"largest", "2147483647\n", 2147483647, goodbit, "\n"},
    {"one_past_largest", "2147483648\n", unchanged, failbit, "\n"},
    {"smallest", "-2147483648\n", INT32_MIN, goodbit, "\n"},
    {"one_past_smallest", "-2147483649\n", unchanged, failbit, "\n"},
    {"two_to_the_32", "4294967296\n", unchanged, failbit, "\n"},
    {"forty_nines", std::string(40, '9') + "\n", unchanged, failbit, "\n"},
    // The first ten digits alone would be in range: the value is judged on all of them.
    {"sign_and_eleven_digits", "-21474836480\n", unchanged, failbit, "\n"},
    {"plus_and_eleven_digits", "+10000000000\n", unchanged, failbit, "\n"},
    {"zeros_then_largest",
     "0000000000"
     "2147483647\n",
     2147483647, goodbit, "\n"},
    {"forty_zeros", std::string(40, '0') + "5\n", 5, goodbit, "\n"},
    {"zeros_fill_no_field", "-" + std::string(5000, '0') + "\n", 0, goodbit, "\n"},
    {"end_after_digits", "42", 42, eofbit, ""},
    {"end_after_white_space", " \n", unchanged, eofbit | failbit, ""},
    {"end_after_sign", "-", unchanged, eofbit | failbit, ""},
    {"empty", "", unchanged, eofbit | failbit, ""},
    {"cr_lf", "42\r\n", 42, goodbit, "\n"},
    {"cr_lf_then_more", "42\r\nx\r\r\n", 42, goodbit, "\nx\r\n"},
    {"cr_lf_before_the_number", "\r\n\r\n-8\r\n", -8, goodbit, "\n"},
    {"lone_cr", "4\r2\n", 4, goodbit, "\r2\n"},
    {"cr_at_the_end", "42\r", 42, goodbit, "\r"},
    {"byte_26_ends_for_good",
     "7\x1a"
     "8\n",
     7, eofbit, ""},
    {"byte_0",
     std::string("\0"
                 "5\n",
                 3),
     unchanged, failbit,
     std::string("\0"
                 "5\n",
                 3)},
    {"byte_above_127",
     "\xe9"
     "5\n",
     unchanged, failbit,
     "\xe9"
     "5\n"},
    {"long_white_space", std::string(10000, ' ') + "\r\n-17 ", -17, goodbit, " "},
    // The first request ends after "10"; the zero after the cut is a digit like any other.
    {"number_across_requests", std::string(4094, ' ') + "100\n7\n", 100, goodbit, "\n7\n"},
};

enum class Kind { pipe, file };

class ReadIntTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Opens standard input over `bytes` as the parameter says.
  void open_over(const std::string& bytes) {
    if (GetParam() == Kind::file) {
      file_ = std::make_unique<TempFile>(bytes);
      fd_ = open(file_->path.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      pipe_ = std::make_unique<Pipe>();
      // Fed from a child, so inputs larger than the pipe's capacity cannot block the test.
      if (testing::fork_tied() == 0) {
        pipe_->close_read();
        testing::write_bytes(pipe_->write, bytes);
        _exit(0);
      }
      pipe_->close_write();
      fd_ = pipe_->read;
    }
    in_.open(fd_, nullptr);
  }
  void TearDown() override {
    if (GetParam() == Kind::file) close(fd_);
    while (wait(nullptr) > 0) {
    }
  }

  InputStream in_;
  int fd_ = -1;
  std::unique_ptr<TempFile> file_;
  std::unique_ptr<Pipe> pipe_;
};

TEST_P(ReadIntTest, ExtractionRules) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in_ = InputStream();
    if (fd_ >= 0 && GetParam() == Kind::file) close(fd_);
    open_over(c.input);
    std::int32_t target = unchanged;
    read_int(in_, target);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(flags(in_.state()), flags(c.flags));
    EXPECT_EQ(left_unread(in_), c.left);
  }
}

TEST_P(ReadIntTest, TwoReadsAsTheDialogueMakesThem) {
  struct TwoReads {
    std::string input;
    std::int32_t first, second;
    unsigned flags;
    std::string left;
  };
  const TwoReads rows[] = {
      {"3 12\n", 3, 12, goodbit, "\n"},
      {"7abc\n", 7, unchanged, failbit, "abc\n"},
      {"abc\n", unchanged, unchanged, failbit, "abc\n"},
      {"42", 42, unchanged, eofbit | failbit, ""},
      {"4\r2\n", 4, 2, goodbit, "\n"},
  };
  for (const TwoReads& r : rows) {
    SCOPED_TRACE(r.input);
    in_ = InputStream();
    if (fd_ >= 0 && GetParam() == Kind::file) close(fd_);
    open_over(r.input);
    std::int32_t first = unchanged, second = unchanged;
    read_int(in_, first);
    read_int(in_, second);
    EXPECT_EQ(first, r.first);
    EXPECT_EQ(second, r.second);
    EXPECT_EQ(flags(in_.state()), flags(r.flags));
    EXPECT_EQ(left_unread(in_), r.left);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ReadIntTest, ::testing::Values(Kind::pipe, Kind::file),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return param.param == Kind::pipe ? "Pipe" : "File";
                         });

// A pipe whose writer pauses: what the first delivery cut joins up with what the second brings.
TEST(ReadInt, SplitAcrossDeliveries) {
  struct Split {
    const char* name;
    std::string first, second;
    std::int32_t target;
    std::string left;
  };
  const Split rows[] = {
      {"line end", "42\r", "\n", 42, "\n"},
      {"zeros after the cut", "10", "0\n7\n", 100, "\n7\n"},
  };
  for (const Split& r : rows) {
    SCOPED_TRACE(r.name);
    Pipe p;
    InputStream in;
    in.open(p.read, nullptr);
    testing::write_bytes(p.write, r.first);
    pid_t writer = testing::fork_tied();
    if (writer == 0) {
      usleep(50 * 1000);  // the first request has taken the first part by now
      testing::write_bytes(p.write, r.second);
      _exit(0);
    }
    p.close_write();
    std::int32_t target = unchanged;
    read_int(in, target);
    testing::wait_for(writer);
    EXPECT_EQ(target, r.target);
    EXPECT_EQ(left_unread(in), r.left);
  }
}

// A descriptor that cannot be read: every request is an input error.
TEST(ReadInt, UnreadableInput) {
  struct Source {
    const char* name;
    int fd;
  };
  int directory = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const Source sources[] = {{"directory", directory}, {"closed", 1000}};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    InputStream in;
    in.open(s.fd, nullptr);
    std::int32_t first = unchanged, second = unchanged;
    read_int(in, first);
    EXPECT_EQ(flags(in.state()), flags(eofbit | failbit));
    read_int(in, second);
    EXPECT_EQ(first, unchanged);
    EXPECT_EQ(second, unchanged);
  }
  close(directory);
}

// Standard input is tied to standard output: held output goes out before input is taken, and
// only while the state is good.
TEST(ReadInt, FlushesTiedOutputFirst) {
  Pipe output;
  OutputStream out;
  out.open(output.write);
  out.write("prompt", 6);
  TempFile file("x");
  InputStream in;
  int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  in.open(fd, &out);
  std::int32_t target = unchanged;
  read_int(in, target);
  EXPECT_EQ(testing::read_ready(output.read, 0), "prompt");
  out.write("again", 5);
  read_int(in, target);  // the state is not good: nothing is flushed
  EXPECT_EQ(testing::read_ready(output.read, 0), "");
  close(fd);
}

// A terminal in line mode: deliveries are lines, and the end of the input is one empty delivery.
class TerminalInput : public ::testing::Test {
 protected:
  void SetUp() override {
    DIVCHECK_NEEDS(pseudo_terminal);
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    struct termios t;
    tcgetattr(slave_, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ISIG);  // so Ctrl+Z is a byte, not a signal
    tcsetattr(slave_, TCSANOW, &t);
    in_.open(slave_, nullptr);
  }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  void type(const std::string& keys) { testing::write_bytes(master_, keys); }

  int master_ = -1;
  int slave_ = -1;
  InputStream in_;
};

TEST_F(TerminalInput, ReadWaitsThroughEmptyLines) {
  type("\n\n 42\n");
  std::int32_t target = unchanged;
  read_int(in_, target);
  EXPECT_EQ(target, 42);
  EXPECT_EQ(flags(in_.state()), flags(goodbit));
  EXPECT_EQ(left_unread(in_), "\n");
}

// The end of the input while skipping does not end the read: the next line is asked for, and
// its leading blank is where the number should have begun.
TEST_F(TerminalInput, EndOfInputWhileSkippingAsksForAnotherLine) {
  type("\n\x04 5\n");
  std::int32_t first = unchanged, second = unchanged;
  read_int(in_, first);
  EXPECT_EQ(first, unchanged);
  EXPECT_EQ(flags(in_.state()), flags(failbit));
  EXPECT_EQ(left_unread(in_), " 5\n");
  read_int(in_, second);
  EXPECT_EQ(second, unchanged);
}

// A carriage return that ends a delivery waits for the next one; when the next is the end of
// the input, the carriage return is delivered on its own. It is white space, so the skip goes on
// and the end does not end it.
TEST_F(TerminalInput, HeldCarriageReturnOutlivesAnEndWhileSkipping) {
  struct termios t;
  tcgetattr(slave_, &t);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // the carriage return arrives as it is
  tcsetattr(slave_, TCSANOW, &t);
  // Ctrl+D hands over the line so far; on an empty line it is the end of the input.
  type("  \r\x04\x04 5\n");
  std::int32_t target = unchanged;
  read_int(in_, target);
  EXPECT_EQ(target, 5);
  EXPECT_EQ(flags(in_.state()), flags(goodbit));
  EXPECT_EQ(left_unread(in_), "\n");
}

// A line of only Ctrl+Z (with the suspend character off) is an end of the input, like Ctrl+D:
// the first ends the skip, which asks again, the second ends the read.
TEST_F(TerminalInput, Byte26AloneOnALineEndsTheInput) {
  type("\x1a\n\x1a\n5\n");
  std::int32_t target = unchanged;
  read_int(in_, target);
  EXPECT_EQ(target, unchanged);
  EXPECT_EQ(flags(in_.state()), flags(eofbit | failbit));
  EXPECT_EQ(left_unread(in_), "");
}

// On a terminal the byte 26 cuts one delivery only: what follows on that line is dropped, and
// the next line is read to see what follows the number.
TEST_F(TerminalInput, Byte26CutsOneLine) {
  type(
      "5\x1a"
      "9\n\n");
  std::int32_t target = unchanged;
  read_int(in_, target);
  EXPECT_EQ(target, 5);
  EXPECT_EQ(flags(in_.state()), flags(goodbit));
  EXPECT_EQ(left_unread(in_), "\n");
}

}  // namespace
}  // namespace divcheck
