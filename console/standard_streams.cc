#include "console/standard_streams.h"

namespace divcheck {

namespace {

// Constant-initialised: no constructor runs at start-up, and the buffers cost nothing until
// their first use.
constinit OutputStream output;
constinit InputStream input;

}  // namespace

OutputStream& standard_output() { return output; }
InputStream& standard_input() { return input; }

void open_standard_streams() {
  output.open(platform::standard_output);
  input.open(platform::standard_input, &output);
}

}  // namespace divcheck
