// The few things divcheck needs of its operating system. Everything above this header is plain
// code over bytes; one implementation file per system defines these. The terminal's input comes
// through here as key events, as a console reports it.
#pragma once

#include <stddef.h>

#include "keyboard/key_event.h"

namespace divcheck::platform {

/// How a standard handle was classified at start-up.
enum class StreamKind : unsigned char {
  unusable,          ///< closed or invalid: every read is an error, every hand-over fails
  character_device,  ///< a terminal, /dev/null and the like
  pipe,              ///< a FIFO or a socket
  disk_file,         ///< anything else the system accepts
};

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;

StreamKind classify(int fd);

/// Reads up to `size` bytes, waiting until at least one byte or the end of the input arrives.
/// Returns the count, 0 at the end of the input, or -1 on an input error.
ptrdiff_t read_some(int fd, unsigned char* buffer, size_t size);

/// Writes every byte, in as many system writes as it takes. False on an error.
bool write_all(int fd, const unsigned char* bytes, size_t size);

/// Makes writes to a pipe or socket whose reader has gone fail instead of ending the process.
void ignore_broken_pipes();

/// Ends the process at once with `status`; nothing registered elsewhere runs.
[[noreturn]] void exit_process(int status);

// The terminal device, for the closing key wait.

/// Opens the controlling terminal for reading and writing; -1 when the process has none.
int open_terminal();
void close_terminal(int fd);

/// From the first `read_key_event` on, raw input is in force whenever the process is in the
/// terminal's foreground, until `leave_raw_mode` puts back the settings the job was given there
/// (read as it takes raw mode, and again after each stop, since they may change meanwhile).
/// Signals that end or stop the process put those settings back first.
/// False when the settings could not be read; nothing was changed then.
bool enter_raw_mode(int fd);
void leave_raw_mode(int fd);

/// Waits for the terminal's next key event, a press or a release, and stores it; false when
/// the terminal cannot be read. The console reports its input this way; a terminal sends bytes,
/// which are decoded into the same events.
bool read_key_event(int fd, KeyEvent* event);

}  // namespace divcheck::platform
