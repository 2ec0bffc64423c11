// Every key string that the terminfo database gives the terminals in use, through the decoder
// and the code tables, against the code a PC console gives for that key: the arrows, Home,
// End, Insert, Delete, Page Up and Down, their Shift forms, F1 to F12, Shift+Tab and keypad
// Enter. The table is made from Debian's ncurses-term by tests/terminfo/make-keys and checked
// in, so no terminfo is read here. A string left out of the check (Alt with one character,
// terminfo's vt100 keypad named as function keys) is not decoded; one that another terminal
// sends for another key, where that one's meaning won, must give that key's code.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "app/wait_key.h"
#include "keyboard/key_decoder.h"
#include "test_support.h"

namespace divcheck {
namespace {

constexpr int none = -1;

struct TerminfoKey {
  const char* capability;
  int code;  // the console's, for the capability's key
  const char* bytes;
  const char* entries;   // those that send it, separated by spaces
  const char* left_out;  // why the check leaves it out, or nullptr
  int decided;           // for a form another key's meaning won: that key's code; else -2
};

constexpr int unchecked = -2;

const TerminfoKey table[] = {
#include "terminfo/keys.inc"
};

std::string first_entries(const char* entries) {
  std::string all = entries;
  std::size_t at = 0;
  for (int n = 0; n < 4 && at != std::string::npos; ++n) at = all.find(' ', at + 1);
  if (at == std::string::npos) return all;
  return all.substr(0, at) + " and others";
}

TEST(TerminfoKeys, EveryStringGivesTheConsoleCode) {
  std::vector<std::string> wrong;
  int checked = 0, left_out = 0;
  for (const TerminfoKey& row : table) {
    auto bytes = reinterpret_cast<const unsigned char*>(row.bytes);
    std::size_t size = std::strlen(row.bytes);
    DecodedKey k = decode_key(bytes, size, /*silence_after=*/true, 127);
    int code = k.has_key ? key_code(k.event) : none;
    bool whole = k.complete && k.consumed == size;
    std::string what = std::string(row.capability) + " " +
                       ::testing::PrintToString(std::string(row.bytes)) + " of " +
                       first_entries(row.entries) + ": ";
    std::string decoded = whole ? (k.has_key ? testing::describe_event(k.event) : "no key")
                                : "only " + std::to_string(k.consumed) + " of its bytes as a key";
    if (row.left_out == nullptr) {
      ++checked;
      if (!whole || code != row.code)
        wrong.push_back(what + "expected " + std::to_string(row.code) + ", got " +
                        std::to_string(code) + " (decoded as " + decoded + ")");
    } else {
      ++left_out;
      if (row.decided != unchecked && (!whole || code != row.decided))
        wrong.push_back(what + "a " + row.left_out + ", so expected " +
                        std::to_string(row.decided) + ", got " + std::to_string(code) +
                        " (decoded as " + decoded + ")");
    }
  }
  std::string listed;
  for (const std::string& w : wrong) listed += w + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << std::size(table)
                             << " key strings of terminfo are wrong (-1 is no key):\n"
                             << listed;
  std::cout << checked << " key strings checked, " << left_out << " left out\n";
}

}  // namespace
}  // namespace divcheck
