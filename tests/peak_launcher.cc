// Runs a program and reports on descriptor 3 its wait status and its peak resident set in KiB,
// as the kernel counts it (ru_maxrss). A process's peak counts what it held before its exec: a
// program forked straight from the test process would be charged with the test's own pages.
// Forked from this small launcher, it is charged with its own and the launcher's few.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  pid_t pid = fork();
  if (pid == 0) {
    close(3);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 127;
  dprintf(3, "%d %ld\n", status, usage.ru_maxrss);
  return 0;
}
