// Bulk scanning over delivered characters: plain code over bytes, no I/O.
#pragma once

#include <cstddef>

namespace divcheck {

/// Length of the run of white space (tab, line feed, vertical tab, form feed, carriage return,
/// blank) at the start of `p`.
std::size_t count_white_space(const unsigned char* p, std::size_t n);

/// Length of the run of the digit 0 at the start of `p`.
std::size_t count_zeros(const unsigned char* p, std::size_t n);

/// Length of the run of decimal digits at the start of `p`.
std::size_t count_digits(const unsigned char* p, std::size_t n);

enum class RunKind : unsigned char { white_space, zeros, digits };

/// The same counts with the vector width chosen by the caller, so that tests reach both: `wide`
/// uses the wide vectors for long runs where the processor has them (as the counts above do),
/// otherwise sixteen bytes at a time.
std::size_t count_run_of(RunKind kind, const unsigned char* p, std::size_t n, bool wide);

/// Whether this processor scans long runs with wide vectors.
bool wide_scan_available();

}  // namespace divcheck
