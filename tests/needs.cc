/*
 * Finds out what the machine allows by trying it, and turns a refusal into one line for the
 * skipped test. refused() picks the attempt for a need and keeps its answer, empty when granted,
 * for the life of the process. Tracing and filtering are tried on a forked child, so the test
 * process itself is neither tracer of a lasting child nor filtered.
 */
#include "needs.h"

#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "test_support.h"

namespace divcheck::testing {

namespace {

std::string refusal(const char* need, const char* call, const std::string& error,
                    const char* remedy) {
  std::string said =
      std::string("needs ") + need + ", which this machine refuses (" + call + ": " + error + ")";
  // An empty remedy drops the "; " as well; remedy must not be null.
  return *remedy != '\0' ? said + "; " + remedy : said;
}

std::string ask_for_pseudo_terminal() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    close(master);
    close(slave);
    return "";
  }
  return refusal("a pseudo-terminal", "openpty", strerror(errno),
                 "mount devpts on /dev/pts, with /dev/ptmx, to provide one");
}

std::string ask_for_ptrace() {
  pid_t child = fork_tied();
  if (child < 0) return refusal("ptrace of its own child", "fork", strerror(errno), "");
  if (child == 0) {
    // The child only has to stay alive to be seized.
    pause();
    _exit(0);
  }
  // The error is saved at once, since kill and wait_for may change errno.
  int error = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0 ? 0 : errno;
  kill(child, SIGKILL);
  wait_for(child);
  if (error == 0) return "";
  return refusal("ptrace of its own child", "ptrace", strerror(error),
                 "kernel.yama.ptrace_scope 0 or 1 and no sandbox that refuses ptrace (or "
                 "CAP_SYS_PTRACE) provide it");
}

// The child installs a filter that lets every call through, and exits with the error, if any: a
// sandbox may also end it.
std::string ask_for_seccomp_filter() {
  pid_t child = fork_tied();
  if (child < 0) return refusal("a seccomp filter of its own", "fork", strerror(errno), "");
  if (child == 0) {
    struct sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    struct sock_fprog program = {1, &allow};
    // Without no_new_privs, an unprivileged process is refused a filter with EACCES, so this call
    // comes first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(errno);
    _exit(0);
  }
  Exit e = wait_for(child);
  if (e.exited && e.status == 0) return "";
  // The status is an errno value if the child exited, and a signal number if it was killed.
  std::string error =
      e.exited ? strerror(e.status) : std::string("ended by ") + strsignal(e.status);
  return refusal("a seccomp filter of its own", "prctl", error,
                 "a kernel built with CONFIG_SECCOMP_FILTER, in a sandbox that lets processes add "
                 "filters, provides it");
}

}  // namespace

// Each is asked the first time a test needs it.
const std::string& refused(Need need) {
  switch (need) {
    case Need::pseudo_terminal: {
      static const std::string said = ask_for_pseudo_terminal();
      return said;
    }
    case Need::ptrace: {
      static const std::string said = ask_for_ptrace();
      return said;
    }
    // Leaves the switch so that every path ends in a return.
    case Need::seccomp_filter:
      break;
  }
  static const std::string said = ask_for_seccomp_filter();
  return said;
}

}  // namespace divcheck::testing
