#include "console/text_output.h"

#include <string.h>

namespace divcheck {

OutputStream& write_text(OutputStream& out, const char* text) {
  out.write(text, strlen(text));
  return out;
}

OutputStream& write_int(OutputStream& out, int32_t value) {
  char text[11];
  size_t start = sizeof text;
  // The magnitude in unsigned arithmetic, so the most negative value comes out whole.
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  do {
    text[--start] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[--start] = '-';
  // Byte by byte: after a failed byte the rest of the number is still offered.
  for (size_t i = start; i < sizeof text; ++i) out.write(&text[i], 1);
  return out;
}

OutputStream& end_line(OutputStream& out) {
  out.write("\n", 1);
  out.flush();
  return out;
}

void flush_output(OutputStream& out) {
  out.flush();
}

}  // namespace divcheck
