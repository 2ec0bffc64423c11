#include "app/code_pairs.h"

namespace divcheck {

namespace {

constexpr code_pair none = {0, 0};

constexpr unsigned char byte(int value) {
  return static_cast<unsigned char>(value);
}

// A key that only gives a pair with Alt.
constexpr scan_code_row alt(int second) {
  return {{none, none, none, {0, byte(second)}}};
}

constexpr scan_code_row no_pair = {{none, none, none, none}};

// F1 to F10: 0 in every state, second codes as on the PC keyboard.
constexpr scan_code_row function_key(int n) {
  return {{{0, byte(58 + n)}, {0, byte(83 + n)}, {0, byte(93 + n)}, {0, byte(103 + n)}}};
}

// A keypad key with Num Lock off: a pair alone and with Ctrl.
constexpr scan_code_row keypad(int scan, int ctrl) {
  return {{{0, byte(scan)}, none, {0, byte(ctrl)}, none}};
}

}  // namespace

// clang-format off
const enhanced_key_row enhanced_key_pairs[12] = {
    {28, {{13, 0}, {13, 0}, {10, 0}, {0, 166}}},  // keypad Enter
    {53, {{47, 0}, {63, 0}, {0, 149}, {0, 164}}},  // keypad slash
    {71, {{224, 71}, {224, 71}, {224, 119}, {0, 151}}},  // Home
    {72, {{224, 72}, {224, 72}, {224, 141}, {0, 152}}},  // Up
    {73, {{224, 73}, {224, 73}, {224, 134}, {0, 153}}},  // Page Up
    {75, {{224, 75}, {224, 75}, {224, 115}, {0, 155}}},  // Left
    {77, {{224, 77}, {224, 77}, {224, 116}, {0, 157}}},  // Right
    {79, {{224, 79}, {224, 79}, {224, 117}, {0, 159}}},  // End
    {80, {{224, 80}, {224, 80}, {224, 145}, {0, 160}}},  // Down
    {81, {{224, 81}, {224, 81}, {224, 118}, {0, 161}}},  // Page Down
    {82, {{224, 82}, {224, 82}, {224, 146}, {0, 162}}},  // Insert
    {83, {{224, 83}, {224, 83}, {224, 147}, {0, 163}}},  // Delete
};


const scan_code_row scan_code_pairs[89] = {
    no_pair,                                           // 0
    alt(1),                                            // 1 Esc
    alt(120), {{none, none, {0, 3}, {0, 121}}}, alt(122), alt(123), alt(124),  // 2-6: 1 to 5
    alt(125), alt(126), alt(127), alt(128), alt(129),  // 7-11: 6 to 9, 0
    alt(130), alt(131),                                // 12, 13: minus, equals
    alt(14),                                           // 14 Backspace
    {{none, {0, 15}, {0, 148}, {0, 165}}},             // 15 Tab
    alt(16), alt(17), alt(18), alt(19), alt(20),       // 16-20: q w e r t
    alt(21), alt(22), alt(23), alt(24), alt(25),       // 21-25: y u i o p
    alt(26), alt(27),                                  // 26, 27: brackets
    alt(28),                                           // 28 Enter
    no_pair,                                           // 29 Ctrl
    alt(30), alt(31), alt(32), alt(33), alt(34),       // 30-34: a s d f g
    alt(35), alt(36), alt(37), alt(38),                // 35-38: h j k l
    alt(39), alt(40), alt(41),                         // 39-41: ; ' `
    no_pair, no_pair,                                  // 42 left Shift, 43 backslash
    alt(44), alt(45), alt(46), alt(47), alt(48),       // 44-48: z x c v b
    alt(49), alt(50),                                  // 49, 50: n m
    alt(51), alt(52), alt(53),                         // 51-53: , . /
    no_pair, no_pair, no_pair, no_pair, no_pair,       // 54-58: right Shift, *, Alt, space, Caps
    function_key(1), function_key(2), function_key(3), function_key(4), function_key(5),  // 59-63
    function_key(6), function_key(7), function_key(8), function_key(9), function_key(10), // 64-68
    no_pair, no_pair,                                  // 69 Num Lock, 70 Scroll Lock
    keypad(71, 119), keypad(72, 141), keypad(73, 132), // 71-73: keypad Home, Up, Page Up
    no_pair,                                           // 74 keypad minus
    keypad(75, 115), no_pair, keypad(77, 116),         // 75-77: keypad Left, 5, Right
    no_pair,                                           // 78 keypad plus
    keypad(79, 117), keypad(80, 145), keypad(81, 118), // 79-81: keypad End, Down, Page Down
    keypad(82, 146), keypad(83, 147),                  // 82, 83: keypad Insert, Delete
    no_pair, no_pair, no_pair,                         // 84-86
    {{{224, 133}, {224, 135}, {224, 137}, {224, 139}}},  // 87 F11
    {{{224, 134}, {224, 136}, {224, 138}, {224, 140}}},  // 88 F12
};
// clang-format on

namespace {

int state_of(uint32_t control_key_state) {
  if (control_key_state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) return 3;
  if (control_key_state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) return 2;
  if (control_key_state & SHIFT_PRESSED) return 1;
  return 0;
}

}  // namespace

const code_pair* find_code_pair(const KeyEvent& event) {
  int state = state_of(event.control_key_state);
  if (event.control_key_state & ENHANCED_KEY) {
    for (const enhanced_key_row& row : enhanced_key_pairs) {
      if (row.scan_code == event.scan_code) return &row.pairs[state];
    }
    return nullptr;
  }
  if (event.scan_code > 88) return nullptr;
  const code_pair& pair = scan_code_pairs[event.scan_code].pairs[state];
  if ((pair.lead != 0 && pair.lead != 224) || pair.second == 0) return nullptr;
  return &pair;
}

}  // namespace divcheck
