// The key strings of the terminal modes whose forms differ from xterm's defaults, each with
// every modifier the mode sends, and the code a PC console gives for the key: PuTTY's and
// pterm's VT100+ function keys, xterm's Sun function-key mode and the Sun consoles, 8-bit
// controls, xterm's modifyCursorKeys 1 and 3, and FreeBSD's syscons console.
#pragma once

#include <string>
#include <vector>

namespace divcheck::testing {

struct ModeKey {
  std::string name;  // the mode, the key and its modifiers: "Sun mode: Ctrl+F1"
  std::string bytes;
  int code;
};

/// Every string of those modes that the decoder reads as its key: a form that stands for
/// another key in a terminal more in use is not among them.
const std::vector<ModeKey>& terminal_mode_keys();

}  // namespace divcheck::testing
