/*
 * Turns written bytes into CR LF text and sends them to a descriptor. Bytes go from write through
 * store into the buffer, and hand_over sends them when another byte meets a full buffer, on a
 * flush or at exit. Without a buffer, write translates and sends each byte itself. Until open has
 * run, the kind is unusable and every hand-over fails.
 */
#include "console/output_stream.h"

#include <string.h>

namespace divcheck {

void OutputStream::open(int fd) {
  fd_ = fd;
  kind_ = platform::classify(fd);
}

void OutputStream::choose_buffer() {
  chosen_ = true;
  capacity_ = kind_ == platform::StreamKind::character_device ? 0 : buffer_size;
}

void OutputStream::write(const char* bytes, size_t size) {
  if (bad_ || size == 0) return;
  if (!chosen_) choose_buffer();
  auto next = reinterpret_cast<const unsigned char*>(bytes);
  while (size > 0) {
    // With capacity 0 this holds for every byte. Otherwise 5000 bytes into an empty buffer store
    // 4096, hand those over here and leave 904 held.
    if (held_ == capacity_) {
      // Full, or no buffer at all: what is held goes first, then an unbuffered byte goes alone.
      bool ok = stored_ == 0 || hand_over(buffer_, stored_);
      held_ = stored_ = 0;
      if (ok && capacity_ == 0) {
        static const unsigned char line_end[2] = {'\r', '\n'};
        ok = *next == '\n' ? hand_over(line_end, 2) : hand_over(next, 1);
        ++next;
        --size;
      }
      if (!ok) {
        bad_ = true;
        return;
      }
      continue;
    }
    size_t n = capacity_ - held_ < size ? capacity_ - held_ : size;
    store(next, n);
    held_ += n;
    next += n;
    size -= n;
  }
}

// The caller limits held bytes to 4096, so even all line feeds fill just the 8192 bytes of
// buffer_.
void OutputStream::store(const unsigned char* bytes, size_t size) {
  while (size > 0) {
    auto line_feed = static_cast<const unsigned char*>(memchr(bytes, '\n', size));
    size_t plain = line_feed ? static_cast<size_t>(line_feed - bytes) : size;
    memcpy(buffer_ + stored_, bytes, plain);
    stored_ += plain;
    bytes += plain;
    size -= plain;
    if (line_feed != nullptr) {
      buffer_[stored_++] = '\r';
      buffer_[stored_++] = '\n';
      ++bytes;
      --size;
    }
  }
}

void OutputStream::flush() {
  if (bad_ || stored_ == 0) return;
  bool ok = hand_over(buffer_, stored_);
  held_ = stored_ = 0;
  if (!ok) bad_ = true;
}

void OutputStream::flush_at_exit() {
  // A failed hand-over clears both counts, so a bad stream has nothing left to send here.
  if (stored_ > 0) hand_over(buffer_, stored_);
  held_ = stored_ = 0;
}

bool OutputStream::hand_over(const unsigned char* bytes, size_t size) {
  return kind_ != platform::StreamKind::unusable && platform::write_all(fd_, bytes, size);
}

}  // namespace divcheck
