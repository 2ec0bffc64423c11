/* The exec floor: the start-up floor's work, one read of standard input and one write of 32
 * bytes, with the system calls made directly and no C library at all (x86-64 Linux). Build:
 * cc -O2 -static -nostdlib -fno-stack-protector -o floor_exec floor_exec.c */
static long system_call3(long number, long a, long b, long c) {
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c)
                   : "rcx", "r11", "memory");
  return result;
}

void _start(void) {
  static const char text[] = "What is the smaller integer?\r\n\r\n";
  char byte;
  int status = system_call3(0, 0, (long)&byte, 1) < 0 ||              /* read */
               system_call3(1, 1, (long)text, 32) != 32;             /* write */
  system_call3(231, status, 0, 0);                                    /* exit_group */
  for (;;) {
  }
}
