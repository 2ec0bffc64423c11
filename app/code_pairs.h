// The two-byte codes of keys without a character, of which the key wait delivers the lead code.
#pragma once

#include <stdint.h>

#include "keyboard/key_event.h"

namespace divcheck {

struct code_pair {
  unsigned char lead;
  unsigned char second;
};

/// Plain, Shift, Ctrl and Alt, in this order.
inline constexpr int key_states = 4;

struct enhanced_key_row {
  uint16_t scan_code;
  code_pair pairs[key_states];
};

struct scan_code_row {
  code_pair pairs[key_states];
};

extern const enhanced_key_row enhanced_key_pairs[12];
/// One row for each scan code from 0 to 88, for keys without `ENHANCED_KEY`. A pair whose lead
/// code is neither 0 nor 224, or whose second code is 0, stands for no pair.
extern const scan_code_row scan_code_pairs[89];

/// The pair for a key press without a character, or nullptr when the key has none.
const code_pair* find_code_pair(const KeyEvent& event);

}  // namespace divcheck
