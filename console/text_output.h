// The operations the program writes with. Each returns the stream, so calls can be chained.
#pragma once

#include <stdint.h>

#include "console/output_stream.h"

namespace divcheck {

/// Writes the bytes of a zero-ended text; a line feed inside it is a line end without a flush.
OutputStream& write_text(OutputStream& out, const char* text);

/// Writes `value` in decimal: a minus sign when negative, no other sign, fill or separator.
OutputStream& write_int(OutputStream& out, int32_t value);

/// Writes one line end, then flushes.
OutputStream& end_line(OutputStream& out);

void flush_output(OutputStream& out);

}  // namespace divcheck
