/* The start-up floor: one read of standard input, one write of 32 bytes, nothing else. */
#include <unistd.h>

int main(void) {
  char byte;
  if (read(0, &byte, 1) < 0) return 1;
  return write(1, "What is the smaller integer?\r\n\r\n", 32) == 32 ? 0 : 1;
}
