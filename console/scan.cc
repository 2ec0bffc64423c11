#include "console/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define DIVCHECK_WIDE_SCAN 1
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

#if defined(DIVCHECK_WIDE_SCAN)
#define DIVCHECK_AVX2 __attribute__((target("avx2")))

// The same runs, thirty-two bytes to a vector, for processors with AVX2.
struct WideWhiteSpace {
  // A byte is white space when the table entry for its low four bits is the byte itself: the
  // blank under 0, the tab to carriage return under 9 to 13, and 0 (no match) elsewhere. The
  // lookup gives 0 for bytes from 128 up, which are never 0 themselves.
  DIVCHECK_AVX2 static __m256i many(__m256i v) {
    const __m256i table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 0, 0,
                                           ' ', 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
  }
};

struct WideZeros {
  DIVCHECK_AVX2 static __m256i many(__m256i v) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8('0'));
  }
};

struct WideDigits {
  // The digits are the bytes whose distance above '0' is at most 9, counted without sign.
  DIVCHECK_AVX2 static __m256i many(__m256i v) {
    __m256i above = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(above, _mm256_set1_epi8(9)), above);
  }
};

template <typename Wide, typename Run>
DIVCHECK_AVX2 std::size_t count_run_wide(const unsigned char* p, std::size_t n) {
  auto at = [p](std::size_t k) DIVCHECK_AVX2 {
    return Wide::many(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
  };
  std::size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    __m256i all = _mm256_and_si256(_mm256_and_si256(at(i), at(i + 32)),
                                   _mm256_and_si256(at(i + 64), at(i + 96)));
    if (_mm256_movemask_epi8(all) != -1) break;
  }
  for (; i + 32 <= n; i += 32) {
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(at(i)));
    if (mask != 0xFFFFFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
  }
  while (i < n && Run::one(p[i])) ++i;
  return i;
}

// Asked once, on the first long run: short inputs never pay for the question.
bool has_avx2() {
  static int known = -1;
  if (known < 0) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    bool usable = false;
    // The processor must have AVX2, and the system must save the wide registers (OSXSAVE,
    // and XCR0 with the SSE and AVX state).
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
      unsigned low = 0, high = 0;
      __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
      if ((low & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) usable = (b & bit_AVX2) != 0;
    }
    known = usable ? 1 : 0;
  }
  return known == 1;
}
#else
struct WideWhiteSpace {};
struct WideZeros {};
struct WideDigits {};

bool has_avx2() {
  return false;
}
#endif

// Wide vectors pay for themselves on long runs only.
constexpr std::size_t wide_from = 128;

template <typename Wide, typename Run>
std::size_t count(const unsigned char* p, std::size_t n, bool wide) {
#if defined(DIVCHECK_WIDE_SCAN)
  if (wide && n >= wide_from && has_avx2()) return count_run_wide<Wide, Run>(p, n);
#else
  (void)wide;
#endif
  return count_run<Run>(p, n);
}

}  // namespace

std::size_t count_white_space(const unsigned char* p, std::size_t n) {
  return count<WideWhiteSpace, WhiteSpace>(p, n, true);
}

std::size_t count_zeros(const unsigned char* p, std::size_t n) {
  return count<WideZeros, Zeros>(p, n, true);
}

std::size_t count_digits(const unsigned char* p, std::size_t n) {
  return count<WideDigits, Digits>(p, n, true);
}

bool wide_scan_available() {
  return has_avx2();
}

std::size_t count_run_of(RunKind kind, const unsigned char* p, std::size_t n, bool wide) {
  switch (kind) {
    case RunKind::white_space:
      return count<WideWhiteSpace, WhiteSpace>(p, n, wide);
    case RunKind::zeros:
      return count<WideZeros, Zeros>(p, n, wide);
    case RunKind::digits:
      break;
  }
  return count<WideDigits, Digits>(p, n, wide);
}

}  // namespace divcheck
