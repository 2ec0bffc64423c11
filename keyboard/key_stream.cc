/*
 * Queues fed bytes and runs them through the decoder one at a time until a step yields a key,
 * leaving the rest for the next call.
 */
#include "keyboard/key_stream.h"

namespace divcheck {

bool KeyStream::take(const DecodeStep& step, KeyEvent* event) {
  // Bytes handed back go before any still pending: they came first.
  for (unsigned i = pending_count_; i > 0; --i)
    pending_[i - 1 + step.replay_count] = pending_[i - 1];
  for (unsigned i = 0; i < step.replay_count; ++i) pending_[i] = step.replay[i];
  pending_count_ += step.replay_count;
  if (step.kind != DecodeStep::Kind::key) return false;
  *event = step.event;
  return true;
}

bool KeyStream::next(KeyEvent* event) {
  // A silence counts once; bytes the decoder hands back here are decoded by the loop below.
  if (silent_) {
    silent_ = false;
    if (take(decoder_.finish(), event)) return true;
  }
  while (pending_count_ > 0) {
    unsigned char byte = pending_[0];
    // The byte leaves the queue before decoding, so replayed bytes can take the front: replaying
    // a, b ahead of c gives a, b, c.
    --pending_count_;
    for (unsigned i = 0; i < pending_count_; ++i) pending_[i] = pending_[i + 1];
    if (take(decoder_.feed(byte), event)) return true;
  }
  return false;
}

void KeyStream::feed(unsigned char byte) {
  // A false return from `next` leaves the queue empty, so this byte lands at index 0.
  pending_[pending_count_++] = byte;
}

void KeyStream::silence() {
  silent_ = true;
}

}  // namespace divcheck
