#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace divcheck {
void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << testing::describe_event(event);
}
}  // namespace divcheck

namespace divcheck::testing {

std::string signal_name(int sig) {
  return std::string("SIG") + sigabbrev_np(sig);
}

std::string system_call_name(long number, unsigned long long request) {
  struct Named {
    long number;
    unsigned long long request;
    const char* name;
  };
  static const Named names[] = {
    {SYS_openat, 0, "openat"},
#if defined(SYS_open)
    {SYS_open, 0, "open"},
#endif
    {SYS_fcntl, 0, "fcntl"},
#if defined(SYS_fstat)
    {SYS_fstat, 0, "fstat"},
#endif
#if defined(SYS_newfstatat)
    {SYS_newfstatat, 0, "newfstatat"},
#endif
#if defined(SYS_getpgrp)
    {SYS_getpgrp, 0, "getpgrp"},
#endif
    {SYS_gettid, 0, "gettid"},
    {SYS_tgkill, 0, "tgkill"},
    {SYS_kill, 0, "kill"},
    {SYS_ioctl, TCGETS, "tcgetattr"},
    {SYS_ioctl, TCSETS, "tcsetattr"},
    {SYS_ioctl, TIOCGPGRP, "tcgetpgrp"},
    {SYS_ioctl, TIOCSPGRP, "tcsetpgrp"},
    {SYS_rt_sigaction, 0, "rt_sigaction"},
    {SYS_rt_sigprocmask, 0, "rt_sigprocmask"},
    {SYS_rt_sigpending, 0, "rt_sigpending"},
    {SYS_rt_sigtimedwait, 0, "rt_sigtimedwait"},
#if defined(SYS_poll)
    {SYS_poll, 0, "poll"},
#endif
    {SYS_ppoll, 0, "ppoll"},
    {SYS_read, 0, "read"},
    {SYS_write, 0, "write"},
    {SYS_close, 0, "close"},
    {SYS_fsync, 0, "fsync"},
    {SYS_getpid, 0, "getpid"},
    {SYS_getpgid, 0, "getpgid"},
    {SYS_exit, 0, "exit"},
    {SYS_exit_group, 0, "exit_group"},
#if defined(SYS_arch_prctl)
    {SYS_arch_prctl, 0, "arch_prctl"},
#endif
    {SYS_set_tid_address, 0, "set_tid_address"},
    {SYS_set_robust_list, 0, "set_robust_list"},
#if defined(SYS_rseq)
    {SYS_rseq, 0, "rseq"},
#endif
    {SYS_prlimit64, 0, "prlimit64"},
#if defined(SYS_readlink)
    {SYS_readlink, 0, "readlink"},
#endif
    {SYS_readlinkat, 0, "readlinkat"},
    {SYS_getrandom, 0, "getrandom"},
    {SYS_brk, 0, "brk"},
    {SYS_mmap, 0, "mmap"},
    {SYS_mprotect, 0, "mprotect"},
    {SYS_munmap, 0, "munmap"},
  };
  for (const Named& n : names) {
    if (n.number == number && (number != SYS_ioctl || n.request == request)) return n.name;
  }
  std::string what = "system call " + std::to_string(number);
  if (number == SYS_ioctl) what += " (ioctl " + std::to_string(request) + ")";
  return what;
}

std::string describe_event(const KeyEvent& event) {
  struct Bit {
    uint32_t bit;
    const char* name;
  };
  static const Bit bits[] = {
      {RIGHT_ALT_PRESSED, "RIGHT_ALT_PRESSED"}, {LEFT_ALT_PRESSED, "LEFT_ALT_PRESSED"},
      {RIGHT_CTRL_PRESSED, "RIGHT_CTRL_PRESSED"}, {LEFT_CTRL_PRESSED, "LEFT_CTRL_PRESSED"},
      {SHIFT_PRESSED, "SHIFT_PRESSED"},          {ENHANCED_KEY, "ENHANCED_KEY"},
  };
  std::string state;
  uint32_t rest = event.control_key_state;
  for (const Bit& b : bits) {
    if (!(rest & b.bit)) continue;
    if (!state.empty()) state += " | ";
    state += b.name;
    rest &= ~b.bit;
  }
  if (rest != 0) {
    if (!state.empty()) state += " | ";
    state += std::to_string(rest);
  }
  if (state.empty()) state.push_back('0');
  char scan[8];
  snprintf(scan, sizeof scan, "0x%02x", static_cast<unsigned>(event.scan_code));
  return std::string(event.key_down ? "" : "released, ") + "scan code " + scan + ", state " +
         state + ", character " + std::to_string(event.character);
}

std::string first_difference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  auto from_there = [at](const std::string& text) {
    std::string part = at < text.size() ? text.substr(at, 16) : "";
    return ::testing::PrintToString(part) + (at + 16 < text.size() ? "..." : "");
  };
  return "they first differ at byte " + std::to_string(at) + " (" +
         std::to_string(expected.size()) + " bytes expected, " + std::to_string(got.size()) +
         " got): expected " + from_there(expected) + " from there, got " + from_there(got);
}

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

namespace {

void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

}  // namespace

const char* program_path() {
  const char* named = getenv("DIVCHECK_PROGRAM");
  return named != nullptr && *named != '\0' ? named : DIVCHECK_PROGRAM;
}

std::vector<std::string> program_command() {
  std::vector<std::string> words;
  std::string emulator = DIVCHECK_EMULATOR;  // its words separated by the byte 31
  for (std::size_t from = 0; from < emulator.size();) {
    std::size_t end = emulator.find('\x1f', from);
    if (end == std::string::npos) end = emulator.size();
    words.push_back(emulator.substr(from, end - from));
    from = end + 1;
  }
  words.emplace_back(program_path());
  return words;
}

bool program_on_glibc() {
  // glibc's start files mark every program with an ABI note ("GNU", type 1, 16 bytes), in the
  // program's own byte order; musl's do not.
  const std::string little("\4\0\0\0\x10\0\0\0\1\0\0\0GNU\0", 16);
  const std::string big("\0\0\0\4\0\0\0\x10\0\0\0\1GNU\0", 16);
  std::string program = read_file(program_path());
  return program.find(little) != std::string::npos || program.find(big) != std::string::npos;
}

int program_rtmin() {
  constexpr int first_real_time = 32;  // on every Linux system
  return first_real_time + (program_on_glibc() ? 2 : 3);
}

bool emulated() {
  return DIVCHECK_EMULATOR[0] != '\0';
}

std::string program_shell_command() {
  std::string line;
  for (const std::string& word : program_command()) {
    if (!line.empty()) line += ' ';
    line += '\'';
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

void exec_program() {
  std::vector<std::string> words = program_command();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

namespace {

// In a new child: killed as soon as `parent` ends, even if it has already.
void tie_to(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

}  // namespace

pid_t fork_tied() {
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) tie_to(parent);
  return pid;
}

pid_t forkpty_tied(int* master) {
  pid_t parent = getpid();
  pid_t pid = forkpty(master, nullptr, nullptr, nullptr);
  if (pid == 0) tie_to(parent);
  return pid;
}

void kill_session(pid_t sid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return;
  while (struct dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // After the name in parentheses: state, parent, process group, session.
    std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
    std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    long session = 0;
    if (sscanf(stat.c_str() + close_paren + 1, " %*c %*d %*d %ld", &session) == 1 && session == sid)
      kill(static_cast<pid_t>(pid), SIGKILL);
  }
  closedir(proc);
}

std::string read_all(int fd) {
  std::string all;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      all.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return all;
    }
  }
}

void write_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write");
    done += static_cast<std::size_t>(n);
  }
}

Pipe::Pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  read = fds[0];
  write = fds[1];
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

void Pipe::close_read() {
  if (read >= 0) ::close(read);
  read = -1;
}

void Pipe::close_write() {
  if (write >= 0) ::close(write);
  write = -1;
}

TempFile::TempFile(const std::string& contents) {
  char name[] = "/tmp/divcheck-test-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) fail("mkstemp");
  path = name;
  write_bytes(fd, contents);
  ::close(fd);
}

TempFile::~TempFile() {
  unlink(path.c_str());
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string all = read_all(fd);
  ::close(fd);
  return all;
}

std::string TempFile::contents() const {
  return read_file(path);
}

std::string read_ready(int fd, int timeout_ms) {
  std::string got;
  struct pollfd p = {fd, POLLIN, 0};
  int wait = timeout_ms;
  while (poll(&p, 1, wait) > 0 && (p.revents & POLLIN)) {
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
    wait = 0;
  }
  return got;
}

std::string read_until(int fd, const std::string& needle, int timeout_ms) {
  std::string got;
  long long deadline = now_ms() + timeout_ms;
  while (got.find(needle) == std::string::npos) {
    long long left = deadline - now_ms();
    if (left <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

bool wait_for_raw_mode(int master) {
  for (int i = 0; i < 500; ++i) {
    struct termios t;
    tcgetattr(master, &t);
    if (!(t.c_lflag & ICANON)) return true;
    usleep(10 * 1000);
  }
  return false;
}

struct termios fresh_settings() {
  int master = -1, slave = -1;
  struct termios t = {};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &t);
    ::close(master);
    ::close(slave);
  }
  return t;
}

bool same_settings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

namespace {

// The state a /proc stat file gives, or '\0' when it is gone.
char state_in(const std::string& stat_file) {
  std::string stat = read_file(stat_file);
  std::size_t close_paren = stat.rfind(')');  // the name in parentheses may hold anything
  return close_paren != std::string::npos && stat.size() > close_paren + 2 ? stat[close_paren + 2]
                                                                           : '\0';
}

}  // namespace

char process_state(pid_t pid) {
  return state_in("/proc/" + std::to_string(pid) + "/stat");
}

bool stopped(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool seen = false, all = true;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    seen = true;
    all = all && state_in(tasks + "/" + entry->d_name + "/stat") == 'T';
  }
  closedir(dir);
  return seen && all;
}

namespace {

long long field_of(const std::string& text, const char* name) {
  std::size_t at = text.find(name);
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + std::strlen(name)));
}

}  // namespace

Look look_at(pid_t pid) {
  Look look;
  std::string dir = "/proc/" + std::to_string(pid);
  // The bytes first: a read shown after them has not yet taken what was typed before them (read
  // last, they could count what the read shown took since). Then the call, before and after the
  // state: asleep must mean asleep in that call, not in one the program went on to.
  std::string io = read_file(dir + "/io");
  std::string call = read_file(dir + "/syscall");
  std::string stat = read_file(dir + "/stat");
  bool same_call = read_file(dir + "/syscall") == call;
  std::size_t paren = stat.rfind(')');  // the name in parentheses may hold anything
  if (paren == std::string::npos) return look;
  // After the name: the state, then 10 fields up to the processor time in user and system mode.
  char state = '\0';
  unsigned long long user = 0, system = 0;
  if (sscanf(stat.c_str() + paren + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
             &state, &user, &system) != 3)
    return look;
  look.cpu_seconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  look.read = field_of(io, "rchar: ");
  look.written = field_of(io, "wchar: ");
  // The call was read before the state: had the program been at one of the tracer's stops then,
  // it would be there still (only the tracer lets it go), so asleep means the call was a wait.
  if (call.empty() || call.compare(0, 7, "running") == 0 || state != 'S' || !same_call) return look;
  const char* at = call.c_str();
  char* end = nullptr;
  look.number = strtol(at, &end, 10);
  for (int i = 0; i < 6 && end != nullptr; ++i) look.args[i] = strtoull(end, &end, 16);
  look.asleep = look.number >= 0;
  return look;
}

std::string read_until_asked(int fd, const std::string& needle, pid_t program, int input) {
  if (emulated()) return read_until(fd, needle);
  std::string got;
  long long give_up = now_ms() + 5000;
  while (got.find(needle) == std::string::npos && now_ms() < give_up) {
    got += read_ready(fd, 10);
    // Nothing queued, then asleep in a read: a read that came after its input was taken, and
    // what the program wrote before it is in the pipe now. (Looked at the other way round, the
    // read could be the one that took the input, woken but not yet running.)
    int queued = -1;
    if (ioctl(input, FIONREAD, &queued) != 0 || queued != 0) continue;
    Look look = look_at(program);
    if (look.asleep && look.number == SYS_read && look.args[0] == 0) {
      got += read_ready(fd, 0);
      break;
    }
  }
  return got;
}

struct termios shell_own_settings() {
  struct termios t = fresh_settings();
  t.c_cc[VERASE] = 8;
  return t;
}

struct termios settings_changed_while_stopped() {
  struct termios t = fresh_settings();
  t.c_iflag &= ~static_cast<tcflag_t>(IXON);
  // Raw mode keeps the kill character: raw mode made from these settings shows it.
  t.c_cc[VKILL] = 'X' - '@';
  return t;
}

bool raw_made_from(const struct termios& now, const struct termios& base) {
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (i != VMIN && i != VTIME && now.c_cc[i] != base.c_cc[i]) return false;
  }
  return now.c_oflag == base.c_oflag && now.c_cflag == base.c_cflag &&
         !(now.c_lflag & (ICANON | ECHO));
}

Exit wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  Exit e;
  e.exited = WIFEXITED(status);
  e.status = e.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return e;
}

Run run_program(const std::string& input, Destination in, Destination out) {
  TempFile in_file(input);
  TempFile out_file;
  Pipe in_pipe;
  Pipe out_pipe;
  Pipe err_pipe;
  pid_t pid = fork_tied();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setsid();  // no controlling terminal: the key wait returns at once
    int in_fd = in == Destination::file ? open(in_file.path.c_str(), O_RDONLY) : in_pipe.read;
    int out_fd =
        out == Destination::file ? open(out_file.path.c_str(), O_WRONLY | O_TRUNC) : out_pipe.write;
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_pipe.write, 2);
    exec_program();
    _exit(127);
  }
  in_pipe.close_read();
  out_pipe.close_write();
  err_pipe.close_write();
  if (in == Destination::pipe) write_bytes(in_pipe.write, input);
  in_pipe.close_write();
  Run run;
  if (out == Destination::pipe) run.out = read_all(out_pipe.read);
  run.err = read_all(err_pipe.read);
  run.exit = wait_for(pid);
  if (out == Destination::file) run.out = out_file.contents();
  return run;
}

namespace {

// The job the forkpty child runs, for its `fg`.
volatile pid_t job = -1;
// With job control: the settings the job is given at `fg`, and the shell's own.
volatile sig_atomic_t gives_settings = 0;
struct termios settings_at_fg;
struct termios shell_settings;

void foreground_job(int) {
  int tty = open("/dev/tty", O_RDWR);
  if (gives_settings) tcsetattr(tty, TCSANOW, &settings_at_fg);
  tcsetpgrp(tty, job);
  close(tty);
  kill(-job, SIGCONT);
}

// As a shell does at a stop of its foreground job: the terminal back in its own hands, with its
// own settings. A job stopped in the background leaves both as they are.
void take_terminal_back() {
  int tty = open("/dev/tty", O_RDWR);
  if (tcgetpgrp(tty) == job) {
    tcsetpgrp(tty, getpgrp());
    tcsetattr(tty, TCSANOW, &shell_settings);
  }
  close(tty);
}

}  // namespace

TerminalRun::TerminalRun(const std::string& stdin_file, const std::string& stdout_file,
                         bool check_leftover, bool background)
    : TerminalRun(
          TerminalOptions{stdin_file, stdout_file, false, check_leftover, background, 0, {}, {}}) {}

TerminalRun::TerminalRun(const TerminalOptions& options) {
  Pipe report_pipe;
  Pipe stops_pipe;
  pid = forkpty_tied(&master);
  if (pid < 0) fail("forkpty");
  if (pid == 0) {
    // The signals as the test sets them, whatever the tests inherited (a script's background
    // job, say, ignores SIGINT and SIGQUIT).
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGUSR1, foreground_job);
    for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
    if (options.erase != 0) {
      struct termios t;
      tcgetattr(0, &t);
      t.c_cc[VERASE] = options.erase;
      tcsetattr(0, TCSANOW, &t);
    }
    if (!options.stdin_file.empty()) dup2(open(options.stdin_file.c_str(), O_RDONLY), 0);
    if (!options.stdout_file.empty()) {
      dup2(open(options.stdout_file.c_str(), O_WRONLY | O_TRUNC), 1);
    }
    if (options.job_control) {
      settings_at_fg = settings_changed_while_stopped();
      shell_settings = shell_own_settings();
      gives_settings = 1;
    }
    // Like a shell with job control: the program runs as the terminal's foreground job.
    signal(SIGTTOU, SIG_IGN);
    pid_t child = fork_tied();
    if (child == 0) {
      setpgid(0, 0);
      if (!options.background) {
        int tty = open("/dev/tty", O_RDWR);
        tcsetpgrp(tty, getpid());
        close(tty);
      }
      signal(SIGTTOU, SIG_DFL);
      // What the starter leaves the program: its ignores (SIGTTOU's among them) and its mask.
      for (int sig : options.ignored_signals) signal(sig, SIG_IGN);
      sigset_t held;
      sigemptyset(&held);
      for (int sig : options.held_signals) sigaddset(&held, sig);
      sigprocmask(SIG_SETMASK, &held, nullptr);
      // Signals that dump core leave no core file behind in the tests.
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (options.close_stdin) close(0);
      exec_program();
      _exit(127);
    }
    setpgid(child, child);
    job = child;
    // Tell the test which process is the program, then wait for it like a shell would.
    write_bytes(report_pipe.write, std::to_string(child) + "\n");
    int status = 0;
    struct rusage usage = {};
    for (;;) {
      if (wait4(child, &status, options.job_control ? WUNTRACED : 0, &usage) == -1) {
        if (errno == EINTR) continue;
        break;
      }
      if (!WIFSTOPPED(status)) break;
      // The settings the job left in force as it stopped, then the terminal taken back.
      struct termios left_in_force = {};
      int tty = open("/dev/tty", O_RDWR);
      tcgetattr(tty, &left_in_force);
      close(tty);
      take_terminal_back();
      std::string stop(1, static_cast<char>(WSTOPSIG(status)));
      stop.append(reinterpret_cast<const char*>(&left_in_force), sizeof left_in_force);
      write_bytes(stops_pipe.write, stop);
    }
    long long cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                       usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    std::string left;
    int tty = open("/dev/tty", O_RDWR);
    tcsetpgrp(tty, getpgrp());
    if (options.check_leftover) {
      // Whatever the program left queued, read raw; then the settings are put back as found.
      struct termios found, raw;
      tcgetattr(tty, &found);
      raw = found;
      cfmakeraw(&raw);
      tcsetattr(tty, TCSANOW, &raw);
      left = read_ready(tty, 200);
      tcsetattr(tty, TCSANOW, &found);
    }
    write_bytes(report_pipe.write,
                std::to_string(status) + " " + std::to_string(cpu_us) + "\n" + left);
    _exit(0);
  }
  report_pipe.close_write();
  report = report_pipe.read;
  report_pipe.read = -1;
  stops_pipe.close_write();
  stops = stops_pipe.read;
  stops_pipe.read = -1;
  std::string line = read_until(report, "\n");
  program = static_cast<pid_t>(std::stol(line));
}

TerminalRun::~TerminalRun() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    if (program > 0) kill(program, SIGKILL);
    wait_for(pid);
  }
  if (master >= 0) ::close(master);
  if (report >= 0) ::close(report);
  if (stops >= 0) ::close(stops);
}

void TerminalRun::bring_to_foreground() {
  kill(pid, SIGUSR1);
}

void TerminalRun::continue_in_background() {
  kill(-program, SIGCONT);
}

int TerminalRun::next_stop(int timeout_ms) {
  struct pollfd p = {stops, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  // Written at once, and far shorter than a pipe's buffer: the whole report is there.
  char report_bytes[1 + sizeof(struct termios)];
  if (::read(stops, report_bytes, sizeof report_bytes) != sizeof report_bytes) return 0;
  std::memcpy(&settings_at_stop, report_bytes + 1, sizeof settings_at_stop);
  return static_cast<unsigned char>(report_bytes[0]);
}

bool TerminalRun::ended_within(int timeout_ms) {
  struct pollfd p = {report, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

Exit TerminalRun::finish() {
  // A wait that never ends fails the test as a death by SIGKILL instead of hanging it.
  if (!ended_within(10000)) kill(program, SIGKILL);
  std::string all = read_all(report);
  wait_for(pid);
  pid = -1;
  std::size_t end = all.find('\n');
  std::size_t blank = all.find(' ');
  int status = std::stoi(all.substr(0, blank));
  cpu_seconds = std::stod(all.substr(blank + 1, end - blank - 1)) / 1e6;
  leftover = all.substr(end + 1);
  Exit e;
  e.exited = WIFEXITED(status);
  e.status = e.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return e;
}

}  // namespace divcheck::testing
