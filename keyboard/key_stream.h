// The terminal's bytes as a stream of key events, one at a time: the decoder, the bytes it hands
// back for the next key, and the silences that decide a key begun. Plain code over bytes: the
// caller reads the terminal and reports the silences.
#pragma once

#include "keyboard/key_decoder.h"
#include "keyboard/key_event.h"

namespace divcheck {

class KeyStream {
 public:
  /// `erase` is the terminal's erase character: the byte of the Backspace key.
  constexpr explicit KeyStream(unsigned char erase) : decoder_(erase) {}

  void set_erase(unsigned char erase) { decoder_.set_erase(erase); }

  /// The next key event from the bytes fed so far, if they hold a whole one. Sequences that
  /// stand for no key are passed over. False: feed a byte, or report a silence.
  bool next(KeyEvent* event);

  /// Only after `next` has returned false: bytes are taken one at a time, as they are needed.
  void feed(unsigned char byte);

  /// The terminal stayed silent for `silence_ms()`: the key begun so far is decided.
  void silence();

  /// How long to wait for the next byte before reporting a silence; -1 for as long as it takes
  /// (between keys, when no silence can change anything).
  int silence_ms() const { return decoder_.idle() ? -1 : decoder_.silence_ms(); }

 private:
  // Takes a step's event and the bytes it hands back; true when the step was a key.
  bool take(const DecodeStep& step, KeyEvent* event);

  KeyDecoder decoder_;
  // Bytes fed and not yet decoded: those handed back first, then a byte fed. A byte is fed only
  // when none waits, and the decoder hands back at most the two continuation bytes of a UTF-8
  // character it holds and the byte that broke it, so no more than three ever wait here.
  unsigned char pending_[4] = {};
  unsigned pending_count_ = 0;
  bool silent_ = false;
};

}  // namespace divcheck
