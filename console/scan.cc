#include "console/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace divcheck {

namespace {

#if defined(__SSE2__)
// Signed comparisons: bytes from 128 up are negative and so fall outside every range here.
__m128i in_range(__m128i v, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
}
#endif

// Each kind of run: which byte belongs to it, and (with SSE2) which of sixteen do.
struct WhiteSpace {
  static bool one(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
#if defined(__SSE2__)
  static __m128i many(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, 9, 13));
  }
#endif
};

struct Zeros {
  static bool one(unsigned char c) { return c == '0'; }
#if defined(__SSE2__)
  static __m128i many(__m128i v) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8('0'));
  }
#endif
};

struct Digits {
  static bool one(unsigned char c) { return c >= '0' && c <= '9'; }
#if defined(__SSE2__)
  static __m128i many(__m128i v) {
    return in_range(v, '0', '9');
  }
#endif
};

template <typename Run>
std::size_t count_run(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  auto at = [p](std::size_t k) {
    return Run::many(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
  };
  // Long runs are the case worth speeding up: four vectors to one test, then narrow down.
  for (; i + 64 <= n; i += 64) {
    __m128i all =
        _mm_and_si128(_mm_and_si128(at(i), at(i + 16)), _mm_and_si128(at(i + 32), at(i + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
  }
  for (; i + 16 <= n; i += 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(at(i)));
    if (mask != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
  }
#endif
  while (i < n && Run::one(p[i])) ++i;
  return i;
}

}  // namespace

std::size_t count_white_space(const unsigned char* p, std::size_t n) {
  return count_run<WhiteSpace>(p, n);
}

std::size_t count_zeros(const unsigned char* p, std::size_t n) {
  return count_run<Zeros>(p, n);
}

std::size_t count_digits(const unsigned char* p, std::size_t n) {
  return count_run<Digits>(p, n);
}

}  // namespace divcheck
