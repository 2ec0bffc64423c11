// A key press as a console reports it: the fields the key wait looks at.
#pragma once

#include <stdint.h>

namespace divcheck {

// Bits of `control_key_state`.
inline constexpr uint32_t RIGHT_ALT_PRESSED = 0x0001;
inline constexpr uint32_t LEFT_ALT_PRESSED = 0x0002;
inline constexpr uint32_t RIGHT_CTRL_PRESSED = 0x0004;
inline constexpr uint32_t LEFT_CTRL_PRESSED = 0x0008;
inline constexpr uint32_t SHIFT_PRESSED = 0x0010;
/// The key is one of the separate cluster (navigation keys, keypad Enter and slash).
inline constexpr uint32_t ENHANCED_KEY = 0x0100;

struct KeyEvent {
  bool key_down = true;
  unsigned char character = 0;  ///< 0 for a key that gives no character
  uint16_t scan_code = 0;       ///< PC keyboard, US layout
  uint32_t control_key_state = 0;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace divcheck
