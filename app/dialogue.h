#pragma once

#include "console/input_stream.h"
#include "console/output_stream.h"

namespace divcheck {

/// Asks for two integers and writes whether the first divides the second, or that they are the
/// same, or that one is zero. A number that cannot be read counts as 0.
void run_dialogue(InputStream& in, OutputStream& out);

}  // namespace divcheck
