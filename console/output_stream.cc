#include "console/output_stream.h"

#include <cstring>

namespace divcheck {

void OutputStream::open(int fd) {
  fd_ = fd;
  kind_ = platform::classify(fd);
}

void OutputStream::choose_buffer() {
  chosen_ = true;
  capacity_ = kind_ == platform::StreamKind::character_device ? 0 : buffer_size;
}

void OutputStream::write(const char* bytes, std::size_t size) {
  if (bad_ || size == 0) return;
  if (!chosen_) choose_buffer();
  auto next = reinterpret_cast<const unsigned char*>(bytes);
  while (size > 0) {
    if (held_ == capacity_) {
      // Full, or no buffer at all: what is held goes first, then an unbuffered byte goes alone.
      bool ok = held_ == 0 || hand_over(buffer_, held_);
      held_ = 0;
      if (ok && capacity_ == 0) {
        ok = hand_over(next, 1);
        ++next;
        --size;
      }
      if (!ok) {
        bad_ = true;
        return;
      }
      continue;
    }
    std::size_t n = capacity_ - held_ < size ? capacity_ - held_ : size;
    std::memcpy(buffer_ + held_, next, n);
    held_ += n;
    next += n;
    size -= n;
  }
}

void OutputStream::flush() {
  if (bad_ || held_ == 0) return;
  bool ok = hand_over(buffer_, held_);
  held_ = 0;
  if (!ok) bad_ = true;
}

void OutputStream::flush_at_exit() {
  if (held_ > 0) hand_over(buffer_, held_);
  held_ = 0;
}

bool OutputStream::hand_over(const unsigned char* bytes, std::size_t size) {
  if (kind_ == platform::StreamKind::unusable) return false;
  // Each line feed becomes a carriage return and a line feed; at most twice the held bytes.
  static unsigned char translated[2 * buffer_size];
  while (size > 0) {
    std::size_t out = 0;
    while (size > 0 && out + 2 <= sizeof translated) {
      auto line_feed =
          static_cast<const unsigned char*>(std::memchr(bytes, '\n', size));
      std::size_t plain = line_feed ? static_cast<std::size_t>(line_feed - bytes) : size;
      if (plain > sizeof translated - out) plain = sizeof translated - out;
      std::memcpy(translated + out, bytes, plain);
      out += plain;
      bytes += plain;
      size -= plain;
      if (size > 0 && *bytes == '\n' && out + 2 <= sizeof translated) {
        translated[out++] = '\r';
        translated[out++] = '\n';
        ++bytes;
        --size;
      }
    }
    if (!platform::write_all(fd_, translated, out)) return false;
  }
  return true;
}

}  // namespace divcheck
