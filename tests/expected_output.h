// The exact bytes the program writes, as the end-to-end tests expect them on a file or a pipe.
#pragma once

#include <string>

namespace divcheck::testing {

/// Both prompts and the line end after the second read.
inline const std::string prompts =
    "\r\nWhat is the smaller integar?\r\n\r\nWhat is the other integar?\r\n\r\n";
inline const std::string same = "\r\n\aThey are the same number\r\n";
inline const std::string zero =
    "\r\nOne of the numbers is zero\r\n\t\aZero isn't a multiple of any number but zero\r\n";
inline const std::string closing = "\r\nPress any key...";

inline std::string verdict_line(const std::string& a, const char* relation, const std::string& b) {
  return "\r\n" + a + relation + b + "\r\n";
}
inline std::string multiple(const std::string& a, const std::string& b) {
  return verdict_line(a, " is a multiple of ", b);
}
inline std::string not_multiple(const std::string& a, const std::string& b) {
  return verdict_line(a, " isn't a multiple of ", b);
}

/// Everything a whole run writes, given its verdict.
inline std::string whole_run(const std::string& verdict) {
  return prompts + verdict + closing;
}

}  // namespace divcheck::testing
