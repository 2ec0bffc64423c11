#include "signal_cases.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

namespace divcheck::testing {

bool operator==(const Place& a, const Place& b) {
  return a.entry == b.entry && a.number == b.number && a.request == b.request && a.how == b.how;
}

std::string call_name(const Place& p) {
  return system_call_name(p.number, p.request);
}

namespace {

// The stretches of the wait that a run without a signal goes through, as the head comment of
// platform/terminal_posix.cc names them.
enum class Stretch {
  opening,
  installing,
  let_in,
  claim,
  claims_change,
  poll,
  read,
  put_back,
  put_backs_change,
  closing,
  exit,
};

const char* name_of(Stretch s) {
  switch (s) {
    case Stretch::opening:
      return "opening the terminal and reading its settings";
    case Stretch::installing:
      return "installing the handlers";
    case Stretch::let_in:
      return "the stretch between the bytes";
    case Stretch::claim:
      return "a claim";
    case Stretch::claims_change:
      return "the claim's change";
    case Stretch::poll:
      return "the poll";
    case Stretch::read:
      return "the read of the byte the poll found";
    case Stretch::put_back:
      return "the put-back after the key";
    case Stretch::put_backs_change:
      return "the put-back's change";
    case Stretch::closing:
      return "closing the terminal";
    case Stretch::exit:
      return "the exit";
  }
  return "";
}

bool changes_mask(const Place& p, int how) {
  return p.number == SYS_rt_sigprocmask && p.how == static_cast<unsigned long long>(how);
}

// The signals let in again, ending a stretch that held them off. A C library may hold every signal
// off and let them in again inside a sigaction (musl does for SIGABRT): that pair, counted in
// `nested`, stays within the handlers' installing or their coming down.
bool lets_in_again(const Place& p, int* nested) {
  if (changes_mask(p, SIG_BLOCK)) ++*nested;
  if (!changes_mask(p, SIG_SETMASK)) return false;
  if (*nested == 0) return true;
  --*nested;
  return false;
}

// Where each call of `run` falls, from the calls that hold the signals off and let them in: a
// claim or a put-back holds them off and lets them in again, its change lets SIGTTOU and SIGCONT
// in and holds them off again, and the handlers are installed between the first two.
std::vector<std::string> stretches(const std::vector<Place>& run) {
  std::vector<std::string> where(run.size());
  Stretch now = Stretch::opening;
  bool claimed = false;
  int nested = 0;
  bool put_back_changed = false;  // then the handlers come down
  std::size_t last_poll = 0;
  for (std::size_t i = 0; i < run.size(); ++i)
    if (run[i].number == SYS_ppoll) last_poll = i;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const Place& p = run[i];
    if (!p.entry && i > 0) {
      where[i] = where[i - 1];  // a return falls where its entry does
      continue;
    }
    bool polls_later = i < last_poll;
    enum class Edge { inside, starts, ends } edge = Edge::inside;
    Stretch next = now;
    auto go = [&](Stretch to, Edge e) {
      next = to;
      edge = e;
    };
    switch (now) {
      case Stretch::opening:
        if (changes_mask(p, SIG_BLOCK)) go(Stretch::installing, Edge::starts);
        break;
      case Stretch::installing:
        if (lets_in_again(p, &nested)) go(Stretch::let_in, Edge::ends);
        break;
      case Stretch::let_in:
        if (changes_mask(p, SIG_BLOCK))
          go(polls_later ? Stretch::claim : Stretch::put_back, Edge::starts);
        break;
      case Stretch::claim:
        if (changes_mask(p, SIG_UNBLOCK)) go(Stretch::claims_change, Edge::starts);
        if (p.number == SYS_ppoll) go(Stretch::poll, Edge::inside);
        break;
      case Stretch::claims_change:
        if (changes_mask(p, SIG_BLOCK)) go(Stretch::claim, Edge::ends);
        break;
      case Stretch::poll:
        if (p.number == SYS_read) go(Stretch::read, Edge::inside);
        break;
      case Stretch::read:
        if (changes_mask(p, SIG_SETMASK)) go(Stretch::let_in, Edge::ends);
        break;
      case Stretch::put_back:
        if (changes_mask(p, SIG_UNBLOCK) && nested == 0)
          go(Stretch::put_backs_change, Edge::starts);
        if (lets_in_again(p, &nested)) go(Stretch::closing, Edge::ends);
        break;
      case Stretch::put_backs_change:
        if (changes_mask(p, SIG_BLOCK)) go(Stretch::put_back, Edge::ends);
        put_back_changed = next == Stretch::put_back;
        break;
      case Stretch::closing:
        if (p.number == SYS_exit_group) go(Stretch::exit, Edge::inside);
        break;
      case Stretch::exit:
        break;
    }
    claimed = claimed || next == Stretch::claim;
    std::string name = name_of(next);
    if (next == Stretch::let_in)
      name = !claimed      ? "the stretch before the first claim"
             : polls_later ? "the stretch between the bytes"
                           : "the stretch after the key, until its put-back";
    if (edge == Edge::starts) where[i] = "at the start of " + name;
    if (edge == Edge::ends) where[i] = std::string("at the end of ") + name_of(now);
    if (edge == Edge::inside) where[i] = (next == Stretch::exit ? "at " : "in ") + name;
    if (next == Stretch::put_back && edge == Edge::inside && put_back_changed)
      where[i] += ", as the handlers come down";
    now = next;
  }
  return where;
}

}  // namespace

std::string describe(const std::vector<Place>& run, std::size_t index) {
  const Place& p = run[index];
  return "sent as " + call_name(p) + (p.entry ? " was entered" : " returned") + ", " +
         stretches(run)[index] + " (place " + std::to_string(index + 1) + " of " +
         std::to_string(run.size()) + ")";
}

Place place_of(const SyscallStop& stop) {
  return {stop.entry, stop.number, stop.number == SYS_ioctl ? stop.args[1] : 0,
          stop.number == SYS_rt_sigprocmask ? stop.args[0] : 0};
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

const std::vector<Starter>& starters() {
  static const std::vector<Starter> all = {
      {.name = "Plain",
       .says = "started with every signal at its default",
       .ignored = {},
       .held = {},
       .sent = {SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP, SIGCONT},
       .sent_bg = {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP},
       .full = false},
      // The kernel lets a job in the background change the settings: the wait's own foreground
      // test, and a continue's fresh start of a change, are the only guards.
      {.name = "SigttouIgnored",
       .says = "started with SIGTTOU ignored",
       .ignored = {SIGTTOU},
       .held = {},
       .sent = {SIGTERM, SIGTSTP, SIGTTOU, SIGSTOP},
       .sent_bg = {SIGTSTP, SIGTTIN, SIGSTOP},
       .full = true},
      // No handler sees a continue: the stop handler itself must have the wait claim raw mode
      // again once it is continued. SIGSTOP, which no handler sees either, would leave nothing
      // in the program to tell it was stopped: it is not sent.
      {.name = "SigcontHeld",
       .says = "started with SIGCONT held off",
       .ignored = {},
       .held = {SIGCONT},
       .sent = {SIGTERM, SIGTSTP, SIGTTOU, SIGCONT},
       .sent_bg = {SIGTSTP, SIGTTIN},
       .full = false},
      // A job continued in the background fails its read and ends with -1 there, unless it has
      // its key.
      {.name = "SigttinIgnored",
       .says = "started with SIGTTIN ignored",
       .ignored = {SIGTTIN},
       .held = {},
       .sent = {SIGTSTP, SIGTTIN},
       .sent_bg = {SIGTSTP, SIGSTOP},
       .full = true},
  };
  return all;
}

const Starter& plain() {
  return starters().front();
}

namespace {

bool holds(const std::vector<int>& sigs, int sig) {
  for (int s : sigs) {
    if (s == sig) return true;
  }
  return false;
}

}  // namespace

bool does_nothing(const Starter& starter, int sig) {
  return holds(starter.ignored, sig) || holds(starter.held, sig);
}

TerminalOptions under_job_control(const Starter& starter) {
  TerminalOptions options;  // standard input from the terminal: the numbers are typed
  options.job_control = true;
  options.check_leftover = false;
  options.ignored_signals = starter.ignored;
  options.held_signals = starter.held;
  return options;
}

namespace {

bool raw_mode(int master, struct termios* now) {
  return tcgetattr(master, now) == 0 && !(now->c_lflag & ICANON);
}

// Asleep in the wait's poll: /proc says which call a sleeping process is in.
bool asleep_in_poll(pid_t pid) {
  Look look = look_at(pid);
  return look.asleep && look.number == SYS_ppoll;
}

// Asleep in the wait's poll with the terminal in line mode, where the key cannot wake it. Asked
// of the process on both sides of the settings' reading: a wait that its key woke in between
// puts the settings back and ends, and is never found asleep in its poll again.
bool polls_in_line_mode(const TerminalRun& run) {
  struct termios now;
  return asleep_in_poll(run.program) && tcgetattr(run.master, &now) == 0 &&
         (now.c_lflag & ICANON) && asleep_in_poll(run.program);
}

}  // namespace

// A bound on a hang: a case takes milliseconds.
constexpr int hang_seconds = 15;

Outcome play_out(TerminalRun& run, bool key_typed, Play play, const Outcome& before) {
  Outcome o = before;
  bool in_background = false;
  long long give_up = now_ms() + hang_seconds * 1000;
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
    // Either is wrong there and then (a stopped job is not asleep in its poll).
    if (in_background && asleep_in_poll(run.program) && !stopped(run.program)) {
      o.polled_in_background = true;
      break;
    }
    if (!in_background && polls_in_line_mode(run)) {
      o.polled_in_line_mode = true;
      break;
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
  // The case is wrong already: nothing is gained by waiting for the run to end.
  if (o.hung || o.polled_in_background || o.polled_in_line_mode) kill(run.program, SIGKILL);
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
  return e.exited ? "exited with " + std::to_string(e.status) : "ended by " + signal_name(e.status);
}

std::string times(std::size_t n) {
  return n == 0 ? "none" : n == 1 ? "once" : std::to_string(n) + " times";
}

}  // namespace

std::string judge(const Case& c, const Outcome& o) {
  // Each read from a new pseudo-terminal: once for all the cases.
  static const struct termios given = fresh_settings();
  static const struct termios at_fg = settings_changed_while_stopped();
  static const struct termios shell_own = shell_own_settings();
  const Starter& starter = *c.starter;
  std::string wrong;
  auto fault = [&wrong](const std::string& what) { wrong += (wrong.empty() ? "" : "; ") + what; };
  // A run ended by the test has no ending of its own to judge.
  bool cut_short = o.hung || o.polled_in_background || o.polled_in_line_mode;
  if (o.hung)
    fault("neither ended nor took raw mode for its key in " + std::to_string(hang_seconds) +
          " s (the bound of a hang); expected raw mode in the foreground, where the key is typed");
  if (o.polled_in_line_mode) {
    fault(o.stops.empty()
              ? "asleep in its poll with the terminal in line mode, where no key wakes it; "
                "expected raw mode: the wait claims it before it waits"
              : "after fg, asleep in its poll with the terminal in line mode, where no key wakes "
                "it; expected raw mode: continued in the foreground, the wait claims it again "
                "before it waits");
  }
  if (o.polled_in_background)
    fault(
        "asleep in its poll in the background; expected a stop by job control: continued by "
        "bg, the job is stopped as soon as it needs the terminal");

  // The signals that act, and the stops they ask for.
  std::vector<int> acting;
  std::string why_stops;
  auto because = [&why_stops](const std::string& rule) {
    why_stops += (why_stops.empty() ? "" : "; ") + rule;
  };
  for (int sig : {c.sig, c.then}) {
    if (sig == 0) continue;
    if (c.at_exit) {
      because(signal_name(sig) + " sent at the exit itself does nothing");
    } else if (does_nothing(starter, sig)) {
      because(signal_name(sig) + " does nothing to a program " + starter.says);
    } else {
      acting.push_back(sig);
    }
  }
  bool dies = false, sigstop = false;
  std::size_t stops_asked = 0;
  for (int sig : acting) {
    dies = dies || sig == SIGTERM;
    sigstop = sigstop || sig == SIGSTOP;
    if (is_stop_signal(sig)) ++stops_asked;
  }
  if (c.then == SIGCONT && !c.stopped_before_then && stops_asked > 0) {
    --stops_asked;
    because("a continue that comes before the stop is made takes it back");
  } else if (stops_asked > 0) {
    because("each stop signal that acts stops the job once");
  }
  if (dies) because("SIGTERM may end the job before it stops");

  bool ttin_ignored = does_nothing(starter, SIGTTIN);
  if (!cut_short && dies && (o.exit.exited || o.exit.status != SIGTERM))
    fault(exit_text(o.exit) +
          "; expected the end by SIGTERM: an ending signal puts the settings back, then ends "
          "the program as its default action does");
  // From the background, where SIGTTIN does not stop it, the job's read fails: -1.
  bool read_fails = ttin_ignored && o.ended_in_background;
  if (!cut_short && !dies &&
      !(o.exit.exited && (o.exit.status == 'a' || (read_fails && o.exit.status == 255)))) {
    fault(exit_text(o.exit) + "; expected to exit with the key's code, 97" +
          (read_fails ? ", or 255 as its read from the background failed" : "") +
          ": no signal sent ends the program");
  }

  std::size_t own_stops = 0;
  std::string by;
  for (std::size_t i = 0; i < o.stops.size(); ++i) {
    int sig = o.stops[i];
    by += std::string(by.empty() ? " by " : ", ") + signal_name(sig) +
          (o.stopped_in_background[i] ? " (background)" : "");
    const struct termios& left = o.left_while_stopped[i];
    if (o.stopped_in_background[i]) {
      if (sig != SIGTTIN && sig != SIGTTOU)
        fault("in the background, stopped by " + signal_name(sig) +
              "; expected SIGTTIN or SIGTTOU: there job control alone stops it, as it needs the "
              "terminal");
      if (sig == SIGTTIN && ttin_ignored)
        fault(std::string("in the background, stopped by SIGTTIN; expected its read to fail: ") +
              "it was " + starter.says);
      if (!same_settings(left, shell_own))
        fault(
            "changed the settings from the background; expected the shell's own: only the "
            "foreground job's settings are in force");
      continue;
    }
    ++own_stops;
    bool acts = false;
    for (int s : acting) acts = acts || s == sig;
    if (!acts) {
      std::string what = ", which was not sent";
      if (sig == c.sig || sig == c.then)
        what = c.at_exit
                   ? ", sent at the exit itself, where no signal acts"
                   : std::string(", which was sent but does nothing to a program ") + starter.says;
      fault("stopped by " + signal_name(sig) + what +
            "; expected only the stops of the signals that act: a signal its starter ignored or "
            "held off does nothing");
    }
    const struct termios& base = own_stops == 1 ? given : at_fg;
    // No handler sees SIGSTOP: raw mode may be in force as it stops.
    bool raw_allowed = sigstop && raw_made_from(left, base);
    if (!same_settings(left, base) && !raw_allowed) {
      fault(raw_made_from(left, base)
                ? "stopped with raw mode in force; expected the settings it was given: a stop "
                  "puts them back first (SIGSTOP alone, which no handler sees, may leave raw "
                  "mode)"
                : "stopped with other settings than it was given; expected those given at the "
                  "start, or at the last fg");
    }
    // Continued by `bg`, the job is stopped again by job control as it needs the terminal, or
    // ends there with its key.
    if (c.play == Play::bg) {
      bool next_is_background = i + 1 < o.stops.size() && o.stopped_in_background[i + 1];
      bool last = i + 1 == o.stops.size();
      if (!next_is_background && !(last && o.ended_in_background))
        fault(
            "continued in the background, neither stopped there by job control nor ended "
            "there; expected a stop by SIGTTIN or SIGTTOU as it needs the terminal");
    }
  }
  std::size_t fewest = dies ? 0 : (stops_asked > 0 ? 1 : 0);
  if (own_stops < fewest || own_stops > stops_asked) {
    std::string expected = fewest == stops_asked ? times(stops_asked)
                           : fewest == 0         ? "at most " + times(stops_asked)
                                                 : "once to " + times(stops_asked);
    fault((own_stops == 0 ? std::string("never stopped") : "stopped " + times(own_stops) + by) +
          "; expected " + expected + (why_stops.empty() ? "" : ": " + why_stops));
  }

  // Raw mode seen before a stop is judged by the settings the job was given at the start.
  bool after_fg = o.stops_before_key > 0;
  if (o.raw_seen && !raw_made_from(o.raw_at_key, after_fg ? at_fg : given)) {
    fault(after_fg && raw_made_from(o.raw_at_key, given)
              ? "after fg, raw mode made from the settings from before the stop; expected raw "
                "mode made from those in force as the wait claims it, those given at fg"
              : "raw mode not made from the settings given; expected raw mode made from those "
                "in force as the wait claims it");
  }
  if (cut_short) return wrong;
  if (o.ended_in_background) {
    if (!same_settings(o.at_end, shell_own))
      fault(
          "ended in the background, changing the settings; expected the shell's own: only "
          "the foreground job's settings are in force");
  } else {
    bool brought_back = !o.stops.empty();
    const struct termios& base = brought_back ? at_fg : given;
    if (!same_settings(o.at_end, base)) {
      fault(brought_back && same_settings(o.at_end, given)
                ? "ended with the settings from before the stop, not those given at fg; "
                  "expected the settings last given in the foreground"
                : "ended with other settings than it was given; expected the settings last "
                  "given in the foreground");
    }
  }
  return wrong;
}

namespace {

// The test's process is started for this one test (CTest runs each test in a process of its
// own), so the table's time counts from here.
const long long started_ms = now_ms();

// How many wrong cases a table reports in full, and how many more it names.
constexpr std::size_t shown_in_full = 5;
constexpr std::size_t named = 20;

}  // namespace

Table::Table() {
  const char* limit = std::getenv("DIVCHECK_TEST_TIMEOUT");
  long long seconds = limit == nullptr ? 0 : std::atoll(limit);
  stop_after_ms_ = seconds > 0 ? started_ms + seconds * 750 : -1;
}

bool Table::go_on() const {
  return wrong_.empty() || stop_after_ms_ < 0 || now_ms() < stop_after_ms_;
}

void Table::count(const std::string& where, const std::string& fault) {
  ++cases_;
  if (fault.empty()) return;
  if (wrong_.size() < shown_in_full) ADD_FAILURE() << where << ": " << fault;
  wrong_.push_back(where);
}

void Table::report(std::size_t all) {
  std::cout << cases_ << " cases, " << wrong_.size() << " wrong\n";
  if (wrong_.empty()) return;
  ::testing::Message message;
  message << wrong_.size() << " of the " << cases_ << " cases played are wrong";
  if (wrong_.size() > shown_in_full) message << " (the first " << shown_in_full << " above)";
  if (cases_ < all)
    message << "; the other " << all - cases_ << " cases were not played: the table's time ran out";
  std::size_t end = std::min(wrong_.size(), shown_in_full + named);
  if (end > shown_in_full) message << "; wrong also:";
  for (std::size_t i = shown_in_full; i < end; ++i) message << "\n  " << wrong_[i];
  if (wrong_.size() > end) message << "\n  and " << wrong_.size() - end << " more";
  ADD_FAILURE() << message;
}

}  // namespace divcheck::testing
