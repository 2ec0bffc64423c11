// The same dialogue as most people would write it: iostreams, and a termios key read.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

// Opens the terminal itself, so redirected standard input cannot answer the key wait.
static int wait_key() {
  int fd = open("/dev/tty", O_RDWR);
  if (fd < 0) return -1;
  termios saved, raw;
  tcgetattr(fd, &saved);
  raw = saved;
  // Only the copy is changed; `saved` stays intact for the restore after the read.
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  // Unsigned, so that byte 255 returns 255 and stays distinct from the failure value -1.
  unsigned char c = 0;
  int result = read(fd, &c, 1) == 1 ? c : -1;
  tcsetattr(fd, TCSANOW, &saved);
  close(fd);
  return result;
}

int main() {
  int smaller = 0, other = 0;
  std::cout << "\nWhat is the smaller integar?\n";
  std::cin >> smaller;
  std::cout << "\nWhat is the other integar?\n";
  std::cin >> other;
  std::cout << std::endl;
  if (static_cast<unsigned>(other) - static_cast<unsigned>(smaller) == 0) {
    std::cout << "\n\aThey are the same number\n";
  } else if (smaller == 0 || other == 0) {
    std::cout << "\nOne of the numbers is zero\n\t\aZero isn't a multiple of any number but zero\n";
  } else {
    int remainder = smaller == -1 ? 0 : other % smaller;
    std::cout << std::endl
              << smaller << (remainder == 0 ? " is" : " isn't") << " a multiple of " << other
              << std::endl;
  }
  std::cout << std::endl << "Press any key...";
  // The prompt ends without a newline, and the key read bypasses std::cin, whose tie would
  // otherwise flush std::cout.
  std::cout.flush();
  return wait_key();
}
