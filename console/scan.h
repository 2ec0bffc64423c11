// Bulk scanning over delivered characters: plain code over bytes, no I/O.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace divcheck {

/// Length of the run of white space (tab, line feed, vertical tab, form feed, carriage return,
/// blank) at the start of `p`.
size_t count_white_space(const unsigned char* p, size_t n);

/// Length of the run of the digit 0 at the start of `p`.
size_t count_zeros(const unsigned char* p, size_t n);

/// Length of the run of decimal digits at the start of `p`.
size_t count_digits(const unsigned char* p, size_t n);

enum class RunKind : unsigned char { white_space, zeros, digits };

/// How many bytes a vector of the scan holds: sixteen on every x86-64 processor, more where the
/// processor has AVX2 or AVX-512. Elsewhere (and with DIVCHECK_PORTABLE_SCAN) the scan takes a
/// machine word at a time, and `sixteen` is its only width.
enum class ScanWidth : unsigned char { sixteen, thirty_two, sixty_four };

/// The widest vectors this processor scans long runs with; the counts above use them.
ScanWidth widest_scan();

/// True when this build scans a machine word at a time (every processor without x86 vectors,
/// and DIVCHECK_PORTABLE_SCAN); false when it scans with vectors.
bool scans_words();

/// What the processor and the system report that decides the width (x86-64): the highest basic
/// cpuid leaf, ecx of leaf 1, ebx of leaf 7 (subleaf 0), and XCR0, the register state the
/// system saves (read only where leaf 1 reports OSXSAVE; 0 otherwise).
struct CpuFeatures {
  unsigned max_leaf = 0;
  unsigned leaf1_ecx = 0;
  unsigned leaf7_ebx = 0;
  uint64_t xcr0 = 0;
};

/// The widest vectors these features allow: AVX2 needs the YMM state saved, AVX-512 (with BW,
/// BMI and BMI2, which its scan uses) the opmask and ZMM state as well.
ScanWidth choose_scan_width(const CpuFeatures& features);

/// The same counts with vectors of at most `width` bytes, so that tests reach every width the
/// processor has.
size_t count_run_of(RunKind kind, const unsigned char* p, size_t n, ScanWidth width);

}  // namespace divcheck
