#pragma once

#include <stdint.h>

#include "console/input_stream.h"

namespace divcheck {

/// Reads one decimal integer into `target`: skips white space, takes one sign and the run of
/// digits after it, and stores the value only when there were digits and it fits in 32 bits.
/// Never consumes the character that ends the number. Does nothing but add `failbit` once any
/// flag is set.
void read_int(InputStream& in, int32_t& target);

}  // namespace divcheck
