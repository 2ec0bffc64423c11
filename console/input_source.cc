#include "console/input_source.h"

#include <cstring>


namespace divcheck {

void InputSource::open(int fd, Reader reader) { open(fd, platform::classify(fd), reader); }

void InputSource::open(int fd, platform::StreamKind kind, Reader reader) {
  fd_ = fd;
  kind_ = kind;
  reader_ = reader;
}

InputSource::Refill InputSource::refill() {
  position_ = length_ = 0;
  for (;;) {
    if (end_mark_) return Refill::end;
    if (kind_ == platform::StreamKind::unusable) return Refill::error;
    std::size_t start = held_cr_ ? 1 : 0;
    buffer_[0] = '\r';
    std::ptrdiff_t n = reader_(fd_, buffer_ + start, request_size);
    if (n <= 0) {
      if (!held_cr_) return n == 0 ? Refill::end : Refill::error;
      // The carriage return stays one; the next request asks again.
      held_cr_ = false;
      length_ = 1;
      return Refill::delivered;
    }
    std::size_t count = start + static_cast<std::size_t>(n);
    auto cut = static_cast<unsigned char*>(std::memchr(buffer_ + start, 26, count - start));
    if (cut != nullptr) {
      count = static_cast<std::size_t>(cut - buffer_);
      // A terminal reads on after it; a pipe or file ends there.
      if (kind_ != platform::StreamKind::character_device) end_mark_ = true;
    }
    // A carriage return at the end waits for the next delivery to say what it is.
    held_cr_ = cut == nullptr && count > 0 && buffer_[count - 1] == '\r';
    if (held_cr_) --count;
    if (count > 0) {
      length_ = count;
      pass_joined_return();
      return Refill::delivered;
    }
    if (cut != nullptr) return Refill::end;  // nothing came before the byte 26
  }
}

}  // namespace divcheck
