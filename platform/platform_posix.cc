// The POSIX implementation of the platform seam: the standard streams, the terminal device and
// the exit. The terminal's raw mode, with the signals around it, is in terminal_posix.cc.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace divcheck::platform {

StreamKind classify(int fd) {
  struct stat st;
  if (fstat(fd, &st) == -1) return StreamKind::unusable;
  if (S_ISCHR(st.st_mode)) return StreamKind::character_device;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return StreamKind::pipe;
  return StreamKind::disk_file;
}

namespace {

// A descriptor inherited in non-blocking mode must still behave as a blocking one. However the
// wait ends, interrupted or not, the caller tries its read or write again.
void wait_until_ready(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  poll(&p, 1, -1);
}

}  // namespace

ptrdiff_t read_some(int fd, unsigned char* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    wait_until_ready(fd, POLLIN);
  }
}

bool write_all(int fd, const unsigned char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
    } else if (n == -1 && errno == EINTR) {
      continue;
    } else if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_until_ready(fd, POLLOUT);
    } else {
      return false;
    }
  }
  return true;
}

void ignore_broken_pipes() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

#if defined(DIVCHECK_COVERAGE)
extern "C" void __gcov_dump();
#endif

void exit_process(int status) {
#if defined(DIVCHECK_COVERAGE)
  __gcov_dump();
#endif
  _exit(status);
}

int open_terminal() {
  for (;;) {
    // Non-blocking: the wait reads only once the terminal has something for it, or to let job
    // control stop a job in the background. A read made just after a continue, with the shell's
    // line mode still in force, must come back at once rather than wait for a whole line.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd != -1 || errno != EINTR) return fd;
  }
}

void close_terminal(int fd) {
  close(fd);
}

}  // namespace divcheck::platform
