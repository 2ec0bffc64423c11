/*
 * Checks the lookup that turns a key's scan code and modifier state into a pair of codes. A table
 * gives the lead code expected for each group of scan codes under each modifier, and one test
 * walks it through a helper that reduces a lookup to a single int. Two smaller tests cover what
 * the table leaves out: several modifiers held at once, and the second code of a pair.
 */
#include "app/code_pairs.h"

#include <gtest/gtest.h>

#include <vector>

namespace divcheck {
namespace {

// Stands for a lookup that finds no pair. It has to differ from 0, which is a real lead code here.
constexpr int none = -1;

// The lead code that ends the wait for a key without a character, by key group and state.
struct Group {
  const char* keys;
  bool enhanced;
  std::vector<std::uint16_t> scans;
  int plain, shift, ctrl, alt;
};

const Group groups[] = {
    {"separate navigation keys", true, {71, 72, 73, 75, 77, 79, 80, 81, 82, 83}, 224, 224, 224, 0},
    {"keypad Enter", true, {28}, 13, 13, 10, 0},
    {"keypad slash", true, {53}, 47, 63, 0, 0},
    {"other enhanced scan codes",
     true,
     {0, 1, 29, 56, 70, 74, 84, 88, 89, 500},
     none,
     none,
     none,
     none},
    {"F1 to F10", false, {59, 60, 61, 62, 63, 64, 65, 66, 67, 68}, 0, 0, 0, 0},
    {"F11, F12", false, {87, 88}, 224, 224, 224, 224},
    {"keypad navigation keys", false, {71, 72, 73, 75, 77, 79, 80, 81, 82, 83}, 0, none, 0, none},
    {"Tab", false, {15}, none, 0, 0, 0},
    {"digit-row 2", false, {3}, none, none, 0, 0},
    {"keys with Alt alone",
     false,
     {1,  2,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 28, 16, 17,
      18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 33, 34, 35,
      36, 37, 38, 39, 40, 41, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53},
     none,
     none,
     none,
     0},
    {"modifier, lock and other keys",
     false,
     {0, 29, 42, 43, 54, 55, 56, 57, 58, 69, 70, 74, 76, 78, 84, 85, 86},
     none,
     none,
     none,
     none},
    {"above 88", false, {89, 90, 255, 65535}, none, none, none, none},
};

int lead_for(std::uint16_t scan, std::uint32_t state) {
  const code_pair* pair = find_code_pair(KeyEvent{true, 0, scan, state});
  return pair == nullptr ? none : pair->lead;
}

TEST(FindCodePair, LeadCodesByGroupAndState) {
  for (const Group& g : groups) {
    for (std::uint16_t scan : g.scans) {
      SCOPED_TRACE(std::string(g.keys) + ", scan " + std::to_string(scan));
      // The enhanced bit goes into every state below, since it alone separates rows that share
      // scan codes: 72 with no modifier leads with 224 when enhanced and with 0 when not.
      std::uint32_t e = g.enhanced ? ENHANCED_KEY : 0;
      EXPECT_EQ(lead_for(scan, e), g.plain);
      EXPECT_EQ(lead_for(scan, e | SHIFT_PRESSED), g.shift);
      EXPECT_EQ(lead_for(scan, e | LEFT_CTRL_PRESSED), g.ctrl);
      EXPECT_EQ(lead_for(scan, e | RIGHT_CTRL_PRESSED), g.ctrl);
      EXPECT_EQ(lead_for(scan, e | LEFT_ALT_PRESSED), g.alt);
      EXPECT_EQ(lead_for(scan, e | RIGHT_ALT_PRESSED), g.alt);
    }
  }
}

// Alt wins over Ctrl (as with AltGr), and Ctrl over Shift.
TEST(FindCodePair, StateOrder) {
  // Each case joins modifiers whose table results differ, so the answer shows which one won: for
  // enhanced 72, Ctrl alone gives 224 and Alt alone 0.
  EXPECT_EQ(lead_for(72, ENHANCED_KEY | LEFT_CTRL_PRESSED | RIGHT_ALT_PRESSED), 0);
  EXPECT_EQ(lead_for(3, LEFT_CTRL_PRESSED | SHIFT_PRESSED), 0);
  EXPECT_EQ(lead_for(28, ENHANCED_KEY | LEFT_CTRL_PRESSED | SHIFT_PRESSED), 10);
}

// Second codes follow the PC keyboard where they are fixed.
TEST(FindCodePair, SecondCodes) {
  EXPECT_EQ(find_code_pair(KeyEvent{true, 0, 59, 0})->second, 59);  // F1
  EXPECT_EQ(find_code_pair(KeyEvent{true, 0, 72, 0})->second, 72);  // keypad Up
  // The enhanced bit changes the lead code of scan 72 but not its second code.
  EXPECT_EQ(find_code_pair(KeyEvent{true, 0, 72, ENHANCED_KEY})->second, 72);
  EXPECT_EQ(find_code_pair(KeyEvent{true, 0, 30, LEFT_ALT_PRESSED})->second, 30);  // Alt+A
}

}  // namespace
}  // namespace divcheck
