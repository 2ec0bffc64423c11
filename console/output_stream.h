// A byte stream to one descriptor: a 4096-byte buffer, or none on a character device, one sticky
// bad state, and every line feed handed over as a carriage return and a line feed.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

namespace divcheck {

class OutputStream {
 public:
  static constexpr size_t buffer_size = 4096;

  constexpr OutputStream() = default;

  /// Classifies the descriptor; the buffer is chosen later, at the first byte.
  void open(int fd);

  /// Writes `size` bytes in order; at the first that fails the stream turns bad and the rest are
  /// dropped. Does nothing on a bad stream.
  void write(const char* bytes, size_t size);

  /// Hands all held bytes over. On failure they are dropped all the same and the stream is bad.
  void flush();

  /// The process exit's hand-over: whatever is held goes out, failures are ignored.
  void flush_at_exit();

  bool bad() const { return bad_; }

  /// The kind of descriptor, as classified when the stream was opened.
  platform::StreamKind kind() const { return kind_; }

 private:
  void choose_buffer();
  void store(const unsigned char* bytes, size_t size);
  bool hand_over(const unsigned char* bytes, size_t size);

  int fd_ = 0;  // meaningless while the kind is unusable
  platform::StreamKind kind_ = platform::StreamKind::unusable;
  bool bad_ = false;
  bool chosen_ = false;
  size_t capacity_ = 0;  // 0: every byte goes out the moment it is written
  size_t held_ = 0;      // bytes written since the last hand-over, as written
  size_t stored_ = 0;    // the same bytes as they will go out, line feeds as CR LF
  // Held bytes are stored already translated, so a hand-over is a single plain write; the
  // 4096 counts them as they were written.
  unsigned char buffer_[2 * buffer_size] = {};
};

}  // namespace divcheck
