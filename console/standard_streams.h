// The process's standard input and output.
#pragma once

#include "console/input_stream.h"
#include "console/output_stream.h"

namespace divcheck {

OutputStream& standard_output();
InputStream& standard_input();

/// Classifies both handles and ties standard input to standard output. Reads and writes nothing.
void open_standard_streams();

}  // namespace divcheck
