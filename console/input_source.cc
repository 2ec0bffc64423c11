#include "console/input_source.h"

#include <string.h>

namespace divcheck {

void InputSource::open(int fd, Reader reader) {
  open(fd, platform::classify(fd), reader);
}

void InputSource::open(int fd, platform::StreamKind kind, Reader reader) {
  fd_ = fd;
  kind_ = kind;
  reader_ = reader;
}

InputSource::Refill InputSource::refill(Counter pass) {
  position_ = length_ = request_offset;
  unsigned char* request = buffer_ + request_offset;
  for (;;) {
    if (end_mark_) return Refill::end;
    if (kind_ == platform::StreamKind::unusable) return Refill::error;
    ptrdiff_t n = reader_(fd_, request, request_size);
    auto size = static_cast<size_t>(n);
    if (pass != nullptr && n > 0 && pass(request, size) == size) {
      // Passed: a carriage return at its end is white space whatever follows, but it still
      // stands before the next delivery.
      held_cr_ = request[size - 1] == '\r';
      continue;
    }
    size_t start = held_cr_ ? request_offset - 1 : request_offset;
    if (held_cr_) buffer_[request_offset - 1] = '\r';
    if (n <= 0) {
      if (!held_cr_) return n == 0 ? Refill::end : Refill::error;
      // The carriage return stays one; the next request asks again.
      held_cr_ = false;
      position_ = delivery_start_ = start;
      return Refill::delivered;
    }
    size_t count = request_offset + size;
    // A carriage return at the end waits for the next delivery to say what it is (unless a
    // byte 26 before it cuts the delivery: then it is dropped, and nothing is held).
    held_cr_ = buffer_[count - 1] == '\r';
    if (held_cr_) --count;
    if (count > start) {
      position_ = delivery_start_ = start;
      length_ = count;
      pass_joined_return();
      return Refill::delivered;
    }
  }
}

bool InputSource::cut() {
  bool nothing_before = position_ == delivery_start_;
  cut_at(position_);
  return nothing_before;
}

void InputSource::find_byte_26() const {
  const unsigned char* from = buffer_ + position_;
  auto at = static_cast<const unsigned char*>(memchr(from, 26, length_ - position_));
  if (at != nullptr) cut_at(static_cast<size_t>(at - buffer_));
}

void InputSource::cut_at(size_t at) const {
  length_ = at;
  held_cr_ = false;
  // A terminal reads on after it; a pipe or file ends there.
  if (kind_ != platform::StreamKind::character_device) end_mark_ = true;
}

}  // namespace divcheck
