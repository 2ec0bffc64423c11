#include "keyboard/key_sequences.h"

namespace divcheck {

namespace {

constexpr uint32_t E = ENHANCED_KEY;
constexpr uint32_t S = SHIFT_PRESSED;
constexpr uint32_t C = LEFT_CTRL_PRESSED;

// Keys by the final byte of CSI: the separate cluster and function keys of xterm and its
// kind (with the modifier after "1;", alone as modifyCursorKeys 1 sends it, or after "> 1;" as
// modifyCursorKeys 3 does), rxvt's Shift arrows, st's editing keys, xtermc's End (CSI Y), and
// the function keys and Page Down of FreeBSD's syscons console and BSD/OS's (cons25), where no
// other terminal's key has the same form. Where two do, the more common one wins: st sends
// CSI P for Delete, CSI M for Ctrl+Delete and CSI L for Ctrl+Insert, which syscons sends for
// F4, F1 and Insert (and kitty's F1 in its own protocol is CSI P: with parameters it is F1);
// rxvt's Shift arrows CSI a to d are syscons' Shift+F3 to F6. CSI I and CSI O, syscons' Page
// Up and F3, are focus reports, which a terminal sends in a mode another program left on: they
// stand for no key, as ending the wait on a focus change would be the worse mistake. syscons'
// F5 to F7, CSI Q to S, are read as xterm's F2 to F4, which give the same code; its F9 and F10,
// CSI U and V, win over xtermc's Page Down and Page Up, a historic entry.
// clang-format off
constexpr FinalByteRow csi_keys[] = {
    {'A', Params::modifiers, 0, {72, E, 0}},  {'B', Params::modifiers, 0, {80, E, 0}},
    {'C', Params::modifiers, 0, {77, E, 0}},  {'D', Params::modifiers, 0, {75, E, 0}},
    {'H', Params::modifiers, 0, {71, E, 0}},  {'F', Params::modifiers, 0, {79, E, 0}},
    {'P', Params::none, 0, {83, E, 0}},       {'P', Params::modifiers, 0, {59, 0, 0}},
    {'Q', Params::modifiers, 0, {60, 0, 0}},  {'R', Params::modifiers, 0, {61, 0, 0}},
    {'S', Params::modifiers, 0, {62, 0, 0}},  {'Z', Params::modifiers, 0, {15, S, 0}},
    {'a', Params::none, 0, {72, E | S, 0}},   {'b', Params::none, 0, {80, E | S, 0}},
    {'c', Params::none, 0, {77, E | S, 0}},   {'d', Params::none, 0, {75, E | S, 0}},
    {'h', Params::exactly, 4, {82, E, 0}},    {'l', Params::exactly, 4, {82, E | S, 0}},
    {'L', Params::none, 0, {82, E | C, 0}},   {'M', Params::none, 0, {83, E | C, 0}},
    {'K', Params::exactly, 2, {83, E | S, 0}}, {'K', Params::none, 0, {79, E | S, 0}},
    {'J', Params::exactly, 2, {71, E | S, 0}}, {'J', Params::none, 0, {79, E | C, 0}},
    {'Y', Params::none, 0, {79, E, 0}},       {'G', Params::none, 0, {81, E, 0}},
    {'N', Params::none, 0, {60, 0, 0}},       {'T', Params::none, 0, {66, 0, 0}},
    {'U', Params::none, 0, {67, 0, 0}},       {'V', Params::none, 0, {68, 0, 0}},
    {'W', Params::none, 0, {87, 0, 0}},       {'X', Params::none, 0, {88, 0, 0}},
};

// Keys by the final byte of SS3: the same cluster and F1 to F4, PuTTY's and pterm's F5 to F12
// in their VT100+ mode (SS3 T to SS3 [), rxvt's Ctrl arrows, and the keypad in application
// mode. Keypad keys give their characters there (Num Lock is on), with Shift too, as on the
// console; with Ctrl or Alt the code tables decide, Enter and slash by their rows of the
// separate cluster. SS3 X is F9 rather than the keypad's =, which a PC keyboard lacks.
constexpr FinalByteRow ss3_keys[] = {
    {'A', Params::modifiers, 0, {72, E, 0}},  {'B', Params::modifiers, 0, {80, E, 0}},
    {'C', Params::modifiers, 0, {77, E, 0}},  {'D', Params::modifiers, 0, {75, E, 0}},
    {'H', Params::modifiers, 0, {71, E, 0}},  {'F', Params::modifiers, 0, {79, E, 0}},
    {'P', Params::modifiers, 0, {59, 0, 0}},  {'Q', Params::modifiers, 0, {60, 0, 0}},
    {'R', Params::modifiers, 0, {61, 0, 0}},  {'S', Params::modifiers, 0, {62, 0, 0}},
    {'a', Params::none, 0, {72, E | C, 0}},   {'b', Params::none, 0, {80, E | C, 0}},
    {'c', Params::none, 0, {77, E | C, 0}},   {'d', Params::none, 0, {75, E | C, 0}},
    {'M', Params::modifiers, 0, {28, E, 13}}, {'o', Params::modifiers, 0, {53, E, '/'}},
    {'p', Params::modifiers, 0, {82, 0, '0'}}, {'q', Params::modifiers, 0, {79, 0, '1'}},
    {'r', Params::modifiers, 0, {80, 0, '2'}}, {'s', Params::modifiers, 0, {81, 0, '3'}},
    {'t', Params::modifiers, 0, {75, 0, '4'}}, {'u', Params::modifiers, 0, {76, 0, '5'}},
    {'v', Params::modifiers, 0, {77, 0, '6'}}, {'w', Params::modifiers, 0, {71, 0, '7'}},
    {'x', Params::modifiers, 0, {72, 0, '8'}}, {'y', Params::modifiers, 0, {73, 0, '9'}},
    {'n', Params::modifiers, 0, {83, 0, '.'}}, {'j', Params::modifiers, 0, {55, 0, '*'}},
    {'k', Params::modifiers, 0, {78, 0, '+'}}, {'m', Params::modifiers, 0, {74, 0, '-'}},
    {'l', Params::modifiers, 0, {0, 0, ','}},  {'T', Params::modifiers, 0, {63, 0, 0}},
    {'U', Params::modifiers, 0, {64, 0, 0}},  {'V', Params::modifiers, 0, {65, 0, 0}},
    {'W', Params::modifiers, 0, {66, 0, 0}},  {'X', Params::modifiers, 0, {67, 0, 0}},
    {'Y', Params::modifiers, 0, {68, 0, 0}},  {'Z', Params::modifiers, 0, {87, 0, 0}},
    {'[', Params::modifiers, 0, {88, 0, 0}},
};

// CSI n z: xterm's Sun function-key mode and the Sun consoles. F1 to F12 are 224 to 235 (xterm
// sends F11 and F12 as 192 and 193, the codes of the Sun keyboard's L1 and L2); the rest are
// the keys of the Sun keyboard's right-hand block that stand where a PC has its separate
// cluster. The Sun keyboard's other keys (L3 to L10, the R block's keypad) are none a PC has.
struct SunKey {
  uint16_t number;
  SequenceKey key;
};
constexpr SunKey sun_keys[] = {
    {2, {82, E, 0}},   {3, {83, E, 0}},   {192, {87, 0, 0}}, {193, {88, 0, 0}},
    {214, {71, E, 0}}, {215, {72, E, 0}}, {216, {73, E, 0}}, {217, {75, E, 0}},
    {219, {77, E, 0}}, {220, {79, E, 0}}, {221, {80, E, 0}}, {222, {81, E, 0}},
    {224, {59, 0, 0}}, {225, {60, 0, 0}}, {226, {61, 0, 0}}, {227, {62, 0, 0}},
    {228, {63, 0, 0}}, {229, {64, 0, 0}}, {230, {65, 0, 0}}, {231, {66, 0, 0}},
    {232, {67, 0, 0}}, {233, {68, 0, 0}}, {234, {87, 0, 0}}, {235, {88, 0, 0}},
    {247, {82, E, 0}},
};

// CSI n ~: Home, Insert, Delete, End, Page Up, Page Down (7 and 8 are rxvt's Home and End),
// F1 to F12, and the console's and rxvt's Shift+F3 to Shift+F10.
constexpr SequenceKey numbered_keys[] = {
    {},        {71, E, 0}, {82, E, 0}, {83, E, 0}, {79, E, 0}, {73, E, 0}, {81, E, 0},  // 0-6
    {71, E, 0}, {79, E, 0}, {},        {},                                             // 7-10
    {59, 0, 0}, {60, 0, 0}, {61, 0, 0}, {62, 0, 0}, {63, 0, 0}, {},                    // 11-16
    {64, 0, 0}, {65, 0, 0}, {66, 0, 0}, {67, 0, 0}, {68, 0, 0}, {},                    // 17-22
    {87, 0, 0}, {88, 0, 0},                                                            // 23, 24
    {61, S, 0}, {62, S, 0}, {},        {63, S, 0}, {64, S, 0}, {},                     // 25-30
    {65, S, 0}, {66, S, 0}, {67, S, 0}, {68, S, 0},                                    // 31-34
};

// The kitty protocol's private-use codes for keys without a character of their own: locks,
// Print Screen, Pause, Menu, the keypad, and modifier keys pressed alone. Keypad keys with
// Num Lock on give their characters, but Enter and slash, which the code tables decide by their
// rows of the separate cluster (so Shift+slash gives 63 here). None listed here but the keypad
// has a pair in
// the code tables; codes not listed (F13 and up, media keys) stand for no key the console knows.
struct PrivateUseKey {
  uint32_t code;
  SequenceKey key;
};
constexpr PrivateUseKey private_use_keys[] = {
    {57358, {58, 0, 0}},    {57359, {70, 0, 0}},    {57360, {69, E, 0}},  // locks
    {57361, {55, E, 0}},    {57362, {69, 0, 0}},    {57363, {93, E, 0}},  // PrtSc, Pause, Menu
    {57399, {82, 0, '0'}},  {57400, {79, 0, '1'}},  {57401, {80, 0, '2'}},
    {57402, {81, 0, '3'}},  {57403, {75, 0, '4'}},  {57404, {76, 0, '5'}},
    {57405, {77, 0, '6'}},  {57406, {71, 0, '7'}},  {57407, {72, 0, '8'}},
    {57408, {73, 0, '9'}},  {57409, {83, 0, '.'}},  {57410, {53, E, 0}},
    {57411, {55, 0, '*'}},  {57412, {74, 0, '-'}},  {57413, {78, 0, '+'}},
    {57414, {28, E, 0}},    {57415, {0, 0, '='}},   {57416, {0, 0, ','}},
    {57417, {75, 0, 0}},    {57418, {77, 0, 0}},    {57419, {72, 0, 0}},  // keypad Left, Right, Up
    {57420, {80, 0, 0}},    {57421, {73, 0, 0}},    {57422, {81, 0, 0}},  // Down, Page Up, Down
    {57423, {71, 0, 0}},    {57424, {79, 0, 0}},    {57425, {82, 0, 0}},  // Home, End, Insert
    {57426, {83, 0, 0}},    {57427, {76, 0, 0}},                          // Delete, Begin
    {57441, {42, 0, 0}},    {57442, {29, 0, 0}},    {57443, {56, 0, 0}},  // left Shift, Ctrl, Alt
    {57444, {91, E, 0}},    {57447, {54, 0, 0}},    {57448, {29, E, 0}},  // left Super; right Shift, Ctrl
    {57449, {56, E, 0}},    {57450, {92, E, 0}},    {57453, {56, E, 0}},  // right Alt, Super; AltGr
};

// The keys of the US layout that type a character, other than the letters: scan code, the
// character alone and with Shift, and the control character Ctrl gives (0: none), which for
// 2, 6 and minus needs Shift as well.
struct LayoutRow {
  uint16_t scan;
  unsigned char base, shifted, control;
  bool control_needs_shift;
};
constexpr LayoutRow layout[] = {
    {41, '`', '~', 0, false},  {2, '1', '!', 0, false},    {3, '2', '@', 0, true},
    {4, '3', '#', 0, false},   {5, '4', '$', 0, false},    {6, '5', '%', 0, false},
    {7, '6', '^', 30, true},   {8, '7', '&', 0, false},    {9, '8', '*', 0, false},
    {10, '9', '(', 0, false},  {11, '0', ')', 0, false},   {12, '-', '_', 31, true},
    {13, '=', '+', 0, false},  {26, '[', '{', 27, false},  {27, ']', '}', 29, false},
    {43, '\\', '|', 28, false}, {39, ';', ':', 0, false},  {40, '\'', '"', 0, false},
    {51, ',', '<', 0, false},  {52, '.', '>', 0, false},   {53, '/', '?', 0, false},
    {57, ' ', ' ', ' ', false}, {28, 13, 13, 10, false},   {14, 8, 8, 127, false},
    {15, 9, 0, 0, false},      {1, 27, 27, 27, false},
};
// clang-format on

// Scan codes of the US layout for the ASCII characters, shifted ones and control characters
// included (a control character is its letter's key with Ctrl); 0 where no key types it.
// clang-format off
constexpr uint16_t us_scan_codes[128] = {
    3,  30, 48, 46, 32, 18, 33, 34, 14, 15, 28, 37, 38, 28, 49, 24,  // 0-15
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 1,  43, 27, 7,  12,  // 16-31
    57, 2,  40, 4,  5,  6,  8,  40, 10, 11, 9,  13, 51, 12, 52, 53,  // space ! " # $ % & ' ( ) * + , - . /
    11, 2,  3,  4,  5,  6,  7,  8,  9,  10, 39, 39, 51, 13, 52, 53,  // 0-9 : ; < = > ?
    3,  30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // @ A-O
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 7,  12,  // P-Z [ \ ] ^ _
    41, 30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24,  // ` a-o
    25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44, 26, 43, 27, 41, 14,  // p-z { | } ~ DEL
};
// clang-format on

template <size_t N>
const FinalByteRow* find(const FinalByteRow (&rows)[N], unsigned char final_byte,
                         bool (*accepts)(const FinalByteRow&, unsigned, unsigned), unsigned count,
                         unsigned first) {
  for (const FinalByteRow& row : rows) {
    if (row.final_byte == final_byte && accepts(row, count, first)) return &row;
  }
  return nullptr;
}

bool csi_accepts(const FinalByteRow& row, unsigned count, unsigned first) {
  switch (row.params) {
    case Params::none:
      return count == 0;
    case Params::modifiers:
      // With one parameter it is 1, or the modifier itself (modifyCursorKeys 1).
      return count <= 1 || (count == 2 && first == 1);
    case Params::exactly:
      return count == 1 && first == row.value;
  }
  return false;
}

bool ss3_accepts(const FinalByteRow& row, unsigned count, unsigned) {
  return row.params == Params::none ? count == 0 : count <= 2;
}

}  // namespace

const FinalByteRow* find_csi_key(unsigned char final_byte, unsigned count, unsigned first) {
  return find(csi_keys, final_byte, csi_accepts, count, first);
}

const FinalByteRow* find_ss3_key(unsigned char final_byte, unsigned count) {
  return find(ss3_keys, final_byte, ss3_accepts, count, 0);
}

uint16_t us_scan_code(unsigned char byte) {
  return byte < 128 ? us_scan_codes[byte] : 0;
}

SequenceKey sun_key(unsigned n) {
  for (const SunKey& row : sun_keys) {
    if (row.number == n) return row.key;
  }
  return SequenceKey{};
}

SequenceKey numbered_key(unsigned n) {
  return n < sizeof numbered_keys / sizeof numbered_keys[0] ? numbered_keys[n] : SequenceKey{};
}

ReportedKey reported_key(uint32_t code) {
  ReportedKey k;
  if (code == 127) code = 8;  // the Backspace key, whichever byte the terminal gives it
  unsigned char lower = static_cast<unsigned char>(code | 0x20);
  if (code < 128 && lower >= 'a' && lower <= 'z') {
    k.key.scan = us_scan_codes[lower];
    k.base = lower;
    k.shifted = static_cast<unsigned char>(lower - 32);
    k.control = static_cast<unsigned char>(lower & 0x1F);
    k.from_shifted = code == k.shifted;
    return k;
  }
  for (const LayoutRow& row : layout) {
    if (code == row.base || (code == row.shifted && row.shifted != 0)) {
      k.key.scan = row.scan;
      k.base = row.base;
      k.shifted = row.shifted;
      k.control = row.control;
      k.control_needs_shift = row.control_needs_shift;
      k.from_shifted = code != row.base;
      return k;
    }
  }
  for (const PrivateUseKey& row : private_use_keys) {
    if (row.code == code) {
      k.key = row.key;
      k.base = k.shifted = row.key.character;
      return k;
    }
  }
  if (code >= 57344 && code <= 63743) return k;  // private use: no key the console knows
  k.base = k.shifted = k.control = code <= 0xFF ? static_cast<unsigned char>(code) : '?';
  return k;
}

}  // namespace divcheck
