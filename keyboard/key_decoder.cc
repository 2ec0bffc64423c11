#include "keyboard/key_decoder.h"

#include "keyboard/key_sequences.h"

namespace divcheck {

namespace {

constexpr unsigned char escape_byte = 27;
constexpr unsigned char csi_byte = 0x9B;
constexpr unsigned char ss3_byte = 0x8F;
constexpr uint32_t alt = LEFT_ALT_PRESSED;
constexpr uint32_t ctrl = LEFT_CTRL_PRESSED;
constexpr uint32_t shift = SHIFT_PRESSED;
// Values past the last code point only need to stay past it.
constexpr uint32_t saturated = 0x110000;

// The modifier parameter m of xterm and kitty: m - 1 has Shift 1, Alt 2, Ctrl 4. Super, Hyper,
// Meta and the locks (8 and up) change nothing a console reports.
uint32_t modifier_state(uint32_t m) {
  if (m <= 1) return 0;
  uint32_t bits = m - 1;
  return ((bits & 1) ? shift : 0) | ((bits & 2) ? alt : 0) | ((bits & 4) ? ctrl : 0);
}

DecodeStep key(KeyEvent event) {
  DecodeStep step;
  step.kind = DecodeStep::Kind::key;
  step.event = event;
  return step;
}

DecodeStep key(uint16_t scan, uint32_t state) {
  return key(KeyEvent{true, 0, scan, state});
}

DecodeStep no_key() {
  DecodeStep step;
  step.kind = DecodeStep::Kind::no_key;
  return step;
}

DecodeStep with_replay(DecodeStep step, const unsigned char* bytes, unsigned count) {
  for (unsigned i = 0; i < count; ++i) step.replay[step.replay_count++] = bytes[i];
  return step;
}

// A key from the tables, with the modifiers of the sequence. A keypad character does not
// survive Ctrl or Alt: the code tables decide then.
DecodeStep sequence_key(const SequenceKey& k, uint32_t mods, bool pressed) {
  if (k.scan == 0 && k.character == 0) return no_key();
  uint32_t state = k.state | mods;
  unsigned char character = (state & (alt | ctrl)) ? 0 : k.character;
  return key(KeyEvent{pressed, character, k.scan, state});
}

// The character the console gives for a reported key with these modifiers: with Alt none (for
// a key of the layout), with Ctrl its control character, with Shift its shifted one.
unsigned char console_character(const ReportedKey& k, uint32_t state) {
  if (state & alt) return k.key.scan != 0 ? 0 : k.base;
  if (state & ctrl) return k.control_needs_shift && !(state & shift) ? 0 : k.control;
  return (state & shift) ? k.shifted : k.base;
}

}  // namespace

DecodeStep KeyDecoder::done(DecodeStep step) {
  if (step.kind == DecodeStep::Kind::key && alt_) {
    step.event.control_key_state |= alt;
    if (step.event.scan_code != 0) step.event.character = 0;
  }
  state_ = State::start;
  alt_ = false;
  return step;
}

DecodeStep KeyDecoder::feed(unsigned char byte) {
  switch (state_) {
    case State::start:
      return start(byte);
    case State::escape:
      return escape(byte);
    case State::csi:
    case State::csi_bracket:
    case State::ss3:
      return sequence(byte);
    case State::utf8:
      return utf8(byte);
  }
  return DecodeStep{};
}

DecodeStep KeyDecoder::start(unsigned char byte) {
  if (byte == escape_byte) {
    state_ = State::escape;
    return DecodeStep{};
  }
  if (byte == csi_byte || byte == ss3_byte) {
    // The 8-bit forms of ESC [ and ESC O (xterm's eightBitControl, xterm-8bit, vt220-8bit). In
    // UTF-8 these bytes cannot begin a character, so nothing else is lost.
    state_ = State::escape;
    DecodeStep step = escape(byte == csi_byte ? '[' : 'O');
    eight_bit_ = true;
    return step;
  }
  if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::utf8;
    utf8_[0] = byte;
    utf8_have_ = 1;
    utf8_need_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    return DecodeStep{};
  }
  return character_key(byte, true);
}

DecodeStep KeyDecoder::escape(unsigned char byte) {
  if (byte == escape_byte) {
    alt_ = true;  // escape, escape: Alt with whatever the second one begins
    return DecodeStep{};
  }
  if (byte == '[' || byte == 'O') {
    state_ = byte == '[' ? State::csi : State::ss3;
    for (unsigned i = 0; i < max_params; ++i) {
      for (unsigned j = 0; j < max_subs; ++j) params_[i][j] = 0;
      subs_[i] = 0;
    }
    param_count_ = 0;
    length_ = 0;
    odd_ = false;
    eight_bit_ = false;
    greater_ = false;
    return DecodeStep{};
  }
  alt_ = true;
  state_ = State::start;
  return start(byte);
}

DecodeStep KeyDecoder::sequence(unsigned char byte) {
  ++length_;
  if (state_ == State::csi_bracket) {
    // The Linux console's F1 to F5: CSI [ A to CSI [ E.
    if (byte < 0x40 || byte > 0x7E) return done(with_replay(no_key(), &byte, 1));
    return done(byte >= 'A' && byte <= 'E' ? key(static_cast<uint16_t>(59 + byte - 'A'), 0)
                                           : no_key());
  }
  if (byte >= 0x30 && byte <= 0x3F) {
    parameter_byte(byte);
    return DecodeStep{};
  }
  if (byte >= 0x20 && byte <= 0x2F) {
    // rxvt ends Shift forms with $; any other intermediate belongs to a sequence we ignore.
    if (byte == '$' && state_ == State::csi && !odd_) return done(decide_csi(byte));
    odd_ = true;
    return DecodeStep{};
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    if (state_ == State::csi && byte == '[' && length_ == 1) {
      state_ = State::csi_bracket;
      return DecodeStep{};
    }
    return done(state_ == State::csi ? decide_csi(byte) : decide_ss3(byte));
  }
  // Not part of any sequence: the sequence so far stands for nothing, and the byte begins anew.
  return done(with_replay(no_key(), &byte, 1));
}

void KeyDecoder::parameter_byte(unsigned char byte) {
  if (byte == '>' && state_ == State::csi && length_ == 1) {
    greater_ = true;  // a key only with "1;" and a modifier after it, else a reply
    return;
  }
  if (byte >= 0x3C) {  // < = > ? mark replies and private forms
    odd_ = true;
    return;
  }
  if (param_count_ == 0) {
    param_count_ = 1;
    subs_[0] = 1;
  }
  unsigned p = param_count_ - 1;
  if (byte == ';') {
    if (param_count_ == max_params) {
      odd_ = true;
    } else {
      subs_[param_count_++] = 1;
    }
  } else if (byte == ':') {
    // Only the first sub-parameters matter; any beyond them are read and dropped.
    if (subs_[p] <= max_subs) ++subs_[p];
  } else if (subs_[p] <= max_subs) {
    uint32_t& v = params_[p][subs_[p] - 1];
    v = v >= saturated ? v : v * 10 + (byte - '0');
  }
}

unsigned KeyDecoder::param(unsigned index, unsigned sub) const {
  if (index >= param_count_ || sub >= subs_[index] || sub >= max_subs) return 0;
  return params_[index][sub];
}

DecodeStep KeyDecoder::decide_csi(unsigned char final_byte) const {
  if (odd_) return no_key();
  if (greater_) {
    // modifyCursorKeys 3: CSI > 1 ; m and a final byte of the cursor keys' rows.
    const FinalByteRow* row = find_csi_key(final_byte, param_count_, param(0));
    if (row == nullptr || row->params != Params::modifiers || param_count_ != 2) return no_key();
    return sequence_key(row->key, modifier_state(param(1)), true);
  }
  // The modifiers, and kitty's event type after them: 3 is a release.
  uint32_t mods = modifier_state(param(1));
  bool pressed = param(1, 1) != 3;
  if (final_byte == 'u') return reported(param(0), param(0, 1), param(2), mods, pressed);
  if (final_byte == '~' && param(0) == 27) {
    // xterm's modified keys: CSI 27 ; m ; code ~
    return param_count_ == 3 ? reported(param(2), 0, 0, mods, pressed) : no_key();
  }
  if (final_byte == '~')
    return param_count_ <= 2 ? sequence_key(numbered_key(param(0)), mods, pressed) : no_key();
  if (final_byte == 'z')
    return param_count_ <= 2 ? sequence_key(sun_key(param(0)), mods, true) : no_key();
  if (final_byte == '$' || final_byte == '^' || final_byte == '@') {
    // rxvt: the key's number with Shift, Ctrl, or both.
    if (param_count_ != 1) return no_key();
    uint32_t implied = final_byte == '$' ? shift : final_byte == '^' ? ctrl : ctrl | shift;
    return sequence_key(numbered_key(param(0)), implied, true);
  }
  const FinalByteRow* row = find_csi_key(final_byte, param_count_, param(0));
  if (row == nullptr) return no_key();
  // Rows that take no modifier parameter match only sequences without one. A parameter alone
  // is the modifier (modifyCursorKeys 1), or 1.
  if (row->params == Params::modifiers && param_count_ == 1) mods = modifier_state(param(0));
  return sequence_key(row->key, mods, pressed);
}

DecodeStep KeyDecoder::decide_ss3(unsigned char final_byte) const {
  if (odd_) return no_key();
  const FinalByteRow* row = find_ss3_key(final_byte, param_count_);
  if (row == nullptr) return no_key();
  // Old xterms put the modifier straight after SS3, newer ones after "1;".
  uint32_t mods = param_count_ == 0 ? 0 : modifier_state(param(param_count_ - 1));
  return sequence_key(row->key, mods, true);
}

// A key reported by its character code (xterm's modified keys, CSI u) or a kitty code, with
// the shifted alternate and the text kitty may add.
DecodeStep KeyDecoder::reported(uint32_t code, uint32_t alternate, unsigned text, uint32_t mods,
                                bool pressed) const {
  if ((mods & shift) && alternate != 0) code = alternate;
  ReportedKey k = reported_key(code);
  if (k.key.scan == 0 && k.base == 0) return no_key();
  uint32_t state = mods | k.key.state | (k.from_shifted ? shift : 0);
  unsigned char character = console_character(k, state);
  // The text the key typed, where the terminal says it (Caps Lock shows there).
  if (text != 0 && !(state & (alt | ctrl)))
    character = text <= 0xFF ? static_cast<unsigned char>(text) : '?';
  return key(KeyEvent{pressed, character, k.key.scan, state});
}

DecodeStep KeyDecoder::utf8(unsigned char byte) {
  unsigned char low = 0x80, high = 0xBF;
  if (utf8_have_ == 1) {
    // The second byte rules out overlong forms, surrogates and values past U+10FFFF.
    switch (utf8_[0]) {
      case 0xE0:
        low = 0xA0;
        break;
      case 0xED:
        high = 0x9F;
        break;
      case 0xF0:
        low = 0x90;
        break;
      case 0xF4:
        high = 0x8F;
        break;
      default:
        break;
    }
  }
  if (byte < low || byte > high) {
    // The lead byte was no start of UTF-8 after all: it is its own character.
    DecodeStep step = character_key(utf8_[0], false);
    step = with_replay(step, utf8_ + 1, utf8_have_ - 1);
    return with_replay(step, &byte, 1);
  }
  utf8_[utf8_have_++] = byte;
  if (utf8_have_ < utf8_need_) return DecodeStep{};
  uint32_t code = utf8_[0] & (0xFFu >> (utf8_need_ + 1));
  for (unsigned i = 1; i < utf8_need_; ++i) code = code << 6 | (utf8_[i] & 0x3Fu);
  if (code >= 0x80 && code <= 0x9F) {
    // No layout types a C1 control: it is xterm's 8-bit Meta on a C0 one (Ctrl+Alt+a arrives
    // as U+0081), so Alt with that control character.
    alt_ = true;
    return character_key(static_cast<unsigned char>(code - 0x80), true);
  }
  // A character the single-byte code page cannot hold arrives as a question mark.
  return character_key(code <= 0xFF ? static_cast<unsigned char>(code) : '?', false);
}

DecodeStep KeyDecoder::character_key(unsigned char character, bool from_keyboard_byte) {
  uint16_t scan = 0;
  uint32_t state = 0;
  if (from_keyboard_byte && character < 128) {
    scan = us_scan_code(character);
    if (character == 8 || character == 127) {
      character = character == backspace_ ? 8 : 127;
    } else if (character == 0) {
      state = ctrl;  // Ctrl+2 or Ctrl+Space: a key without a character
    }
  }
  if (alt_ && scan != 0) {
    // With Alt a key on the layout gives no character; the code tables decide by its scan code.
    character = 0;
    state |= alt;
  }
  DecodeStep step;
  step.kind = DecodeStep::Kind::key;
  step.event = KeyEvent{true, character, scan, state};
  alt_ = false;
  return done(step);
}

DecodeStep KeyDecoder::finish() {
  switch (state_) {
    case State::start:
      return DecodeStep{};
    case State::escape:
      if (!alt_) return character_key(escape_byte, true);
      return done(key(1, 0));  // escape, escape, silence: Alt+Esc
    case State::csi:
    case State::csi_bracket:
    case State::ss3:
      if (eight_bit_ && length_ == 0) {
        // 8-bit Meta on a C0 control: 0x9B is Alt+Esc, 0x8F Alt+Ctrl+O, as their UTF-8 forms are.
        alt_ = true;
        return character_key(state_ == State::ss3 ? 0x0F : escape_byte, true);
      }
      alt_ = true;  // cut off: the introducer with Alt
      return done(key(state_ == State::ss3 ? 24 : 26, 0));
    case State::utf8: {
      DecodeStep step = character_key(utf8_[0], false);
      return with_replay(step, utf8_ + 1, utf8_have_ - 1);
    }
  }
  return DecodeStep{};
}

DecodedKey decode_key(const unsigned char* bytes, size_t size, bool silence_after,
                      unsigned char erase) {
  KeyDecoder decoder(erase);
  DecodedKey result;
  DecodeStep step;
  size_t fed = 0;
  while (fed < size && step.kind == DecodeStep::Kind::more) step = decoder.feed(bytes[fed++]);
  if (step.kind == DecodeStep::Kind::more) {
    if (!silence_after || fed == 0) return result;
    step = decoder.finish();
  }
  result.complete = true;
  result.consumed = fed - step.replay_count;
  result.has_key = step.kind == DecodeStep::Kind::key;
  result.event = step.event;
  return result;
}

}  // namespace divcheck
