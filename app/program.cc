/*
 * Runs the dialogue on the standard streams, with the closing key's code as result.
 */
#include "app/program.h"

#include "app/dialogue.h"
#include "app/wait_key.h"
#include "console/standard_streams.h"
#include "console/text_output.h"
#include "platform/platform.h"

namespace divcheck {

int run_program() {
  open_standard_streams();
  OutputStream& out = standard_output();
  run_dialogue(standard_input(), out);
  end_line(out);
  write_text(out, "Press any key...");
  return wait_key();
}

// Flushing must come first: exit_process does not return, so nothing later could write.
void end_program(int status) {
  standard_output().flush_at_exit();
  close_console_in();
  platform::exit_process(status);
}

}  // namespace divcheck
