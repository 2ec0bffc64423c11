#include "console/scan.h"

#include <stdint.h>

// DIVCHECK_PORTABLE_SCAN builds the scan every processor without SSE2 runs, here too.
#if defined(__SSE2__) && !defined(DIVCHECK_PORTABLE_SCAN)
#define DIVCHECK_SSE2 1
#include <emmintrin.h>
#endif
#if defined(DIVCHECK_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define DIVCHECK_WIDE_SCAN 1
#define DIVCHECK_AVX2 __attribute__((target("avx2")))
#define DIVCHECK_AVX512 __attribute__((target("avx512bw,bmi,bmi2")))
#endif

namespace divcheck {

namespace {

// A machine word of bytes, scanned at once with plain integer operations. Each kind of run has a
// `Words` test that takes words one by one and tells whether every byte of all of them is in the
// run. No carry passes from one byte into the next unless a byte of the word is already outside,
// so the answer is the same whatever the byte order.
using Word = unsigned long;
constexpr Word ones = ~Word{0} / 0xFF;  // the byte 1 in every byte

[[maybe_unused]] Word load_word(const unsigned char* p) {
  Word w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

#if defined(DIVCHECK_SSE2)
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
  // Both hold of every byte b of the run, and together of no other byte below 128: b + 2 has
  // no bit outside 0x2F (b is at most 13, or 30 to 45), and (b ^ 15) + 57 has both bits of
  // 0x28 (b is 9 to 15, 32, or another byte from 48 up). The first gathers the words by or and
  // the second by and, so they hold of several words exactly when they hold of each. The first
  // also takes the word itself: a byte from 128 up fails it, whatever it carries into the next.
  struct Words {
    Word any = 0;
    Word all = ~Word{0};
    void add(Word w) {
      any |= (w + ones * 2) | w;
      all &= (w ^ ones * 0x0F) + ones * 0x39;
    }
    bool in_run() const {
      return (any & ~(ones * 0x2F)) == 0 && (all & ones * 0x28) == ones * 0x28;
    }
  };
#if defined(DIVCHECK_SSE2)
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
  struct Words {
    Word any = 0;
    void add(Word w) { any |= w ^ ones * '0'; }
    bool in_run() const { return any == 0; }
  };
#if defined(DIVCHECK_SSE2)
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
  // A digit is 3 in the high four bits and at most 9 in the low four, which 6 does not carry
  // past.
  struct Words {
    Word any = 0;
    void add(Word w) {
      any |= ((w & ones * 0xF0) ^ ones * 0x30) | (((w & ones * 0x0F) + ones * 6) & ones * 0x10);
    }
    bool in_run() const { return any == 0; }
  };
#if defined(DIVCHECK_SSE2)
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
#if defined(DIVCHECK_SSE2)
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
#else
  // Blocks of 32 words to one test, then a word at a time; the bytes of the word where the run
  // stops are counted one by one below. A block's words are independent of each other, which
  // lets a compiler scan several at once where the processor has vectors of its own.
  constexpr size_t w = sizeof(Word);
  constexpr size_t block = 32 * w;
  for (; i + block <= n; i += block) {
    typename Run::Words words;
    for (size_t k = 0; k < block; k += w) words.add(load_word(p + i + k));
    if (!words.in_run()) break;
  }
  for (; i + w <= n; i += w) {
    typename Run::Words word;
    word.add(load_word(p + i));
    if (!word.in_run()) break;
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

// The features as this processor and system report them.
CpuFeatures read_cpu_features() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  f.max_leaf = static_cast<unsigned>(__get_cpuid_max(0, nullptr));
  if (f.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) f.leaf1_ecx = c;
  if (f.max_leaf >= 7 && __get_cpuid_count(7, 0, &a, &b, &c, &d)) f.leaf7_ebx = b;
  // xgetbv faults unless the system has enabled it, which OSXSAVE reports.
  if (f.leaf1_ecx & bit_OSXSAVE) {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    f.xcr0 = static_cast<uint64_t>(high) << 32 | low;
  }
  return f;
}

ScanWidth find_widest() {
  return choose_scan_width(read_cpu_features());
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

// Counts with the widest vectors the processor has, up to `limit`.
template <typename Run>
size_t count(const unsigned char* p, size_t n, ScanWidth limit) {
#if defined(DIVCHECK_WIDE_SCAN)
  constexpr size_t wide_from = 128;  // wide vectors pay for themselves on long runs only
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

bool scans_words() {
#if defined(DIVCHECK_SSE2)
  return false;
#else
  return true;
#endif
}

ScanWidth choose_scan_width(const CpuFeatures& f) {
  // Bits of cpuid leaf 1 ecx, leaf 7 ebx, and XCR0.
  constexpr unsigned osxsave = 1u << 27, avx = 1u << 28;
  constexpr unsigned bmi = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8, avx512f = 1u << 16,
                     avx512bw = 1u << 30;
  constexpr uint64_t sse_and_ymm = 0x6, opmask_and_zmm = 0xE0;
  if (f.max_leaf < 7 || !(f.leaf1_ecx & osxsave) || !(f.leaf1_ecx & avx)) return ScanWidth::sixteen;
  if ((f.xcr0 & sse_and_ymm) != sse_and_ymm) return ScanWidth::sixteen;
  constexpr unsigned needs_512 = avx512f | avx512bw | bmi | bmi2;
  if ((f.xcr0 & opmask_and_zmm) == opmask_and_zmm && (f.leaf7_ebx & needs_512) == needs_512)
    return ScanWidth::sixty_four;
  return (f.leaf7_ebx & avx2) ? ScanWidth::thirty_two : ScanWidth::sixteen;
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
