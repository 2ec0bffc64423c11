#include "console/standard_streams.h"

namespace divcheck {

namespace {

// Constant-initialised: no constructor runs at start-up, and the buffers cost nothing until
// their first use.
constinit OutputStream output;
constinit InputStream input;

}  // namespace

OutputStream& standard_output() {
  return output;
}
InputStream& standard_input() {
  return input;
}

void open_standard_streams() {
  output.open(platform::standard_output);
  input.open(platform::standard_input, &output);
  // A reader that has gone away makes writes fail, and the stream turns bad quietly. Only a
  // pipe or socket can raise the signal, so other destinations need no system call for it.
  if (output.kind() == platform::StreamKind::pipe) platform::ignore_broken_pipes();
}

}  // namespace divcheck
