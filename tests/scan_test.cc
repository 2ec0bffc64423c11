#include "console/scan.h"

#include <gtest/gtest.h>

#include <string>

namespace divcheck {
namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Scan, CountsRuns) {
  EXPECT_EQ(count_white_space(bytes(" \t\n\v\f\r x"), 8), 7u);
  EXPECT_EQ(count_white_space(bytes("\x1c\x85"), 2), 0u);  // no other byte is white space
  EXPECT_EQ(count_zeros(bytes("0001"), 4), 3u);
  EXPECT_EQ(count_digits(bytes("0123456789/:"), 12), 10u);
}

}  // namespace
}  // namespace divcheck
