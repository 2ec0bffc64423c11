#include "console/scan.h"

#include <cstring>

namespace divcheck {

namespace {

constexpr bool is_white_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t count_white_space(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && is_white_space(p[i])) ++i;
  return i;
}

std::size_t count_zeros(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && p[i] == '0') ++i;
  return i;
}

std::size_t count_digits(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && is_digit(p[i])) ++i;
  return i;
}

std::size_t join_line_ends(unsigned char* p, std::size_t n) {
  auto first = static_cast<unsigned char*>(std::memchr(p, '\r', n));
  if (first == nullptr) return n;
  std::size_t out = static_cast<std::size_t>(first - p);
  for (std::size_t i = out; i < n; ++i) {
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') continue;
    p[out++] = p[i];
  }
  return out;
}

}  // namespace divcheck
