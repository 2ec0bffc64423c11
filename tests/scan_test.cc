#include "console/scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace divcheck {
namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct RunCase {
  const char* name;
  RunKind kind;
  std::string members;      // every byte that belongs to the run
  std::string non_members;  // bytes that end it, including near misses
};

// Near misses include bytes that share the low four bits of a member.
const RunCase runs[] = {
    {"white space", RunKind::white_space, " \t\n\v\f\r",
     std::string("\x08\x0e\x1f!0\x85\xa0\xff\0\x19\x1a\x29\x2d\x89\x8d\xa9", 16)},
    {"zeros", RunKind::zeros, "0", "/1 \xb0\x10\x1a"},
    {"digits", RunKind::digits, "0123456789", "/:a \xb0\xb9\x1a\xc0\xff"},
};

// Runs of every length up to several vectors of either width, ended by every kind of byte at
// every offset, and runs that fill the whole span; at every vector width the processor has.
TEST(Scan, RunsEndAtTheFirstByteOutside) {
  for (ScanWidth width : {ScanWidth::sixteen, ScanWidth::thirty_two, ScanWidth::sixty_four}) {
    if (width > widest_scan()) continue;
    SCOPED_TRACE(16 << static_cast<int>(width));
    for (const RunCase& r : runs) {
      SCOPED_TRACE(r.name);
      for (std::size_t length = 0; length <= 600; ++length) {
        std::string run;
        for (std::size_t i = 0; i < length; ++i) run += r.members[i % r.members.size()];
        EXPECT_EQ(count_run_of(r.kind, bytes(run), run.size(), width), length);
        for (char end : r.non_members) {
          std::string s = run + end + run;
          EXPECT_EQ(count_run_of(r.kind, bytes(s), s.size(), width), length)
              << "ended by byte " << int(end & 0xff);
        }
      }
    }
  }
}

// The same from every start within a 64-byte line: where the bytes begin decides how a scan
// splits them.
TEST(Scan, RunsEndAtTheFirstByteOutsideFromAnyStart) {
  for (ScanWidth width : {ScanWidth::sixteen, ScanWidth::thirty_two, ScanWidth::sixty_four}) {
    if (width > widest_scan()) continue;
    SCOPED_TRACE(16 << static_cast<int>(width));
    for (const RunCase& r : runs) {
      SCOPED_TRACE(r.name);
      for (std::size_t start = 0; start < 64; ++start) {
        for (std::size_t length = 0; length <= 320; ++length) {
          std::string s(start, r.non_members[0]);
          for (std::size_t i = 0; i < length; ++i) s += r.members[i % r.members.size()];
          s += r.non_members[0];
          s += s;
          EXPECT_EQ(count_run_of(r.kind, bytes(s) + start, s.size() - start, width), length)
              << "from " << start;
        }
      }
    }
  }
}

// A run that ends where readable memory ends, with nothing readable after it: no width reads a
// byte past the end (a delivery may fill its buffer to the last byte).
TEST(Scan, ReadsNothingPastTheEnd) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* memory = static_cast<unsigned char*>(map);
  ASSERT_EQ(mprotect(memory + page, page, PROT_NONE), 0);
  std::memset(memory, ' ', page);
  for (ScanWidth width : {ScanWidth::sixteen, ScanWidth::thirty_two, ScanWidth::sixty_four}) {
    if (width > widest_scan()) continue;
    for (std::size_t length = 0; length <= 600; ++length) {
      EXPECT_EQ(count_run_of(RunKind::white_space, memory + page - length, length, width), length)
          << "width " << (16 << static_cast<int>(width));
    }
  }
  munmap(map, 2 * page);
}

// Every three bytes in a row, at the start and at the end of the first eight, in a run that
// goes on past them: the narrowest scan, which works on words of eight or four bytes off x86,
// passes a carry between bytes only where one of them is outside already, and where a word ends
// that carry is lost, so these are the places where a wrong count would show.
TEST(Scan, EveryThreeBytesAtEitherEndOfAWord) {
  for (const RunCase& r : runs) {
    SCOPED_TRACE(r.name);
    const unsigned char member = static_cast<unsigned char>(r.members[0]);
    int wrong = 0;
    for (std::size_t at : {std::size_t{0}, std::size_t{5}}) {
      for (unsigned x = 0; x < 1u << 24; ++x) {
        unsigned char b[16];
        std::memset(b, member, sizeof b);
        b[at] = static_cast<unsigned char>(x);
        b[at + 1] = static_cast<unsigned char>(x >> 8);
        b[at + 2] = static_cast<unsigned char>(x >> 16);
        std::size_t expected = 0;
        while (expected < sizeof b &&
               r.members.find(static_cast<char>(b[expected])) != std::string::npos)
          ++expected;
        if (count_run_of(r.kind, b, sizeof b, ScanWidth::sixteen) != expected && ++wrong <= 3)
          ADD_FAILURE() << "bytes " << (x & 0xff) << " " << (x >> 8 & 0xff) << " " << (x >> 16)
                        << " at " << at;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The counts the program uses agree with the explicit widths.
TEST(Scan, ProgramCountsUseTheWidestScan) {
  std::string spaces(5000, ' ');
  spaces[4321] = 'x';
  EXPECT_EQ(count_white_space(bytes(spaces), spaces.size()), 4321u);
  std::string zeros(5000, '0');
  zeros[4000] = '1';
  EXPECT_EQ(count_zeros(bytes(zeros), zeros.size()), 4000u);
  EXPECT_EQ(count_digits(bytes(zeros), zeros.size()), 5000u);
}

// The build scans with what it was built for: on x86-64 the vectors, as wide as this processor
// has, read here through the compiler's own test of the processor; the word at a time where the
// build asks for it and off x86. A guard that left the vectors out would pass every test above,
// which only try the widths the build reports.
TEST(Scan, BuildScansWithWhatItWasBuiltFor) {
#if defined(DIVCHECK_PORTABLE_SCAN) || !defined(__SSE2__)
  EXPECT_TRUE(scans_words());
  EXPECT_EQ(widest_scan(), ScanWidth::sixteen);
#else
  EXPECT_FALSE(scans_words());
#if defined(__x86_64__)
  __builtin_cpu_init();
  ScanWidth widest = ScanWidth::sixteen;
  if (__builtin_cpu_supports("avx2")) widest = ScanWidth::thirty_two;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
    widest = ScanWidth::sixty_four;
  EXPECT_EQ(widest_scan(), widest);
#endif
#endif
}

// The width follows from the processor's features and the state the system saves. A width the
// processor or system lacks dies by SIGILL on the first long run, which no test on a machine
// that has it would see; so the choice is tested on the bits alone.
TEST(Scan, WidthChosenFromTheFeatureBits) {
  constexpr unsigned osxsave = 1u << 27, avx = 1u << 28, sse2_era = 1u << 0 | 1u << 19;
  constexpr unsigned bmi = 1u << 3, avx2 = 1u << 5, bmi2 = 1u << 8, avx512f = 1u << 16,
                     avx512bw = 1u << 30;
  constexpr unsigned avx512 = avx512f | avx512bw | bmi | bmi2 | avx2;
  constexpr uint64_t x87_sse = 0x3, ymm = 0x7, zmm = 0xE7;
  struct Row {
    const char* name;
    CpuFeatures features;
    ScanWidth width;
  };
  const Row rows[] = {
      {"nothing reported", {}, ScanWidth::sixteen},
      {"SSE2 only, no leaf 7", {1, sse2_era, 0, 0}, ScanWidth::sixteen},
      {"AVX without AVX2", {13, osxsave | avx, bmi, ymm}, ScanWidth::sixteen},
      {"AVX2, YMM saved", {13, osxsave | avx, avx2 | bmi | bmi2, ymm}, ScanWidth::thirty_two},
      {"AVX2, the system saves no YMM", {13, osxsave | avx, avx2, x87_sse}, ScanWidth::sixteen},
      {"AVX2, no OSXSAVE (XCR0 unreadable)", {13, avx, avx2, 0}, ScanWidth::sixteen},
      {"AVX2 reported, AVX not", {13, osxsave, avx2, ymm}, ScanWidth::sixteen},
      {"AVX2, leaf 7 beyond the highest leaf", {6, osxsave | avx, avx2, ymm}, ScanWidth::sixteen},
      {"AVX-512, ZMM saved", {13, osxsave | avx, avx512, zmm}, ScanWidth::sixty_four},
      {"AVX-512, ZMM not saved", {13, osxsave | avx, avx512, ymm}, ScanWidth::thirty_two},
      {"AVX-512, opmask saved but not ZMM",
       {13, osxsave | avx, avx512, ymm | 0x20},
       ScanWidth::thirty_two},
      {"AVX-512F without BW", {13, osxsave | avx, avx512 & ~avx512bw, zmm}, ScanWidth::thirty_two},
      {"AVX-512 without BMI2", {13, osxsave | avx, avx512 & ~bmi2, zmm}, ScanWidth::thirty_two},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(choose_scan_width(r.features), r.width);
  }
}

}  // namespace
}  // namespace divcheck
