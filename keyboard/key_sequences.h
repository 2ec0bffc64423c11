// What terminals send for keys, as data: which PC console key each escape sequence, and each
// character code of the extended keyboard reports, stands for. The decoder only looks up.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "keyboard/key_event.h"

namespace divcheck {

/// A key as the console reports it, before the modifiers a sequence adds: scan code (0: no
/// key the console knows), the state bits the sequence itself implies (ENHANCED_KEY, or a
/// modifier), and the character of a keypad key with Num Lock on.
struct SequenceKey {
  uint16_t scan = 0;
  uint32_t state = 0;
  unsigned char character = 0;
};

/// The scan code of the key that types `byte` on the US layout (a control character is its
/// letter's key, with Ctrl); 0 where no key types it.
uint16_t us_scan_code(unsigned char byte);

/// Which parameters a row of a final-byte table accepts.
enum class Params : unsigned char {
  none,       ///< no parameter at all
  modifiers,  ///< none, the modifier parameter alone, or 1 followed by it
  exactly,    ///< one parameter, the row's value
};

struct FinalByteRow {
  unsigned char final_byte;
  Params params;
  unsigned char value;  ///< for Params::exactly
  SequenceKey key;
};

/// The first row for `final_byte` whose parameters match; nullptr if none does. After SS3,
/// the modifier parameter may also stand alone (as older xterms send it).
const FinalByteRow* find_csi_key(unsigned char final_byte, unsigned count, unsigned first);
const FinalByteRow* find_ss3_key(unsigned char final_byte, unsigned count);

/// CSI n ~ (and rxvt's CSI n $, ^ and @): the key numbered n.
SequenceKey numbered_key(unsigned n);

/// CSI n z (Sun function-key mode): the key numbered n.
SequenceKey sun_key(unsigned n);

/// A key of the extended reports (xterm's modified keys, the kitty keyboard protocol) given by
/// a character code or one of kitty's private-use codes.
struct ReportedKey {
  SequenceKey key;
  unsigned char base = 0;            ///< the character of the key alone (0: none)
  unsigned char shifted = 0;         ///< with Shift (0: none)
  unsigned char control = 0;         ///< with Ctrl (0: none)
  bool control_needs_shift = false;  ///< Ctrl gives `control` only together with Shift
  bool from_shifted = false;         ///< the code was the key's shifted character
};

/// The key that a reported code stands for, on the US layout. A code no key of the layout
/// types gets scan code 0 and keeps its character (255 and below; '?' above, as a
/// single-byte code page shows it).
ReportedKey reported_key(uint32_t code);

}  // namespace divcheck
