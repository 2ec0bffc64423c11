// Standard input as the program reads it: the byte source, the input state, and the output
// stream that is flushed before input is taken.
#pragma once

#include <stdint.h>

#include "console/input_source.h"
#include "console/output_stream.h"

namespace divcheck {

enum InputState : unsigned {
  goodbit = 0,
  eofbit = 1,   ///< a read met the end of the input while scanning a number
  failbit = 2,  ///< a read stored nothing
  badbit = 4,   ///< the reading machinery itself failed
};

class InputStream {
 public:
  constexpr InputStream() = default;

  void open(int fd, OutputStream* tie, InputSource::Reader reader = platform::read_some) {
    source_.open(fd, reader);
    tie_ = tie;
  }
  void open(int fd, platform::StreamKind kind, OutputStream* tie, InputSource::Reader reader) {
    source_.open(fd, kind, reader);
    tie_ = tie;
  }

  /// The flags set so far; they are only ever added to.
  unsigned state() const { return state_; }

  /// What the source has delivered and no read has taken yet.
  const InputSource& source() const { return source_; }
  InputSource& source() { return source_; }

 private:
  friend void read_int(InputStream& in, int32_t& target);

  InputSource source_;
  OutputStream* tie_ = nullptr;
  unsigned state_ = goodbit;
};

}  // namespace divcheck
