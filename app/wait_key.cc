#include "app/wait_key.h"

#include "app/code_pairs.h"
#include "platform/platform.h"

namespace divcheck {

namespace {

constexpr int not_opened = -2;
constexpr int unavailable = -1;

// The terminal device: not yet opened, unavailable, or open.
int console_in = not_opened;

int open_console_in() {
  int fd = platform::open_terminal();
  return fd < 0 ? unavailable : fd;
}

}  // namespace

int key_code(const KeyEvent& event) {
  if (!event.key_down) return -1;
  if (event.character != 0) return event.character;
  const code_pair* pair = find_code_pair(event);
  return pair == nullptr ? -1 : pair->lead;
}

int wait_key() {
  if (console_in == unavailable) return -1;
  if (console_in == not_opened) console_in = open_console_in();
  if (console_in == unavailable) return -1;
  if (!platform::enter_raw_mode(console_in)) return -1;
  // Releases, and keys with neither a character nor a pair, do not end the wait.
  int result = -1;
  KeyEvent event;
  while (result < 0 && platform::read_key_event(console_in, &event)) result = key_code(event);
  platform::leave_raw_mode(console_in);
  return result;
}

void close_console_in() {
  if (console_in >= 0) platform::close_terminal(console_in);
}

}  // namespace divcheck
