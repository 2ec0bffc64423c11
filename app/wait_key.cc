#include "app/wait_key.h"

#include "app/code_pairs.h"
#include "app/key_decoder.h"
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

// Reads until a key press gives a code. Bytes that turn out to begin the next key are decoded
// before anything more is read, so nothing after the key is taken from the terminal.
int read_key(int fd, unsigned char erase) {
  KeyDecoder decoder(erase);
  unsigned char pending[6];
  unsigned pending_count = 0;
  for (;;) {
    DecodeStep step;
    if (pending_count > 0) {
      step = decoder.feed(pending[0]);
      for (unsigned i = 1; i < pending_count; ++i) pending[i - 1] = pending[i];
      --pending_count;
    } else {
      unsigned char byte = 0;
      int timeout = decoder.idle() ? -1 : decoder.silence_ms();
      switch (platform::read_terminal_byte(fd, timeout, &byte)) {
        case platform::TerminalRead::failed:
          return -1;
        case platform::TerminalRead::silence:
          step = decoder.finish();
          break;
        case platform::TerminalRead::byte:
          step = decoder.feed(byte);
          break;
      }
    }
    for (unsigned i = 0; i < step.replay_count; ++i) {
      // Replayed bytes go before any still pending: they came first.
      for (unsigned j = pending_count; j > i; --j) pending[j] = pending[j - 1];
      pending[i] = step.replay[i];
      ++pending_count;
    }
    if (step.kind == DecodeStep::Kind::key) {
      int code = key_code(step.event);
      if (code >= 0) return code;
    }
  }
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
  int result = read_key(console_in, platform::saved_erase_character());
  platform::leave_raw_mode(console_in);
  return result;
}

void close_console_in() {
  if (console_in >= 0) platform::close_terminal(console_in);
}

}  // namespace divcheck
