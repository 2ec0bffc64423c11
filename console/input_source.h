// The byte source beneath integer input: requests of up to 4096 bytes from one descriptor, in
// text mode (carriage return and line feed become a line feed; the byte 26 cuts a delivery).
#pragma once

#include <stddef.h>

#include "platform/platform.h"

namespace divcheck {

class InputSource {
 public:
  static constexpr size_t request_size = 4096;

  /// How a request is made. Replaceable so the fuzzer can cut the input where it likes.
  using Reader = ptrdiff_t (*)(int fd, unsigned char* buffer, size_t size);

  enum class Refill : unsigned char { delivered, end, error };

  constexpr InputSource() = default;

  /// Classifies the descriptor; nothing is read until the first request.
  void open(int fd, Reader reader = platform::read_some);
  void open(int fd, platform::StreamKind kind, Reader reader);

  /// The delivered bytes not yet taken, up to the byte 26 if the delivery holds one. A carriage
  /// return followed by a line feed is no character of its own: the pair is one line feed.
  /// `next()` never points at such a carriage return, and both are white space, so a scan over
  /// the bytes sees the characters.
  const unsigned char* next() const { return buffer_ + position_; }
  size_t available() const {
    find_byte_26();
    return length_ - position_;
  }
  void take(size_t n) {
    position_ += n;
    pass_joined_return();
  }

  /// The same bytes, for a scanner that stops at the byte 26 itself (it belongs to no run of
  /// white space or digits): they may still hold one that has not been looked for. A scan that
  /// stops at the byte 26 calls `cut()`. Every delivered byte is then looked at once.
  size_t unsearched() const { return length_ - position_; }

  /// `next()` is at the byte 26: the delivery ends here. True when nothing came before it in
  /// the delivery, which then counts as the end of the input.
  bool cut();

  /// Measures how many of `n` bytes at `p` belong to a run.
  using Counter = size_t (*)(const unsigned char* p, size_t n);

  /// Makes a request; call only when nothing is available. Nothing remembers the end (but for
  /// the byte 26 on a pipe or file): a later request asks the descriptor again.
  /// A caller about to take every byte of a run of white space may pass the count of that run
  /// as `pass`: a delivery made of white space alone is then passed as soon as it arrives,
  /// without being set up, and the request is made again. The run holds the carriage return and
  /// the line feed, so whether a carriage return joins a line feed changes nothing of it.
  Refill refill(Counter pass = nullptr);

 private:
  void pass_joined_return() {
    if (length_ - position_ >= 2 && buffer_[position_] == '\r' && buffer_[position_ + 1] == '\n') {
      ++position_;
    }
  }

  /// Cuts the delivery at the first byte 26 still ahead, if there is one.
  void find_byte_26() const;
  void cut_at(size_t at) const;

  int fd_ = 0;  // meaningless while the kind is unusable
  platform::StreamKind kind_ = platform::StreamKind::unusable;
  Reader reader_ = nullptr;
  // A byte 26 found late still cuts the delivery, also for a caller that only looks.
  mutable bool end_mark_ = false;  // the byte 26 ended a pipe or file for good
  mutable bool held_cr_ = false;   // a delivery ended in a carriage return: the next one decides
  size_t position_ = 0;            // zero-initialised: the object costs nothing in the file
  mutable size_t length_ = 0;
  size_t delivery_start_ = 0;  // where the current delivery begins, a held return included
  // Requests land 32 bytes past a 64-byte boundary: Linux copied a page into such a place 3-4%
  // faster than onto a boundary, on the machines measured (the scan aligns its own loads). A
  // held carriage return goes in the byte before.
  static constexpr size_t request_offset = 96;
  alignas(64) unsigned char buffer_[request_offset + request_size] = {};
};

}  // namespace divcheck
