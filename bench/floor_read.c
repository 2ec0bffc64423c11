/* The read floor: standard input in 4096-byte requests until the end, discarded. */
#include <unistd.h>

int main(void) {
  static char buffer[4096];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
