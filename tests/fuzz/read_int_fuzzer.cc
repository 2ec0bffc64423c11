// Integer input against the naive model: the fuzzer's bytes choose the kind of source and how
// the input is cut into deliveries; both make the dialogue's two reads and must agree on the
// stored values, the flags and every character left unread.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/read_int.h"
#include "int_input_oracle.h"

namespace {

// The deliveries the replaced reader hands out, one per request.
const std::vector<oracle::Delivery>* plan = nullptr;
std::size_t next_delivery = 0;

std::ptrdiff_t planned_read(int, unsigned char* buffer, std::size_t size) {
  if (next_delivery >= plan->size()) return 0;
  const oracle::Delivery& d = (*plan)[next_delivery++];
  if (d.error) return -1;
  if (d.bytes.size() > size) std::abort();  // the plan never cuts longer than one request
  std::memcpy(buffer, d.bytes.data(), d.bytes.size());
  return static_cast<std::ptrdiff_t>(d.bytes.size());
}

// A small generator seeded by the input, so every input is one reproducible plan.
struct Cuts {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using divcheck::platform::StreamKind;
  const StreamKind kinds[] = {StreamKind::character_device, StreamKind::pipe,
                              StreamKind::disk_file};
  StreamKind kind = kinds[data[0] % 3];
  bool terminal = kind == StreamKind::character_device;
  Cuts cuts{0x9E3779B9u ^ (static_cast<std::uint32_t>(data[1]) * 0x01000193u)};
  bool long_cuts = data[1] & 1;

  std::vector<oracle::Delivery> deliveries;
  std::size_t at = 2;
  while (at < size) {
    std::uint32_t r = cuts.next();
    if (terminal && r % 13 == 0) {
      deliveries.push_back({false, ""});  // Ctrl+D: an end, then the terminal reads on
      continue;
    }
    if (r % 29 == 0) {
      deliveries.push_back({true, ""});
      continue;
    }
    std::size_t n = long_cuts ? 1 + (r >> 8) % 4096 : 1 + (r >> 8) % 9;
    n = n < size - at ? n : size - at;
    deliveries.push_back({false, std::string(reinterpret_cast<const char*>(data + at), n)});
    at += n;
  }

  constexpr std::int32_t initial = -777;
  oracle::Outcome expected = oracle::two_reads(terminal, deliveries, initial);

  plan = &deliveries;
  next_delivery = 0;
  divcheck::InputStream in;
  in.open(0, kind, nullptr, planned_read);
  std::int32_t first = initial, second = initial;
  divcheck::read_int(in, first);
  divcheck::read_int(in, second);
  std::string left;
  divcheck::InputSource& source = in.source();
  for (;;) {
    // A carriage return and line feed in the buffer are one line feed.
    const unsigned char* p = source.next();
    for (std::size_t i = 0; i < source.available(); ++i) {
      if (p[i] == '\r' && i + 1 < source.available() && p[i + 1] == '\n') continue;
      left += static_cast<char>(p[i]);
    }
    source.take(source.available());
    std::size_t asked = next_delivery;
    if (source.refill() == divcheck::InputSource::Refill::delivered) continue;
    // Done when the plan is used up, or when the source no longer asks (the byte 26).
    if (next_delivery >= deliveries.size() || next_delivery == asked) break;
  }

  if (first != expected.first || second != expected.second || in.state() != expected.flags ||
      left != expected.left) {
    std::abort();
  }
  return 0;
}
