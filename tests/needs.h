// What tests need of the machine beyond the program itself. Each need is asked of the machine
// once per test process; where the machine refuses it, a test that needs it is skipped with one
// line saying what was refused, with the error, and what would provide it: a sandbox is not
// taken for a fault of the program.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace divcheck::testing {

enum class Need {
  pseudo_terminal,  ///< a new pseudo-terminal (openpty)
  ptrace,           ///< ptrace of the test's own child
  seccomp_filter,   ///< a seccomp filter installed by the test's own child
};

/// Empty when the machine grants `need`; otherwise the line that says what it refused.
const std::string& refused(Need need);

}  // namespace divcheck::testing

/// Skips the test, saying why, where the machine refuses `need`.
#define DIVCHECK_NEEDS(need)                                                   \
  if (::divcheck::testing::refused(::divcheck::testing::Need::need).empty()) { \
  } else                                                                       \
    GTEST_SKIP() << ::divcheck::testing::refused(::divcheck::testing::Need::need)
