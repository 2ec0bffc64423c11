// The key decoder on any bytes: it takes at least one and at most all of them, gives a code from
// the documented set, and finds the same keys whether the bytes come all at once, one by one, or
// through the key stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/wait_key.h"
#include "keyboard/key_decoder.h"
#include "keyboard/key_stream.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

int code_of(bool has_key, const divcheck::KeyEvent& event) {
  return has_key ? divcheck::key_code(event) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned char erase_choices[] = {127, 8, 0, 21};
  unsigned char erase = erase_choices[data[0] % 4];
  // An exact copy, so reading past the end is caught.
  std::size_t n = size - 1;
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[n]);
  std::memcpy(bytes.get(), data + 1, n);

  // All at once: key after key, with silence after the last byte.
  std::vector<int> whole;
  std::vector<int> keys_only;  // the same, without the sequences that stand for no key
  for (std::size_t at = 0; at < n;) {
    divcheck::DecodedKey k = divcheck::decode_key(bytes.get() + at, n - at, true, erase);
    check(k.complete && k.consumed >= 1 && k.consumed <= n - at);
    int code = code_of(k.has_key, k.event);
    check(code >= -1 && code <= 255);
    // Without the silence the same key is found, or more bytes are asked for.
    divcheck::DecodedKey open = divcheck::decode_key(bytes.get() + at, n - at, false, erase);
    check(!open.complete ||
          (open.consumed == k.consumed && open.has_key == k.has_key && open.event == k.event));
    whole.push_back(code);
    if (k.has_key) keys_only.push_back(code);
    at += k.consumed;
  }

  // One byte at a time, as the wait reads the terminal, with replayed bytes fed again first.
  std::vector<int> split;
  divcheck::KeyDecoder decoder(erase);
  std::vector<unsigned char> pending(bytes.get(), bytes.get() + n);
  std::size_t at = 0;
  while (at < pending.size() || !decoder.idle()) {
    divcheck::DecodeStep step =
        at < pending.size() ? decoder.feed(pending[at++]) : decoder.finish();
    check(step.replay_count <= at);
    at -= step.replay_count;
    for (unsigned i = 0; i < step.replay_count; ++i) check(pending[at + i] == step.replay[i]);
    if (step.kind != divcheck::DecodeStep::Kind::more) {
      split.push_back(code_of(step.kind == divcheck::DecodeStep::Kind::key, step.event));
    }
  }
  check(split == whole);

  // Through the key stream, as the wait reads the terminal: a byte only when no event waits, a
  // silence after the last one. The same keys come out, without the sequences that are none.
  std::vector<int> streamed;
  divcheck::KeyStream stream(erase);
  divcheck::KeyEvent event;
  std::size_t fed = 0;
  for (;;) {
    if (stream.next(&event)) {
      streamed.push_back(divcheck::key_code(event));
    } else if (fed < n) {
      stream.feed(bytes[fed++]);
    } else if (stream.silence_ms() >= 0) {
      stream.silence();
    } else {
      break;
    }
  }
  check(streamed == keys_only);
  return 0;
}
