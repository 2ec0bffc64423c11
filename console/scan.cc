#include "console/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace divcheck {

namespace {

constexpr bool is_white_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

#if defined(__SSE2__)

// Sixteen bytes at a time: `match` gives a mask with a bit set for every byte in the run.
template <typename Match>
std::size_t count_run(const unsigned char* p, std::size_t n, Match match, bool (*one)(unsigned char)) {
  std::size_t i = 0;
  // Long runs are the case worth speeding up: four vectors to one test, then narrow down.
  for (; i + 64 <= n; i += 64) {
    auto at = [&](std::size_t k) {
      return match(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k)));
    };
    __m128i all = _mm_and_si128(_mm_and_si128(at(0), at(16)), _mm_and_si128(at(32), at(48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
  }
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(match(v)));
    if (mask != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
  }
  while (i < n && one(p[i])) ++i;
  return i;
}

// Signed comparisons: bytes from 128 up are negative and so fall outside every range here.
__m128i in_range(__m128i v, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
}

#endif

}  // namespace

std::size_t count_white_space(const unsigned char* p, std::size_t n) {
#if defined(__SSE2__)
  return count_run(
      p, n,
      [](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, 9, 13)); },
      [](unsigned char c) { return is_white_space(c); });
#else
  std::size_t i = 0;
  while (i < n && is_white_space(p[i])) ++i;
  return i;
#endif
}

std::size_t count_zeros(const unsigned char* p, std::size_t n) {
#if defined(__SSE2__)
  return count_run(
      p, n, [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8('0')); },
      [](unsigned char c) { return c == '0'; });
#else
  std::size_t i = 0;
  while (i < n && p[i] == '0') ++i;
  return i;
#endif
}

std::size_t count_digits(const unsigned char* p, std::size_t n) {
#if defined(__SSE2__)
  return count_run(
      p, n, [](__m128i v) { return in_range(v, '0', '9'); },
      [](unsigned char c) { return is_digit(c); });
#else
  std::size_t i = 0;
  while (i < n && is_digit(p[i])) ++i;
  return i;
#endif
}

}  // namespace divcheck
