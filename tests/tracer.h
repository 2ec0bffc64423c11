// The program under ptrace, one system call at a time: the tests stop it at a chosen call, send
// a signal there, or make the call fail.
#pragma once

#include <sys/types.h>

namespace divcheck::testing {

/// A system call of the traced program, at its entry or at its return.
struct SyscallStop {
  bool entry = false;
  long number = -1;                 ///< at a return, the call entered last
  unsigned long long args[6] = {};  ///< as that call was entered
  long long result = 0;             ///< at a return: the value, or -errno
};

/// In a forked child about to exec the program: lets the parent trace it from the exec on.
void become_traced();

class Tracer {
 public:
  /// Takes hold of a running process where it is (a grandchild will do).
  static Tracer seize(pid_t pid);
  /// Takes hold of a child that called `become_traced` and runs it to the return of its exec:
  /// every call after that is the program's.
  static Tracer adopt(pid_t child);
  Tracer(Tracer&& other) noexcept;
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  ~Tracer();

  /// False if the program could not be taken hold of, or has ended.
  bool stopped() const { return stopped_; }
  /// Lets the program run to its next system call stop, delivering any signal on its way.
  /// False if it ended first (`wait_status` then says how) or did not stop within ten seconds.
  bool next_stop(SyscallStop* stop);
  /// Lets the program run to the entry (or return) of the call `number`; for ioctl, only the
  /// request `request`. SYS_ppoll stands for either way of polling.
  bool run_to(bool at_return, long number, unsigned long request = 0);

  // Changing a call: on x86-64 only.

  /// At an entry stop: the kernel does not run the call; its return gives -ENOSYS until set.
  void skip_call();
  /// At a return stop: what the call gives the program.
  void set_result(long long value);
  /// At an entry stop: the call's argument `index` (from 0) as the kernel will see it. The
  /// register keeps the new value: put the old one back at the return.
  void set_arg(int index, unsigned long long value);

  /// Lets the program go on untraced, with any signal sent meanwhile still pending.
  void detach();
  /// The wait status of the program's end, once `next_stop` has seen it.
  int wait_status() const { return status_; }
  bool ended() const { return ended_; }

 private:
  explicit Tracer(pid_t pid) : pid_(pid) {}
  bool wait_stop();

  pid_t pid_;
  bool attached_ = false;
  bool stopped_ = false;
  bool ended_ = false;
  int status_ = 0;
  SyscallStop entered_;
};

}  // namespace divcheck::testing
