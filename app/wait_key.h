#pragma once

#include "keyboard/key_event.h"

namespace divcheck {

/// The code a key press ends the wait with: its character, or else the lead code of its pair;
/// -1 for an event that does not end the wait.
int key_code(const KeyEvent& event);

/// Waits for one key press on the terminal itself, without echo, and returns its code; -1 at
/// once when the process has no terminal, or when reading it fails.
int wait_key();

/// Closes the terminal if `wait_key` opened it.
void close_console_in();

}  // namespace divcheck
