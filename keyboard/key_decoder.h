// Turns the bytes a terminal sends for one key into the key event a PC console reports for it.
// Plain code over bytes: the caller reads the terminal and measures the silences.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "keyboard/key_event.h"

namespace divcheck {

struct DecodeStep {
  enum class Kind : unsigned char {
    more,    ///< the bytes so far begin a key; feed the next one, or finish after silence
    key,     ///< `event` is the key
    no_key,  ///< a whole sequence that stands for no key (a reply, a marker, an unknown one)
  };
  Kind kind = Kind::more;
  KeyEvent event;
  /// Bytes fed that turned out not to belong to this key: they begin the next one.
  unsigned char replay[3] = {};
  unsigned char replay_count = 0;
};

class KeyDecoder {
 public:
  /// `erase` is the terminal's erase character: the byte of the Backspace key.
  constexpr explicit KeyDecoder(unsigned char erase) : backspace_(backspace_for(erase)) {}

  void set_erase(unsigned char erase) { backspace_ = backspace_for(erase); }

  DecodeStep feed(unsigned char byte);

  /// The terminal fell silent: decide with the bytes fed so far.
  DecodeStep finish();

  /// True between keys, when no silence can change anything.
  bool idle() const { return state_ == State::start; }

  /// How long a silence decides the key begun so far: short after escapes alone, longer inside
  /// a sequence, which may arrive split.
  int silence_ms() const { return state_ == State::escape ? 100 : 500; }

 private:
  static constexpr unsigned char backspace_for(unsigned char erase) { return erase == 8 ? 8 : 127; }

  enum class State : unsigned char { start, escape, csi, csi_bracket, ss3, utf8 };

  DecodeStep start(unsigned char byte);
  DecodeStep escape(unsigned char byte);
  DecodeStep sequence(unsigned char byte);
  void parameter_byte(unsigned char byte);
  DecodeStep utf8(unsigned char byte);
  DecodeStep decide_csi(unsigned char final_byte) const;
  DecodeStep decide_ss3(unsigned char final_byte) const;
  DecodeStep reported(uint32_t code, uint32_t alternate, unsigned text, uint32_t mods,
                      bool pressed) const;
  unsigned param(unsigned index, unsigned sub = 0) const;
  DecodeStep character_key(unsigned char character, bool from_keyboard_byte);
  DecodeStep done(DecodeStep step);

  unsigned char backspace_;
  State state_ = State::start;
  bool alt_ = false;  // an escape came before the key
  // The sequence began with an 8-bit introducer (0x9B for CSI, 0x8F for SS3): cut off by
  // silence before anything followed, it was a C1 control with 8-bit Meta, Alt with a C0 one.
  bool eight_bit_ = false;
  bool greater_ = false;  // CSI >, as modifyCursorKeys 3 begins a key
  // A control sequence's parameters, each with up to three sub-parameters (a:b:c), values
  // saturated; `odd_` marks a form no key uses (a private marker, an intermediate byte, too
  // many parameters).
  static constexpr unsigned max_params = 3;
  static constexpr unsigned max_subs = 3;
  uint32_t params_[max_params][max_subs] = {};
  unsigned char subs_[max_params] = {};
  unsigned param_count_ = 0;
  unsigned length_ = 0;
  bool odd_ = false;
  // A multi-byte UTF-8 character.
  unsigned char utf8_[4] = {};
  unsigned utf8_have_ = 0;
  unsigned utf8_need_ = 0;
};

struct DecodedKey {
  bool complete = false;  ///< false: the bytes end inside a key and silence was not assumed
  size_t consumed = 0;
  bool has_key = false;
  KeyEvent event;
};

/// Decodes the first key in `bytes`. With `silence_after`, the terminal is taken to have gone
/// quiet after the last byte, so a key begun there is decided.
DecodedKey decode_key(const unsigned char* bytes, size_t size, bool silence_after,
                      unsigned char erase);

}  // namespace divcheck
