/*
 * Reads two integers in turn and settles them by elimination: equality first, then a zero operand,
 * and only then the remainder of the second by the first.
 */
#include "app/dialogue.h"

#include <stdint.h>

#include "console/read_int.h"
#include "console/text_output.h"

namespace divcheck {

void run_dialogue(InputStream& in, OutputStream& out) {
  int32_t smaller = 0;
  int32_t other = 0;
  write_text(out, "\nWhat is the smaller integar?\n");
  read_int(in, smaller);
  write_text(out, "\nWhat is the other integar?\n");
  read_int(in, other);
  end_line(out);

  // Wraps around rather than overflowing: zero exactly when the two are equal.
  auto difference = static_cast<uint32_t>(other) - static_cast<uint32_t>(smaller);
  if (difference == 0) {
    write_text(out, "\n\aThey are the same number\n");
    return;
  }
  // Two zeros have already left as equal, so exactly one is zero here. Returning now also keeps a
  // zero divisor away from the remainder below.
  if (smaller == 0 || other == 0) {
    write_text(out, "\nOne of the numbers is zero\n");
    write_text(out, "\t\aZero isn't a multiple of any number but zero\n");
    return;
  }
  // -2147483648 % -1 would trap; its remainder is 0.
  int32_t remainder = smaller == -1 ? 0 : other % smaller;
  write_int(end_line(out), smaller);
  write_text(out, remainder == 0 ? " is a multiple of " : " isn't a multiple of ");
  end_line(write_int(out, other));
}

}  // namespace divcheck
