/* Starts programs the way the bench measures them: fork, setsid (no controlling terminal),
 * standard input from a file, standard output to a file truncated before each run, exec.
 * Runs are interleaved round by round; prints, per program, the median wall time in
 * microseconds, the largest peak resident size in KiB, and the median over the rounds of its
 * time over the first program's time in the same round (a load that comes and goes shifts
 * both times of a round alike, so this ratio is steadier than a ratio of medians).
 *
 * usage: launcher RUNS INPUT OUTPUT PROGRAM... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: launcher RUNS INPUT OUTPUT PROGRAM...\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  const char* input = argv[2];
  const char* output = argv[3];
  int programs = argc - 4;
  double* times = calloc((size_t)(runs * programs), sizeof *times);
  long* peak = calloc((size_t)programs, sizeof *peak);
  for (int r = 0; r < runs; ++r) {
    for (int p = 0; p < programs; ++p) {
      int in = open(input, O_RDONLY | O_CLOEXEC);
      int out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      double start = now_us();
      pid_t pid = fork();
      if (pid == 0) {
        setsid();
        dup2(in, 0);
        dup2(out, 1);
        execl(argv[4 + p], argv[4 + p], (char*)NULL);
        _exit(127);
      }
      int status;
      struct rusage usage;
      wait4(pid, &status, 0, &usage);
      times[p * runs + r] = now_us() - start;
      if (usage.ru_maxrss > peak[p]) peak[p] = usage.ru_maxrss;
      close(in);
      close(out);
    }
  }
  double* ratios = calloc((size_t)(runs * programs), sizeof *ratios);
  for (int p = 0; p < programs; ++p) {
    for (int r = 0; r < runs; ++r) ratios[p * runs + r] = times[p * runs + r] / times[r];
    qsort(ratios + p * runs, (size_t)runs, sizeof *ratios, by_value);
  }
  for (int p = 0; p < programs; ++p) {
    qsort(times + p * runs, (size_t)runs, sizeof *times, by_value);
    printf("%s %.1f %ld %.4f\n", argv[4 + p], times[p * runs + runs / 2], peak[p],
           ratios[p * runs + runs / 2]);
  }
  return 0;
}
