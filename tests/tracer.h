// The program under ptrace: the tests stop it at a chosen system call, send a signal there, or
// make the call fail. It stops at every call, or only at those a seccomp filter traps, which
// leaves the rest of the run at full speed.
#pragma once

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>

namespace divcheck::testing {

/// A system call of the traced program, at its entry or at its return.
struct SyscallStop {
  bool entry = false;
  long number = -1;                 ///< at a return, the call entered last
  unsigned long long args[6] = {};  ///< as that call was entered
  long long result = 0;             ///< at a return: the value, or -errno
};

/// The calls a seccomp filter stops the program at: those of `number` and, when `arg` is 0 to 5,
/// only those whose argument `arg` is `value`.
struct Trap {
  long number;
  int arg = -1;
  unsigned long long value = 0;
};

/// In a forked child about to exec the program: lets the parent trace it from the exec on.
void become_traced();
/// The same, with a seccomp filter that stops the program only at the entry of the calls `trap`
/// names (x86-64). The filter outlives the tracer: a trapped call made untraced fails with ENOSYS,
/// so the tracer stays attached to the end.
void become_traced(const Trap& trap);

/// False under an emulator, whose own system calls ptrace would stop rather than the program's;
/// says so.
bool traces_the_program();

/// The memory of process `pid` at `address`: as much of `size` bytes as could be read.
std::string peek(pid_t pid, unsigned long long address, std::size_t size);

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
  /// Where the program stops from its next resumption on: at the entry and the return of every
  /// call (the default), or only where its filter traps a call. Either way a call changed at its
  /// entry also stops at its return.
  void stop_at_every_call(bool every) { every_call_ = every; }

  /// Lets the stopped program go on, delivering any signal that stopped it.
  void resume();
  enum class Seen { nothing, stop, end, group_stop };
  /// The program's next system call stop, if it has come within `wait_us` microseconds. Other
  /// stops (a signal on its way, an event) are passed over, the program let go at each; with
  /// `report_group_stops`, a stop of the job by a signal is reported instead, the program left
  /// stopped there (detached, it stays stopped, as its parent was told).
  Seen poll(SyscallStop* stop, long wait_us);
  void report_group_stops(bool report) { report_group_stops_ = report; }

  /// Where one instruction left the program (x86-64): before the instruction at `ip`, with the
  /// signals of `blocked` held off (bit N-1 for signal N).
  struct Step {
    unsigned long long ip = 0;
    unsigned long long blocked = 0;
    long syscall = -1;  ///< the system call that instruction made, or -1
    /// A signal was delivered before the instruction ran: the stop before was on the way into
    /// its handler, an instant a breakpoint does not see.
    bool delivered = false;
  };
  /// Runs the stopped program for one instruction, delivering any signal that stopped it (a
  /// signal on its way is delivered, and the step stops before its handler's first instruction).
  /// False once it has ended, or made a group stop; `wait_status` says how. With `where` null,
  /// nothing is read of the stop.
  bool step(Step* where);
  /// True when the program is held in a group stop (its parent has been told of the stop).
  bool group_stopped() const { return stopped_ && status_ >> 16 == PTRACE_EVENT_STOP; }
  /// Held in a group stop: leaves the program stopped until a continue comes, and stops it again
  /// for the tracer then. False if no continue came within 30 s.
  bool listen_until_continued();
  /// x86-64: a breakpoint before the instruction at `address`, for `run_to_breakpoint`.
  bool set_breakpoint(unsigned long long address);
  void clear_breakpoint();
  /// Lets the program run, delivering the signals that come, until it comes to the breakpoint
  /// (stopped before that instruction: a step from there runs it), makes a group stop, or ends.
  /// Called again, it runs on from the breakpoint.
  Seen run_to_breakpoint();
  /// One step with the breakpoint out of the way, as `step` does it: true when it has left the
  /// program before the breakpoint's instruction, which `run_to_breakpoint` then runs first.
  bool step_at_breakpoint(bool* at_it);
  /// The instruction and mask where the program is stopped now.
  bool look(Step* where);
  /// The next instruction is a system call (x86-64: `syscall`), and which.
  bool at_syscall(long* number);
  /// Lets the program run to its next system call stop. False if it ended first (`wait_status`
  /// then says how), or made no stop for 30 s (a hang: a stop comes within microseconds).
  bool next_stop(SyscallStop* stop);
  /// The same, saying what came first: a system call stop, the end, or a reported group stop.
  Seen next(SyscallStop* stop);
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
  /// The wait status of the program's end, once a stop was looked for and the end found.
  int wait_status() const { return status_; }
  bool ended() const { return ended_; }
  /// The program's use of the processor, once it has ended.
  const struct rusage& usage() const { return usage_; }
  /// How many system call stops the program has made since its exec.
  long long stops() const { return stops_; }

 private:
  explicit Tracer(pid_t pid) : pid_(pid) {}
  bool wait_stop();
  bool collect(long wait_us);
  bool read_stop(SyscallStop* stop);

  pid_t pid_;
  bool attached_ = false;
  bool stopped_ = false;
  bool ended_ = false;
  bool every_call_ = true;
  bool report_group_stops_ = false;
  unsigned long long breakpoint_ = 0;  // its address, or 0
  long breakpoint_word_ = 0;           // the word there before the breakpoint
  bool at_breakpoint_ = false;
  bool return_wanted_ = false;  // a call changed at its entry: stop at its return too
  bool at_entry_ = false;       // the last system call stop was an entry (of either kind)
  bool in_entry_stop_ = false;  // the last stop was a call's entry under PTRACE_SYSCALL
  int status_ = 0;
  int deliver_ = 0;
  long long stops_ = 0;
  struct rusage usage_ = {};
  SyscallStop entered_;
};

}  // namespace divcheck::testing
