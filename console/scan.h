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

}  // namespace divcheck
