// A second, deliberately naive model of how the program reads its two numbers: strings all the
// way, digits compared with the range limits as text. It shares no code with the real scanner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

/// What one request of the byte source gets from the descriptor.
struct Delivery {
  bool error = false;
  std::string bytes;  ///< empty (and no error): the end of the input
};

inline constexpr unsigned eof = 1;
inline constexpr unsigned fail = 2;

struct Outcome {
  std::int32_t first;
  std::int32_t second;
  unsigned flags;
  std::string left;  ///< every character not taken by the two reads
};

/// Two reads in a row, as the dialogue makes them, starting from `initial` in both variables.
/// `terminal`: the byte 26 cuts one delivery only, instead of ending the input for good.
Outcome two_reads(bool terminal, const std::vector<Delivery>& deliveries, std::int32_t initial);

}  // namespace oracle
