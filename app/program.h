#pragma once

namespace divcheck {

/// The whole run: the dialogue, then the closing key wait. Returns the key's code.
int run_program();

/// The process exit: hands over what standard output still holds, closes the terminal and ends
/// the process with `status`.
[[noreturn]] void end_program(int status);

}  // namespace divcheck
