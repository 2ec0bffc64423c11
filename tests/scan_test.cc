#include "console/scan.h"

#include <gtest/gtest.h>

#include <string>

namespace divcheck {
namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct RunKind {
  const char* name;
  std::size_t (*count)(const unsigned char*, std::size_t);
  std::string members;      // every byte that belongs to the run
  std::string non_members;  // bytes that end it, including near misses
};

const RunKind runs[] = {
    {"white space", count_white_space, " \t\n\v\f\r",
     std::string("\x08\x0e\x1f!0\x85\xa0\xff\0", 9)},
    {"zeros", count_zeros, "0", "/1 \xb0"},
    {"digits", count_digits, "0123456789", "/:a \xb0\xb9"},
};

// Runs of every length up to a few vectors long, ended by every kind of byte at every offset,
// and runs that fill the whole span.
TEST(Scan, RunsEndAtTheFirstByteOutside) {
  for (const RunKind& r : runs) {
    SCOPED_TRACE(r.name);
    for (std::size_t length = 0; length <= 70; ++length) {
      std::string run;
      for (std::size_t i = 0; i < length; ++i) run += r.members[i % r.members.size()];
      EXPECT_EQ(r.count(bytes(run), run.size()), length);
      for (char end : r.non_members) {
        std::string s = run + end + run;
        EXPECT_EQ(r.count(bytes(s), s.size()), length) << "ended by byte " << int(end & 0xff);
      }
    }
  }
}

}  // namespace
}  // namespace divcheck
