#include "console/read_int.h"

#include "console/scan.h"
#include "console/text_output.h"

namespace divcheck {

namespace {

// The number text: a sign and the significant digits, in a fixed field. Digits that arrive
// when it is full are consumed and dropped; such a number is out of range anyway.
struct NumberText {
  static constexpr size_t capacity = 31;
  char text[capacity + 1] = {};
  size_t length = 0;
  bool any_digit = false;    // zeros included
  bool significant = false;  // a non-zero digit was seen
};

enum class Stop { character, end, error };

constexpr unsigned char byte_26 = 26;

// Makes sure a character is at `next()`, asking for a delivery when none is left (`pass` as
// for `InputSource::refill`). The byte 26 ends its delivery there: if nothing came before it,
// that is the end of the input.
Stop peek(InputSource& source, InputSource::Counter pass = nullptr) {
  for (;;) {
    if (source.unsearched() == 0) {
      switch (source.refill(pass)) {
        case InputSource::Refill::delivered:
          break;
        case InputSource::Refill::end:
          return Stop::end;
        case InputSource::Refill::error:
          return Stop::error;
      }
    }
    if (*source.next() != byte_26) return Stop::character;
    if (source.cut()) return Stop::end;
  }
}

// Takes `run` bytes of the `n` at `next()`. True when the run ended at a character of the
// delivery (not at its end, and not at the byte 26, which `peek` deals with).
bool took_run(InputSource& source, size_t run, size_t n) {
  source.take(run);
  return run < n && *source.next() != byte_26;
}

void skip_white_space(InputSource& source) {
  // The end of the input only ends the skip; the scan asks the source again.
  while (peek(source, count_white_space) == Stop::character) {
    size_t n = source.unsearched();
    if (took_run(source, count_white_space(source.next(), n), n)) return;
  }
}

void append(NumberText& number, const unsigned char* digits, size_t n) {
  for (size_t i = 0; i < n && number.length < NumberText::capacity; ++i) {
    number.text[number.length++] = static_cast<char>(digits[i]);
  }
}

Stop scan_field(InputSource& source, NumberText& number) {
  Stop stop = peek(source);
  if (stop != Stop::character) return stop;
  unsigned char first = *source.next();
  if (first == '+' || first == '-') {
    number.text[number.length++] = static_cast<char>(first);
    source.take(1);
  }
  for (;;) {
    stop = peek(source);
    if (stop != Stop::character) return stop;
    const unsigned char* p = source.next();
    size_t n = source.unsearched();
    size_t zeros = number.significant ? 0 : count_zeros(p, n);
    size_t digits = count_digits(p + zeros, n - zeros);
    number.any_digit = number.any_digit || zeros + digits > 0;
    if (digits > 0) {
      number.significant = true;
      append(number, p + zeros, digits);
    }
    if (took_run(source, zeros + digits, n)) return Stop::character;
  }
}

// The value of the number text, if it lies in the signed 32-bit range.
bool convert(const NumberText& number, int32_t& value) {
  if (!number.any_digit) return false;
  bool negative = number.length > 0 && number.text[0] == '-';
  size_t start = number.length > 0 && (number.text[0] == '-' || number.text[0] == '+');
  if (number.length - start > 10) return false;
  int64_t magnitude = 0;
  for (size_t i = start; i < number.length; ++i) {
    magnitude = magnitude * 10 + (number.text[i] - '0');
  }
  int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value < INT32_MIN || signed_value > INT32_MAX) return false;
  value = static_cast<int32_t>(signed_value);
  return true;
}

}  // namespace

void read_int(InputStream& in, int32_t& target) {
  if (in.state_ != goodbit) {
    in.state_ |= failbit;
    return;
  }
  if (in.tie_ != nullptr) flush_output(*in.tie_);
  skip_white_space(in.source_);
  NumberText number;
  Stop stop = scan_field(in.source_, number);
  if (stop != Stop::character) in.state_ |= eofbit;
  int32_t value = 0;
  if (stop == Stop::error || !convert(number, value)) {
    in.state_ |= failbit;
    return;
  }
  target = value;
}

}  // namespace divcheck
