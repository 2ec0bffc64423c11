#include "console/scan.h"

#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define DIVCHECK_WIDE_SCAN 1
#define DIVCHECK_AVX2 __attribute__((target("avx2")))
#define DIVCHECK_AVX512 __attribute__((target("avx512bw,bmi,bmi2")))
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

// Each kind of run: which byte belongs to it, and which of a vector's bytes do, for each width
// of vector: sixteen bytes with SSE2 and thirty-two with AVX2 (all ones in the run). With
// AVX-512 it is the other way round: the bytes outside the run are the ones that are not zero,
// so four vectors merge by a bitwise or, and only the merged vector is compared (the compares
// into a mask all share one execution port).
struct WhiteSpace {
  static bool one(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
#if defined(__SSE2__)
  static __m128i many(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, 9, 13));
  }
#endif
#if defined(DIVCHECK_WIDE_SCAN)
  // A byte is white space when the table entry for its low four bits is the byte itself: the
  // blank under 0, the tab to carriage return under 9 to 13, and 0 (no match) elsewhere. The
  // lookup gives 0 for bytes from 128 up, which are never 0 themselves.
  DIVCHECK_AVX2 static __m256i many(__m256i v) {
    const __m256i table = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 0, 0,
                                           ' ', 0, 0, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 0, 0);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, v), v);
  }
  DIVCHECK_AVX512 static __m512i outside(__m512i v) {
    // The same table in each of the four lanes, four bytes to a number, lowest first.
    const __m512i table = _mm512_setr4_epi32(0x20, 0, 0x0B0A0900, 0x0D0C);
    return _mm512_xor_si512(_mm512_shuffle_epi8(table, v), v);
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
#if defined(DIVCHECK_WIDE_SCAN)
  DIVCHECK_AVX2 static __m256i many(__m256i v) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8('0'));
  }
  DIVCHECK_AVX512 static __m512i outside(__m512i v) {
    return _mm512_xor_si512(v, _mm512_set1_epi8('0'));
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
#if defined(DIVCHECK_WIDE_SCAN)
  // The digits are the bytes whose distance above '0' is at most 9, counted without sign.
  DIVCHECK_AVX2 static __m256i many(__m256i v) {
    __m256i above = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(above, _mm256_set1_epi8(9)), above);
  }
  // What is left of the distance above '0' after taking 9 off, without going below 0.
  DIVCHECK_AVX512 static __m512i outside(__m512i v) {
    return _mm512_subs_epu8(_mm512_sub_epi8(v, _mm512_set1_epi8('0')), _mm512_set1_epi8(9));
  }
#endif
};

template <typename Run>
size_t count_run(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  auto at = [p](size_t k) {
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
    if (mask != 0xFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
  }
#endif
  while (i < n && Run::one(p[i])) ++i;
  return i;
}

#if defined(DIVCHECK_WIDE_SCAN)
template <typename Run>
DIVCHECK_AVX2 size_t count_run_avx2(const unsigned char* p, size_t n) {
  auto at = [p](size_t k) DIVCHECK_AVX2 {
    return Run::many(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k)));
  };
  size_t i = 0;
  for (; i + 128 <= n; i += 128) {
    __m256i all = _mm256_and_si256(_mm256_and_si256(at(i), at(i + 32)),
                                   _mm256_and_si256(at(i + 64), at(i + 96)));
    if (_mm256_movemask_epi8(all) != -1) break;
  }
  for (; i + 32 <= n; i += 32) {
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(at(i)));
    if (mask != 0xFFFFFFFF) return i + static_cast<size_t>(__builtin_ctz(~mask));
  }
  while (i < n && Run::one(p[i])) ++i;
  return i;
}

// The bytes up to the first 64-byte boundary in one masked vector; whole runs of 256 bytes
// with one test each; then the block where the run stops, or the last one, as four vectors
// masked to the bytes there are, with no branch on how many there are. A whole delivery of the
// run costs the loop and five masked vectors, with no narrowing loop or byte loop after it: that
// measured about 3% faster over deliveries of white space.
template <typename Run>
DIVCHECK_AVX512 size_t count_run_avx512(const unsigned char* p, size_t n) {
  // Where the run stops among the first `count` (at most 64) bytes at `q`, or `count`.
  auto stop_within = [](const unsigned char* q, size_t count) DIVCHECK_AVX512 {
    __mmask64 valid = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(count));
    __m512i outside = Run::outside(_mm512_maskz_loadu_epi8(valid, q));
    return static_cast<size_t>(
        _tzcnt_u64(_mm512_mask_test_epi8_mask(valid, outside, outside) | ~valid));
  };
  auto outside = [p](size_t k) DIVCHECK_AVX512 { return Run::outside(_mm512_load_si512(p + k)); };
  // The head: the bytes before the first 64-byte boundary, so that the loop's loads are aligned.
  size_t i = (0 - reinterpret_cast<uintptr_t>(p)) & 63;
  i = i < n ? i : n;
  size_t head_stop = stop_within(p, i);
  if (head_stop < i) return head_stop;
  for (; i + 256 <= n; i += 256) {
    __m512i merged = _mm512_or_si512(_mm512_or_si512(outside(i), outside(i + 64)),
                                     _mm512_or_si512(outside(i + 128), outside(i + 192)));
    if (_mm512_test_epi8_mask(merged, merged) != 0) break;
  }
  // The four vectors of the block, each masked to the bytes it holds (none past the end).
  auto in_vector = [rest = n - i](size_t j) {
    size_t from = rest > 64 * j ? rest - 64 * j : 0;
    return from < 64 ? from : 64;
  };
  size_t s0 = stop_within(p + i, in_vector(0));
  size_t s1 = stop_within(p + i + 64, in_vector(1));
  size_t s2 = stop_within(p + i + 128, in_vector(2));
  size_t s3 = stop_within(p + i + 192, in_vector(3));
  return i + s0 + (s0 == 64 ? s1 + (s1 == 64 ? s2 + (s2 == 64 ? s3 : 0) : 0) : 0);
}

// The widest vectors this processor has and the system saves.
ScanWidth find_widest() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) {
    return ScanWidth::sixteen;
  }
  unsigned xcr0 = 0, high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
  if ((xcr0 & 0x6) != 0x6 || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return ScanWidth::sixteen;
  // AVX-512 needs the mask and upper register state saved as well (XCR0 bits 5 to 7).
  if ((xcr0 & 0xE0) == 0xE0 && (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_BMI) &&
      (b & bit_BMI2))
    return ScanWidth::sixty_four;
  return (b & bit_AVX2) ? ScanWidth::thirty_two : ScanWidth::sixteen;
}
#else
ScanWidth find_widest() {
  return ScanWidth::sixteen;
}
#endif

// 0 until the first long run asks, so short inputs never pay for the question; then the width
// plus one. A plain variable rather than a static local set by a call, whose guard would bring
// the C++ run-time's locking into the program (the program has one thread).
unsigned char widest_known = 0;

ScanWidth widest() {
  if (widest_known == 0)
    widest_known = static_cast<unsigned char>(1 + static_cast<int>(find_widest()));
  return static_cast<ScanWidth>(widest_known - 1);
}

// Wide vectors pay for themselves on long runs only.
constexpr size_t wide_from = 128;

// Counts with the widest vectors the processor has, up to `limit`.
template <typename Run>
size_t count(const unsigned char* p, size_t n, ScanWidth limit) {
#if defined(DIVCHECK_WIDE_SCAN)
  if (n >= wide_from && limit != ScanWidth::sixteen) {
    ScanWidth width = widest() < limit ? widest() : limit;
    if (width == ScanWidth::sixty_four) return count_run_avx512<Run>(p, n);
    if (width == ScanWidth::thirty_two) return count_run_avx2<Run>(p, n);
  }
#else
  (void)limit;
#endif
  return count_run<Run>(p, n);
}

}  // namespace

size_t count_white_space(const unsigned char* p, size_t n) {
  return count<WhiteSpace>(p, n, ScanWidth::sixty_four);
}

size_t count_zeros(const unsigned char* p, size_t n) {
  return count<Zeros>(p, n, ScanWidth::sixty_four);
}

size_t count_digits(const unsigned char* p, size_t n) {
  return count<Digits>(p, n, ScanWidth::sixty_four);
}

ScanWidth widest_scan() {
  return widest();
}

size_t count_run_of(RunKind kind, const unsigned char* p, size_t n, ScanWidth width) {
  switch (kind) {
    case RunKind::white_space:
      return count<WhiteSpace>(p, n, width);
    case RunKind::zeros:
      return count<Zeros>(p, n, width);
    case RunKind::digits:
      break;
  }
  return count<Digits>(p, n, width);
}

}  // namespace divcheck
