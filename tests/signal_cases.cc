#include "signal_cases.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace divcheck::testing {

bool operator==(const Place& a, const Place& b) {
  return a.entry == b.entry && a.number == b.number && a.request == b.request;
}

std::string call_name(const Place& p) {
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
    {SYS_ppoll, 0, "ppoll"},
    {SYS_read, 0, "read"},
    {SYS_close, 0, "close"},
    {SYS_getpid, 0, "getpid"},
    {SYS_getpgid, 0, "getpgid"},
    {SYS_exit_group, 0, "exit_group"},
  };
  for (const Named& n : names) {
    if (n.number == p.number && n.request == p.request) return n.name;
  }
  std::string what = "system call " + std::to_string(p.number);
  if (p.number == SYS_ioctl) what += " (ioctl " + std::to_string(p.request) + ")";
  return what;
}

std::string describe(const Place& p, std::size_t index, std::size_t count) {
  return std::string(p.entry ? "at the entry of " : "at the return of ") + call_name(p) +
         ", place " + std::to_string(index + 1) + " of " + std::to_string(count);
}

Place place_of(const SyscallStop& stop) {
  return {stop.entry, stop.number, stop.number == SYS_ioctl ? stop.args[1] : 0};
}

bool opens_the_terminal(pid_t pid, const SyscallStop& stop) {
  if (!stop.entry) return false;
  unsigned long long path = 0;
  if (stop.number == SYS_openat) path = stop.args[1];
#if defined(SYS_open)
  if (stop.number == SYS_open) path = stop.args[0];
#endif
  return path != 0 && peek(pid, path, 9) == std::string("/dev/tty\0", 9);
}

bool polls_for_the_key(const SyscallStop& stop) {
  return stop.entry && stop.number == SYS_ppoll && stop.args[3] != 0;
}

const char* name_of(Starter starter) {
  switch (starter) {
    case Starter::plain:
      break;
    case Starter::ttou_ignored:
      return "started with SIGTTOU ignored";
    case Starter::cont_held:
      return "started with SIGCONT held off";
    case Starter::ttin_ignored:
      return "started with SIGTTIN ignored";
  }
  return "started with every signal at its default";
}

bool does_nothing(Starter starter, int sig) {
  return (starter == Starter::ttou_ignored && sig == SIGTTOU) ||
         (starter == Starter::ttin_ignored && sig == SIGTTIN) ||
         (starter == Starter::cont_held && sig == SIGCONT);
}

TerminalOptions under_job_control(Starter starter) {
  TerminalOptions options;  // standard input from the terminal: the numbers are typed
  options.job_control = true;
  options.check_leftover = false;
  if (starter == Starter::ttou_ignored) options.ignored_signals = {SIGTTOU};
  if (starter == Starter::ttin_ignored) options.ignored_signals = {SIGTTIN};
  if (starter == Starter::cont_held) options.held_signals = {SIGCONT};
  return options;
}

namespace {

bool raw_mode(int master, struct termios* now) {
  return tcgetattr(master, now) == 0 && !(now->c_lflag & ICANON);
}

// Asleep in the wait's poll: /proc says which call a sleeping process is in.
bool asleep_in_poll(pid_t pid) {
  if (process_state(pid) != 'S') return false;
  std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return !call.empty() && std::strtol(call.c_str(), nullptr, 10) == SYS_ppoll;
}

}  // namespace

Outcome play_out(TerminalRun& run, bool key_typed, Play play, const Outcome& before) {
  Outcome o = before;
  bool in_background = false;
  // A bound on a hang: a case takes milliseconds.
  long long give_up = now_ms() + 15000;
  for (;;) {
    if (int sig = run.next_stop(0)) {
      o.stops.push_back(sig);
      o.left_while_stopped.push_back(run.settings_at_stop);
      o.stopped_in_background.push_back(in_background);
      if (play == Play::bg && !in_background) {
        run.continue_in_background();
        in_background = true;
      } else {
        run.bring_to_foreground();
        in_background = false;
      }
      continue;
    }
    if (run.ended_within(0)) break;
    if (in_background && asleep_in_poll(run.program) && !stopped(run.program)) {
      // Waiting for its key in the background: brought back, so that the case can end.
      o.polled_in_background = true;
      run.bring_to_foreground();
      in_background = false;
    }
    struct termios now;
    if (!key_typed && !in_background && !stopped(run.program) && raw_mode(run.master, &now)) {
      o.raw_seen = true;
      o.raw_at_key = now;
      o.stops_before_key = o.stops.size();
      write_bytes(run.master, "a");
      key_typed = true;
    }
    if (now_ms() > give_up) {
      o.hung = true;
      break;
    }
    struct pollfd p[2] = {{run.stops, POLLIN, 0}, {run.report, POLLIN, 0}};
    poll(p, 2, 2);
  }
  o.ended_in_background = in_background;
  o.exit = run.finish();
  tcgetattr(run.master, &o.at_end);
  return o;
}

namespace {

bool is_stop_signal(int sig) {
  return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGSTOP;
}

std::string exit_text(const Exit& e) {
  return e.exited ? "exited with " + std::to_string(e.status)
                  : std::string("ended by ") + strsignal(e.status);
}

}  // namespace

std::string judge(const Case& c, const Outcome& o) {
  // Each read from a new pseudo-terminal: once for all the cases.
  static const struct termios given = fresh_settings();
  static const struct termios at_fg = settings_changed_while_stopped();
  static const struct termios shell_own = shell_own_settings();
  std::string wrong;
  auto fault = [&wrong](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
  if (o.hung) fault("the job neither ended nor took raw mode for its key");
  if (o.polled_in_background) fault("waited for its key in the background");

  // The signals that act, and the stops they ask for.
  std::vector<int> acting;
  for (int sig : {c.sig, c.then}) {
    if (sig != 0 && !c.at_exit && !does_nothing(c.starter, sig)) acting.push_back(sig);
  }
  bool dies = false, sigstop = false;
  std::size_t stops_asked = 0;
  for (int sig : acting) {
    dies = dies || sig == SIGTERM;
    sigstop = sigstop || sig == SIGSTOP;
    if (is_stop_signal(sig)) ++stops_asked;
  }
  // A continue takes back a stop not yet made.
  if (c.then == SIGCONT && !c.stopped_before_then && stops_asked > 0) --stops_asked;

  if (dies && (o.exit.exited || o.exit.status != SIGTERM))
    fault(exit_text(o.exit) + ", not ended by SIGTERM");
  // From the background, where SIGTTIN does not stop it, the job's read fails: -1.
  bool read_fails = c.starter == Starter::ttin_ignored && o.ended_in_background;
  if (!dies && !(o.exit.exited && (o.exit.status == 'a' || (read_fails && o.exit.status == 255))))
    fault(exit_text(o.exit));

  std::size_t own_stops = 0;
  std::string by;
  for (std::size_t i = 0; i < o.stops.size(); ++i) {
    int sig = o.stops[i];
    by += std::string(" ") + strsignal(sig) + (o.stopped_in_background[i] ? " (background)" : "");
    const struct termios& left = o.left_while_stopped[i];
    if (o.stopped_in_background[i]) {
      if (sig != SIGTTIN && sig != SIGTTOU)
        fault(std::string("in the background, stopped by ") + strsignal(sig));
      // Whoever started it ignored SIGTTIN: its read from there fails instead.
      if (sig == SIGTTIN && c.starter == Starter::ttin_ignored)
        fault("stopped by SIGTTIN, which its starter ignores");
      if (!same_settings(left, shell_own)) fault("changed the settings from the background");
      continue;
    }
    ++own_stops;
    bool sent = false;
    for (int s : acting) sent = sent || s == sig;
    if (!sent) fault(std::string("stopped by ") + strsignal(sig) + ", which was not sent");
    const struct termios& base = own_stops == 1 ? given : at_fg;
    // No handler sees SIGSTOP: raw mode may be in force as it stops.
    bool raw_allowed = sigstop && raw_made_from(left, base);
    if (!same_settings(left, base) && !raw_allowed) {
      fault(raw_made_from(left, base) ? "stopped with raw mode in force"
                                      : "stopped with other settings than it was given");
    }
    // Continued by `bg`, the job is stopped again by job control as it needs the terminal, or
    // ends there with its key.
    if (c.play == Play::bg) {
      bool next_is_background = i + 1 < o.stops.size() && o.stopped_in_background[i + 1];
      bool last = i + 1 == o.stops.size();
      if (!next_is_background && !(last && o.ended_in_background))
        fault("continued in the background, not stopped by job control");
    }
  }
  std::size_t fewest = dies ? 0 : (stops_asked > 0 ? 1 : 0);
  if (own_stops < fewest || own_stops > stops_asked) {
    fault("stopped " + std::to_string(own_stops) + " times, not " +
          (fewest == stops_asked ? std::to_string(stops_asked)
                                 : std::to_string(fewest) + " to " + std::to_string(stops_asked)) +
          (by.empty() ? "" : ":" + by));
  }

  // Raw mode seen before a stop is judged by the settings the job was given at the start.
  bool after_fg = o.stops_before_key > 0;
  if (o.raw_seen && !raw_made_from(o.raw_at_key, after_fg ? at_fg : given)) {
    fault(after_fg && raw_made_from(o.raw_at_key, given)
              ? "after fg, raw mode made from the settings from before the stop"
              : "raw mode not made from the settings given");
  }
  if (o.ended_in_background) {
    if (!same_settings(o.at_end, shell_own))
      fault("ended in the background, changing the settings");
  } else {
    bool brought_back = !o.stops.empty();
    const struct termios& base = brought_back ? at_fg : given;
    if (!same_settings(o.at_end, base)) {
      fault(brought_back && same_settings(o.at_end, given)
                ? "ended with the settings from before the stop, not those given at fg"
                : "ended with other settings than it was given");
    }
  }
  return wrong;
}

}  // namespace divcheck::testing
