#include "terminal_modes.h"

namespace divcheck::testing {

namespace {

// What a key gives on the console, by its kind: F1 to F10 give 0 in every state, F11 and F12
// 224; the separate cluster gives 224, or 0 with Alt; keypad Enter 13, 10 with Ctrl, 0 with Alt.
enum class Kind { f1_to_f10, f11_f12, cluster, keypad_enter, shift_tab };

struct Key {
  const char* name;
  Kind kind;
  const char* form;  // the sequence's parameters and final byte, or final byte alone
};

// The modifier parameter m: m - 1 has Shift 1, Alt 2, Ctrl 4.
std::string modifier_name(int m) {
  int bits = m - 1;
  std::string name;
  if (bits & 4) name += "Ctrl+";
  if (bits & 2) name += "Alt+";
  if (bits & 1) name += "Shift+";
  return name;
}

int code_of(Kind kind, int m) {
  bool alt = ((m - 1) & 2) != 0;
  bool ctrl = ((m - 1) & 4) != 0;
  switch (kind) {
    case Kind::f1_to_f10:
    case Kind::shift_tab:
      return 0;
    case Kind::f11_f12:
      return 224;
    case Kind::cluster:
      return alt ? 0 : 224;
    case Kind::keypad_enter:
      return alt ? 0 : ctrl ? 10 : 13;
  }
  return -1;
}

void add(std::vector<ModeKey>& keys, const std::string& mode, const Key& k, int m,
         const std::string& bytes) {
  keys.push_back({mode + ": " + modifier_name(m) + k.name, bytes, code_of(k.kind, m)});
}

std::vector<ModeKey> make() {
  std::vector<ModeKey> keys;
  const std::string csi = "\x1b[";
  // PuTTY's and pterm's VT100+ mode: SS3 and a letter, no modifiers.
  const Key vt100_plus[] = {
      {"F5", Kind::f1_to_f10, "T"}, {"F6", Kind::f1_to_f10, "U"}, {"F7", Kind::f1_to_f10, "V"},
      {"F8", Kind::f1_to_f10, "W"}, {"F9", Kind::f1_to_f10, "X"}, {"F10", Kind::f1_to_f10, "Y"},
      {"F11", Kind::f11_f12, "Z"},  {"F12", Kind::f11_f12, "["},
  };
  for (const Key& k : vt100_plus) add(keys, "VT100+", k, 1, std::string("\x1bO") + k.form);
  // Sun function-key mode: CSI n z, and CSI n ; m z with modifiers.
  const Key sun[] = {
      {"F1", Kind::f1_to_f10, "224"},        {"F2", Kind::f1_to_f10, "225"},
      {"F3", Kind::f1_to_f10, "226"},        {"F4", Kind::f1_to_f10, "227"},
      {"F5", Kind::f1_to_f10, "228"},        {"F6", Kind::f1_to_f10, "229"},
      {"F7", Kind::f1_to_f10, "230"},        {"F8", Kind::f1_to_f10, "231"},
      {"F9", Kind::f1_to_f10, "232"},        {"F10", Kind::f1_to_f10, "233"},
      {"F11 (Sun)", Kind::f11_f12, "234"},   {"F12 (Sun)", Kind::f11_f12, "235"},
      {"F11 (xterm)", Kind::f11_f12, "192"}, {"F12 (xterm)", Kind::f11_f12, "193"},
      {"Insert", Kind::cluster, "2"},        {"Insert (Sun)", Kind::cluster, "247"},
      {"Delete", Kind::cluster, "3"},        {"Home", Kind::cluster, "214"},
      {"End", Kind::cluster, "220"},         {"Page Up", Kind::cluster, "216"},
      {"Page Down", Kind::cluster, "222"},   {"Up", Kind::cluster, "215"},
      {"Left", Kind::cluster, "217"},        {"Right", Kind::cluster, "219"},
      {"Down", Kind::cluster, "221"},
  };
  for (const Key& k : sun) {
    add(keys, "Sun mode", k, 1, csi + k.form + "z");
    for (int m = 2; m <= 8; ++m)
      add(keys, "Sun mode", k, m, csi + k.form + ";" + std::to_string(m) + "z");
  }
  // 8-bit controls: the 7-bit forms with 0x9B for ESC [ and 0x8F for ESC O, modifiers as there.
  const std::string csi8 = "\x9b", ss38 = "\x8f";
  const Key letters[] = {
      {"Up", Kind::cluster, "A"},   {"Down", Kind::cluster, "B"}, {"Right", Kind::cluster, "C"},
      {"Left", Kind::cluster, "D"}, {"Home", Kind::cluster, "H"}, {"End", Kind::cluster, "F"},
  };
  const Key numbered[] = {
      {"Insert", Kind::cluster, "2"},  {"Delete", Kind::cluster, "3"},
      {"Page Up", Kind::cluster, "5"}, {"Page Down", Kind::cluster, "6"},
      {"F5", Kind::f1_to_f10, "15"},   {"F6", Kind::f1_to_f10, "17"},
      {"F7", Kind::f1_to_f10, "18"},   {"F8", Kind::f1_to_f10, "19"},
      {"F9", Kind::f1_to_f10, "20"},   {"F10", Kind::f1_to_f10, "21"},
      {"F11", Kind::f11_f12, "23"},    {"F12", Kind::f11_f12, "24"},
  };
  const Key ss3_letters[] = {
      {"F1", Kind::f1_to_f10, "P"},
      {"F2", Kind::f1_to_f10, "Q"},
      {"F3", Kind::f1_to_f10, "R"},
      {"F4", Kind::f1_to_f10, "S"},
      {"keypad Enter", Kind::keypad_enter, "M"},
  };
  for (const Key& k : letters) {
    add(keys, "8-bit CSI", k, 1, csi8 + k.form);
    add(keys, "8-bit SS3", k, 1, ss38 + k.form);
    for (int m = 2; m <= 8; ++m)
      add(keys, "8-bit CSI", k, m, csi8 + "1;" + std::to_string(m) + k.form);
  }
  for (const Key& k : numbered) {
    add(keys, "8-bit CSI", k, 1, csi8 + k.form + "~");
    for (int m = 2; m <= 8; ++m)
      add(keys, "8-bit CSI", k, m, csi8 + k.form + ";" + std::to_string(m) + "~");
  }
  // With modifiers xterm sends F1 to F4 after CSI, the keypad after SS3.
  for (const Key& k : ss3_letters) {
    add(keys, "8-bit SS3", k, 1, ss38 + k.form);
    bool keypad = k.kind == Kind::keypad_enter;
    for (int m = 2; m <= 8; ++m)
      add(keys, keypad ? "8-bit SS3" : "8-bit CSI", k, m,
          (keypad ? ss38 : csi8) + "1;" + std::to_string(m) + k.form);
  }
  add(keys, "8-bit CSI", {"Shift+Tab", Kind::shift_tab, "Z"}, 1, csi8 + "Z");
  // xterm's modifyCursorKeys 1 (the modifier alone) and 3 (after "> 1;").
  for (const Key& k : letters) {
    for (int m = 2; m <= 8; ++m) {
      add(keys, "modifyCursorKeys 1", k, m, csi + std::to_string(m) + k.form);
      add(keys, "modifyCursorKeys 3", k, m, csi + ">1;" + std::to_string(m) + k.form);
    }
  }
  // FreeBSD's syscons (cons25), xtermc's End: no modifiers. F5 to F7 (CSI Q to S) are read as
  // xterm's F2 to F4, with the same code.
  const Key syscons[] = {
      {"F2", Kind::f1_to_f10, "N"},         {"F5", Kind::f1_to_f10, "Q"},
      {"F6", Kind::f1_to_f10, "R"},         {"F7", Kind::f1_to_f10, "S"},
      {"F8", Kind::f1_to_f10, "T"},         {"F9", Kind::f1_to_f10, "U"},
      {"F10", Kind::f1_to_f10, "V"},        {"F11", Kind::f11_f12, "W"},
      {"F12", Kind::f11_f12, "X"},          {"Page Down", Kind::cluster, "G"},
      {"Home", Kind::cluster, "H"},         {"End", Kind::cluster, "F"},
      {"End (xtermc)", Kind::cluster, "Y"},
  };
  for (const Key& k : syscons) add(keys, "syscons", k, 1, csi + k.form);
  return keys;
}

}  // namespace

const std::vector<ModeKey>& terminal_mode_keys() {
  static const std::vector<ModeKey> keys = make();
  return keys;
}

}  // namespace divcheck::testing
