#include "app/key_decoder.h"

namespace divcheck {

namespace {

constexpr unsigned char escape_byte = 27;
constexpr std::uint32_t alt = LEFT_ALT_PRESSED;
constexpr std::uint32_t ctrl = LEFT_CTRL_PRESSED;
constexpr std::uint32_t shift = SHIFT_PRESSED;

// Scan codes of the US layout for the ASCII characters, shifted ones and control characters
// included (a control character is its letter's key with Ctrl); 0 where no key types it.
// clang-format off
constexpr std::uint16_t us_scan_codes[128] = {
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

std::uint32_t modifier_state(unsigned m) {
  if (m <= 1) return 0;
  unsigned bits = m - 1;
  return ((bits & 1) ? shift : 0) | ((bits & 2) ? alt : 0) | ((bits & 4) ? ctrl : 0);
}

DecodeStep key(std::uint16_t scan_code, std::uint32_t state) {
  DecodeStep step;
  step.kind = DecodeStep::Kind::key;
  step.event = KeyEvent{true, 0, scan_code, state};
  return step;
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

constexpr std::uint16_t arrow_scan(unsigned char letter) {
  // A up, B down, C right, D left, in either case.
  switch (letter | 0x20) {
    case 'a':
      return 72;
    case 'b':
      return 80;
    case 'c':
      return 77;
    default:
      return 75;
  }
}

// The keys of CSI n ~ and its rxvt forms: scan code, whether of the separate cluster, and
// whether Shift is part of the code itself. Scan 0: no key.
struct TildeKey {
  std::uint16_t scan;
  bool enhanced;
  bool shifted;
};

TildeKey tilde_key(unsigned n) {
  auto scan = [](unsigned code) { return static_cast<std::uint16_t>(code); };
  // Home, Insert, Delete, End, Page Up, Page Down; 7 and 8 are rxvt's Home and End.
  constexpr std::uint16_t cluster[] = {0, 71, 82, 83, 79, 73, 81, 71, 79};
  if (n >= 1 && n <= 8) return {cluster[n], true, false};
  if (n >= 11 && n <= 15) return {scan(48 + n), false, false};  // F1-F5
  if (n >= 17 && n <= 21) return {scan(47 + n), false, false};  // F6-F10
  if (n == 23 || n == 24) return {scan(64 + n), false, false};  // F11, F12
  // The console's and rxvt's Shift+F3 to Shift+F10, 25 to 34 but for 27 and 30.
  constexpr std::uint16_t shifted[] = {61, 62, 0, 63, 64, 0, 65, 66, 67, 68};
  if (n >= 25 && n <= 34 && shifted[n - 25] != 0) return {shifted[n - 25], false, true};
  return {0, false, false};
}

}  // namespace

DecodeStep KeyDecoder::done(DecodeStep step) {
  if (step.kind == DecodeStep::Kind::key && alt_) step.event.control_key_state |= alt;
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
    params_[0] = params_[1] = params_[2] = 0;
    param_count_ = 0;
    length_ = 0;
    odd_ = false;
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
    return done(byte >= 'A' && byte <= 'E' ? key(static_cast<std::uint16_t>(59 + byte - 'A'), 0)
                                           : no_key());
  }
  if (byte >= '0' && byte <= '9') {
    if (param_count_ == 0) param_count_ = 1;
    unsigned& p = params_[param_count_ - 1];
    p = p >= 10000 ? p : p * 10 + (byte - '0');
    return DecodeStep{};
  }
  if (byte == ';') {
    if (param_count_ == 0) param_count_ = 1;
    if (param_count_ < 3) {
      ++param_count_;
    } else {
      odd_ = true;
    }
    return DecodeStep{};
  }
  if (byte >= 0x3A && byte <= 0x3F) {  // : < = > ? mark replies and forms no key uses
    odd_ = true;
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

DecodeStep KeyDecoder::decide_csi(unsigned char final_byte) {
  if (odd_) return no_key();
  unsigned first = params_[0];
  std::uint32_t mods = param_count_ >= 2 ? modifier_state(params_[1]) : 0;
  bool plain_first = param_count_ <= 1 ? first <= 1 : first == 1;
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
      if (!plain_first) return no_key();
      return key(arrow_scan(final_byte), ENHANCED_KEY | mods);
    case 'H':
      return plain_first ? key(71, ENHANCED_KEY | mods) : no_key();
    case 'F':
      return plain_first ? key(79, ENHANCED_KEY | mods) : no_key();
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return plain_first ? key(static_cast<std::uint16_t>(59 + final_byte - 'P'), mods) : no_key();
    case 'Z':
      return plain_first ? key(15, shift | mods) : no_key();
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift arrows
      return param_count_ == 0 ? key(arrow_scan(final_byte), ENHANCED_KEY | shift) : no_key();
    case '~':
    case '$':
    case '^':
    case '@':
      break;
    default:
      return no_key();
  }
  if (final_byte == '~' && first == 27) {
    // xterm's modified keys: CSI 27 ; m ; code ~, of which only Tab has no character.
    return param_count_ == 3 && params_[2] == 9 ? key(15, modifier_state(params_[1])) : no_key();
  }
  if (param_count_ > 2) return no_key();
  TildeKey k = tilde_key(first);
  if (k.scan == 0) return no_key();
  std::uint32_t state = final_byte == '$'   ? shift
                        : final_byte == '^' ? ctrl
                        : final_byte == '@' ? ctrl | shift
                                            : mods;
  if (final_byte != '~' && param_count_ > 1) return no_key();
  if (k.shifted) state |= shift;
  if (k.enhanced) state |= ENHANCED_KEY;
  return key(k.scan, state);
}

DecodeStep KeyDecoder::decide_ss3(unsigned char final_byte) {
  if (odd_ || param_count_ > 2) return no_key();
  // Old xterms put the modifier straight after SS3, newer ones after "1;".
  std::uint32_t mods = param_count_ == 0 ? 0 : modifier_state(params_[param_count_ - 1]);
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
      return key(arrow_scan(final_byte), ENHANCED_KEY | mods);
    case 'H':
      return key(71, ENHANCED_KEY | mods);
    case 'F':
      return key(79, ENHANCED_KEY | mods);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return key(static_cast<std::uint16_t>(59 + final_byte - 'P'), mods);
    case 'M':  // keypad Enter
      return key(28, ENHANCED_KEY | mods);
    case 'o':  // keypad slash
      return key(53, ENHANCED_KEY | mods);
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Ctrl arrows
      return param_count_ == 0 ? key(arrow_scan(final_byte), ENHANCED_KEY | ctrl) : no_key();
    default:
      return no_key();
  }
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
  std::uint32_t code = utf8_[0] & (0xFFu >> (utf8_need_ + 1));
  for (unsigned i = 1; i < utf8_need_; ++i) code = code << 6 | (utf8_[i] & 0x3Fu);
  // A character the single-byte code page cannot hold arrives as a question mark.
  return character_key(code <= 0xFF ? static_cast<unsigned char>(code) : '?', false);
}

DecodeStep KeyDecoder::character_key(unsigned char character, bool from_keyboard_byte) {
  std::uint16_t scan = 0;
  std::uint32_t state = 0;
  if (from_keyboard_byte && character < 128) {
    scan = us_scan_codes[character];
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
      alt_ = true;  // cut off: the introducer with Alt
      return done(key(26, 0));
    case State::ss3:
      alt_ = true;
      return done(key(24, 0));
    case State::utf8: {
      DecodeStep step = character_key(utf8_[0], false);
      return with_replay(step, utf8_ + 1, utf8_have_ - 1);
    }
  }
  return DecodeStep{};
}

DecodedKey decode_key(const unsigned char* bytes, std::size_t size, bool silence_after,
                      unsigned char erase) {
  KeyDecoder decoder(erase);
  DecodedKey result;
  DecodeStep step;
  std::size_t fed = 0;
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
