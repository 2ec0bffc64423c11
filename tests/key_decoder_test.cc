#include "keyboard/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "app/wait_key.h"
#include "keyboard/key_stream.h"
#include "test_support.h"

namespace divcheck {
namespace {

// Both markers are negative so that they cannot be mistaken for an expected key code, which is 0
// or more. This one is not compared with key_code: it makes the test check that the result is
// incomplete.
constexpr int more = -2;     // the bytes end inside a key
// Reached in two ways: the tests put it in when there is no key, and key_code itself gives it for
// a key release, as the KeyStream row for a release relies on. A table row with this code does not
// say which of the two happened.
constexpr int no_code = -1;  // a key, or no key, that does not end the wait

struct Case {
  const char* name;
  // A std::string, so that a zero byte can be part of the input. Such rows must pass a length, as
  // in std::string("\x1b\0", 2), since a bare literal would end at the zero.
  std::string bytes;
  // Whether the input has paused after these bytes. It settles a prefix that could still grow:
  // "\x1b" is undecided when false and Esc, 27, when true.
  bool silence_after;
  int code;  // what the wait ends with, or one of the two above
  // Bytes taken from the front; the rest belong to the next key, so "ab" takes 1. It is not
  // checked in rows that expect more.
  std::size_t consumed;
};

const Case cases[] = {
    // Characters.
    {"letter", "a", false, 97, 1},
    {"shifted letter", "A", false, 65, 1},
    {"one key only", "ab", false, 97, 1},
    {"Enter", "\r", false, 13, 1},
    {"Ctrl+J", "\n", false, 10, 1},
    {"Tab", "\t", false, 9, 1},
    {"space", " ", false, 32, 1},
    {"Ctrl+C", "\x03", false, 3, 1},
    {"Backspace (the erase character)", "\x7f", false, 8, 1},
    {"Ctrl+H (the other of 8 and 127)", "\x08", false, 127, 1},
    {"Ctrl+2", std::string(1, '\0'), false, 0, 1},
    {"UTF-8 e acute", "\xc3\xa9", false, 233, 2},
    {"UTF-8 above 255", "\xe2\x82\xac", false, '?', 3},
    {"UTF-8 four bytes", "\xf0\x9f\x98\x80x", false, '?', 4},
    {"UTF-8 begun", "\xe2\x82", false, more, 0},
    {"UTF-8 cut off by silence", "\xe2\x82", true, 226, 1},
    {"not a UTF-8 start", "\x80", false, 128, 1},
    {"bad continuation",
     "\xc3"
     "a",
     false, 195, 1},
    {"overlong form", "\xe0\x80\x80", false, 224, 1},
    {"surrogate", "\xed\xa0\x80", false, 237, 1},
    {"C1 byte", "\x9a", false, 154, 1},
    // 8-bit CSI and SS3 begin the same sequences as ESC [ and ESC O; alone, cut off by silence,
    // they are xterm's 8-bit Meta on Esc and on Ctrl+O, Alt with each.
    {"8-bit CSI begun", "\x9b", false, more, 0},
    {"8-bit CSI Up", "\x9b" "A", false, 224, 2},
    {"8-bit SS3 F1", "\x8f" "P", false, 0, 2},
    {"8-bit CSI alone is Alt+Esc", "\x9b", true, 0, 1},
    {"8-bit SS3 alone is Alt+Ctrl+O", "\x8f", true, 0, 1},
    {"8-bit CSI then a letter", "\x9b" "x", false, no_code, 2},
    // xterm's 8-bit Meta on a control character, in UTF-8: Alt with the C0 control.
    {"U+0081 is Ctrl+Alt+a", "\xc2\x81", false, 0, 2},
    {"U+0080 is Ctrl+Alt+2", "\xc2\x80", false, 0, 2},
    {"U+009B is Alt+Esc", "\xc2\x9b", false, 0, 2},
    {"U+009C is Ctrl+Alt+backslash, which has no pair", "\xc2\x9c", false, no_code, 2},
    {"U+00A0 is a character", "\xc2\xa0", false, 160, 2},
    // Escape.
    {"lone Esc waits", "\x1b", false, more, 0},
    {"lone Esc after silence", "\x1b", true, 27, 1},
    {"Alt+a",
     "\x1b"
     "a",
     false, 0, 2},
    {"Alt+1",
     "\x1b"
     "1",
     false, 0, 2},
    {"Alt+Enter", "\x1b\r", false, 0, 2},
    {"Alt+Backspace", "\x1b\x7f", false, 0, 2},
    {"Alt+Tab", "\x1b\t", false, 0, 2},
    {"Alt+space has no pair", "\x1b ", false, no_code, 2},
    {"Alt+Esc", "\x1b\x1b", true, 0, 2},
    {"Alt+e acute keeps its character", "\x1b\xc3\xa9", false, 233, 3},
    {"Alt+Ctrl+2", std::string("\x1b\0", 2), false, 0, 2},
    // The separate cluster.
    {"Up", "\x1b[A", false, 224, 3},
    {"Down SS3", "\x1bOB", false, 224, 3},
    {"Ctrl+Right", "\x1b[1;5C", false, 224, 6},
    {"Alt+Left", "\x1b[1;3D", false, 0, 6},
    {"Alt+Up by escape", "\x1b\x1b[A", false, 0, 4},
    {"Home", "\x1b[H", false, 224, 3},
    {"Home console", "\x1b[1~", false, 224, 4},
    {"End rxvt", "\x1b[8~", false, 224, 4},
    {"Insert", "\x1b[2~", false, 224, 4},
    {"Delete with Shift", "\x1b[3;2~", false, 224, 6},
    {"Page Up", "\x1b[5~", false, 224, 4},
    {"Page Down with Alt", "\x1b[6;3~", false, 0, 6},
    {"rxvt Shift+Delete", "\x1b[3$", false, 224, 4},
    {"rxvt Ctrl+Insert", "\x1b[2^", false, 224, 4},
    {"rxvt Ctrl+Shift+Home", "\x1b[7@", false, 224, 4},
    {"rxvt Shift+Up", "\x1b[a", false, 224, 3},
    {"rxvt Ctrl+Up", "\x1bOa", false, 224, 3},
    {"keypad Enter", "\x1bOM", false, 13, 3},
    {"keypad Enter with Ctrl", "\x1bO5M", false, 10, 4},
    {"keypad slash", "\x1bOo", false, 47, 3},
    {"keypad slash with Shift keeps its character", "\x1bO2o", false, 47, 4},
    {"keypad slash with Ctrl", "\x1bO5o", false, 0, 4},
    {"keypad Enter with Shift", "\x1bO2M", false, 13, 4},
    // Function keys.
    {"F1", "\x1bOP", false, 0, 3},
    {"F4 console", "\x1b[[D", false, 0, 4},
    {"F5", "\x1b[15~", false, 0, 5},
    {"F10", "\x1b[21~", false, 0, 5},
    {"Shift+F1", "\x1b[1;2P", false, 0, 6},
    {"Ctrl+F5", "\x1b[15;5~", false, 0, 7},
    {"F11", "\x1b[23~", false, 224, 5},
    {"Shift+F12", "\x1b[24;2~", false, 224, 7},
    {"console Shift+F3", "\x1b[25~", false, 0, 5},
    {"rxvt Shift+F10", "\x1b[34~", false, 0, 5},
    {"Shift+Tab", "\x1b[Z", false, 0, 3},
    {"xterm Ctrl+Tab", "\x1b[27;5;9~", false, 0, 9},
    {"xterm Tab unmodified", "\x1b[27;1;9~", false, 9, 9},
    // xterm's modified keys (modifyOtherKeys), decided as the console does for that key.
    {"xterm Shift+a", "\x1b[27;2;65~", false, 65, 10},
    {"xterm Ctrl+a", "\x1b[27;5;97~", false, 1, 10},
    {"xterm Alt+a", "\x1b[27;3;97~", false, 0, 10},
    {"xterm Ctrl+2", "\x1b[27;5;50~", false, 0, 10},
    {"xterm Alt+1", "\x1b[27;3;49~", false, 0, 10},
    {"xterm Ctrl+Enter", "\x1b[27;5;13~", false, 10, 10},
    {"xterm Alt+Backspace", "\x1b[27;3;127~", false, 0, 11},
    {"xterm Ctrl+Space", "\x1b[27;5;32~", false, 32, 10},
    {"xterm Ctrl+Shift+6", "\x1b[27;6;94~", false, 30, 10},
    {"xterm Ctrl+Shift+minus", "\x1b[27;6;95~", false, 31, 10},
    {"xterm Ctrl+6 has no pair", "\x1b[27;5;54~", false, no_code, 10},
    {"xterm Ctrl+Backspace", "\x1b[27;5;8~", false, 127, 9},
    {"xterm Meta bit adds nothing", "\x1b[27;9;97~", false, 97, 10},
    {"xterm other format Ctrl+a", "\x1b[97;5u", false, 1, 7},
    {"xterm other format Shift+1", "\x1b[33;2u", false, '!', 7},
    {"xterm Ctrl+^, Shift implied by the character", "\x1b[27;5;94~", false, 30, 10},
    // The kitty keyboard protocol.
    {"kitty Escape, at once", "\x1b[27u", false, 27, 5},
    {"kitty Ctrl+a", "\x1b[97;5u", false, 1, 7},
    {"kitty Alt+a", "\x1b[97;3u", false, 0, 7},
    {"kitty Shift+a", "\x1b[97;2u", false, 'A', 7},
    {"kitty Shift+a with its alternate", "\x1b[97:65;2u", false, 'A', 10},
    {"kitty shifted alternate of another layout", "\x1b[50:34;2u", false, '"', 10},
    {"kitty Ctrl+Enter", "\x1b[13;5u", false, 10, 7},
    {"kitty keypad Enter", "\x1b[57414u", false, 13, 8},
    {"kitty keypad Up", "\x1b[57419u", false, 0, 8},
    {"kitty keypad 7", "\x1b[57406u", false, '7', 8},
    {"kitty keypad slash with Ctrl", "\x1b[57410;5u", false, 0, 10},
    {"kitty keypad slash with Shift", "\x1b[57410;2u", false, 63, 10},
    {"kitty keypad Enter with Ctrl", "\x1b[57414;5u", false, 10, 10},
    {"kitty Shift+Tab", "\x1b[9;2u", false, 0, 6},
    {"kitty Alt+Backspace", "\x1b[127;3u", false, 0, 8},
    {"kitty Ctrl+Space", "\x1b[32;5u", false, 32, 7},
    {"kitty Caps Lock bit changes no state", "\x1b[97;69u", false, 1, 8},
    {"kitty text says what was typed", "\x1b[97;65;65u", false, 'A', 11},
    {"kitty e acute", "\x1b[233u", false, 233, 6},
    {"kitty code above 255", "\x1b[8364u", false, '?', 7},
    {"kitty release", "\x1b[97;1:3u", false, no_code, 9},
    {"kitty repeat", "\x1b[97;1:2u", false, 97, 9},
    {"kitty Up released", "\x1b[1;1:3A", false, no_code, 8},
    {"kitty Ctrl+Up pressed", "\x1b[1;5:1A", false, 224, 8},
    {"kitty Delete released", "\x1b[3;1:3~", false, no_code, 8},
    {"kitty F1 with Shift", "\x1b[1;2P", false, 0, 6},
    {"kitty Shift alone", "\x1b[57441;2u", false, no_code, 10},
    {"kitty Caps Lock", "\x1b[57358u", false, no_code, 8},
    {"kitty Menu", "\x1b[57363u", false, no_code, 8},
    {"kitty F13", "\x1b[57376u", false, no_code, 8},
    {"kitty many text code points", "\x1b[97;1;97:98:99:100u", false, 97, 20},
    // st's own sequences.
    {"st Delete", "\x1b[P", false, 224, 3},
    {"st Insert", "\x1b[4h", false, 224, 4},
    {"st Shift+Insert", "\x1b[4l", false, 224, 4},
    {"st Ctrl+Insert", "\x1b[L", false, 224, 3},
    {"st Shift+Delete", "\x1b[2K", false, 224, 4},
    {"st Ctrl+Delete", "\x1b[M", false, 224, 3},
    {"st Shift+Home", "\x1b[2J", false, 224, 4},
    {"st Shift+End", "\x1b[K", false, 224, 3},
    {"st Ctrl+End", "\x1b[J", false, 224, 3},
    {"st Alt+Delete", "\x1b\x1b[P", false, 0, 4},
    // The keypad in application mode: characters, but for Enter and slash.
    {"keypad 0", "\x1bOp", false, '0', 3},
    {"keypad 9", "\x1bOy", false, '9', 3},
    {"keypad decimal", "\x1bOn", false, '.', 3},
    {"keypad multiply", "\x1bOj", false, '*', 3},
    {"keypad add", "\x1bOk", false, '+', 3},
    {"keypad separator", "\x1bOl", false, ',', 3},
    {"keypad subtract", "\x1bOm", false, '-', 3},
    {"SS3 X is F9 (PuTTY's VT100+), not the keypad's =", "\x1bOX", false, 0, 3},
    // Sequences that stand for no key.
    {"focus in", "\x1b[I", false, no_code, 3},
    {"paste start", "\x1b[200~x", false, no_code, 6},
    {"device attributes reply", "\x1b[?64;1;2c", false, no_code, 10},
    {"unknown tilde", "\x1b[99~", false, no_code, 5},
    {"cursor report", "\x1b[12;40R", false, no_code, 8},
    {"sequence begun", "\x1b[1;5", false, more, 0},
    {"sequence cut off", "\x1b[1;5", true, 0, 5},
    {"SS3 cut off", "\x1bO", true, 0, 2},
    {"broken sequence leaves the byte", "\x1b[1\x1b[A", false, no_code, 3},
};

// The erase character is 127 for the whole table, which is why byte 127 is expected as 8 and byte
// 8 as 127.
TEST(KeyDecoder, OneKeyFromTheBytes) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Plain char may be signed, and bytes such as 0xc3 would then be negative; the decoder is
    // given them as 0 to 255.
    auto bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    DecodedKey k = decode_key(bytes, c.bytes.size(), c.silence_after, 127);
    // An unfinished key has no event or length to compare, and going on would fail the assertion
    // below.
    if (c.code == more) {
      EXPECT_FALSE(k.complete);
      continue;
    }
    // A failure here leaves the whole test, so the rows after it are not run; the EXPECT checks
    // below let the table go on.
    ASSERT_TRUE(k.complete);
    EXPECT_EQ(k.consumed, c.consumed);
    EXPECT_EQ(k.has_key ? key_code(k.event) : no_code, c.code);
  }
}

// The erase character of the terminal decides which of 8 and 127 is Backspace.
TEST(KeyDecoder, EraseCharacterDecidesBackspace) {
  // Single bytes passed by address, hence the length of 1 in each call.
  const unsigned char del = 127, bs = 8;
  // With 8 as the erase character both bytes keep their own value, the reverse of the table, where
  // 127 swaps them.
  EXPECT_EQ(decode_key(&del, 1, false, 8).event.character, 127);
  EXPECT_EQ(decode_key(&bs, 1, false, 8).event.character, 8);
  EXPECT_EQ(decode_key(&del, 1, false, 0).event.character, 8);  // no erase set: 127 is Backspace
}

// The events carry what a console would report.
TEST(KeyDecoder, Events) {
  auto event_of = [](const std::string& s) {
    return decode_key(reinterpret_cast<const unsigned char*>(s.data()), s.size(), true, 127).event;
  };
  EXPECT_EQ(event_of("\x1b[1;6A"),
            (KeyEvent{true, 0, 72, ENHANCED_KEY | SHIFT_PRESSED | LEFT_CTRL_PRESSED}));
  EXPECT_EQ(event_of("\x1b"
                     "q"),
            (KeyEvent{true, 0, 16, LEFT_ALT_PRESSED}));
  EXPECT_EQ(event_of("\x1b[19;4~"), (KeyEvent{true, 0, 66, SHIFT_PRESSED | LEFT_ALT_PRESSED}));
  EXPECT_EQ(event_of("?"), (KeyEvent{true, '?', 53, 0}));
  // A lone 8-bit CSI or SS3 is 8-bit Meta on Esc or Ctrl+O, not an introducer cut off (Alt+[
  // or Alt+O), though all of them give 0.
  EXPECT_EQ(event_of("\x9b"), (KeyEvent{true, 0, 1, LEFT_ALT_PRESSED}));
  EXPECT_EQ(event_of("\x8f"), (KeyEvent{true, 0, 24, LEFT_ALT_PRESSED}));
}

// Fed byte by byte, with the replayed bytes fed again, the decoder finds the same keys as
// decode_key does on the whole input.
TEST(KeyDecoder, StreamOfKeys) {
  // Two keys are broken off on purpose. The b after \xc3 is no continuation byte, so 195 comes out
  // and b is decoded again as 98. The second Esc breaks "\x1b[1;5", which gives no_code, and then
  // begins "\x1b[15~", which gives 0.
  const std::string typed =
      "a\x1b[A\xc3"
      "b\x1b[1;5\x1b[15~z";
  KeyDecoder decoder(127);
  std::string pending = typed;
  std::vector<int> codes;
  while (!pending.empty()) {
    unsigned char byte = static_cast<unsigned char>(pending[0]);
    pending.erase(0, 1);
    DecodeStep step = decoder.feed(byte);
    // Replayed bytes go in front of the unread ones; appended at the end, they would be decoded
    // after later keys.
    pending.insert(0, reinterpret_cast<const char*>(step.replay), step.replay_count);
    // A step of neither kind adds nothing, as when a sequence is still unfinished.
    if (step.kind == DecodeStep::Kind::key) codes.push_back(key_code(step.event));
    if (step.kind == DecodeStep::Kind::no_key) codes.push_back(no_code);
  }
  EXPECT_EQ(codes, (std::vector<int>{97, 224, 195, 98, no_code, 0, 122}));
}

// The key stream as the wait reads it: a byte is fed only when no event is waiting, and each
// burst of bytes is followed by a silence. Events come out one at a time, releases included;
// sequences that stand for no key do not.
TEST(KeyStream, EventsOneAtATime) {
  struct Row {
    const char* name;
    // Where the cut falls matters: "\x1b" and "q" as two bursts are Esc and q, while together they
    // would be Alt+q, a single event.
    std::vector<std::string> bursts;
    std::vector<int> codes;  // key_code of each event, in order
  };
  // The second row repeats most of the bytes of StreamOfKeys, but its broken sequence leaves no
  // entry, since the stream passes over what is no key. In the four-byte row, A cannot continue
  // the character, so 0xf0, 0x90 and 0x80 come out one by one as 240, 144 and 128 before 65.
  const Row rows[] = {
      {"keys in one burst", {"a\x1b[A\xc3\xa9"}, {97, 224, 233}},
      {"handed-back bytes decoded before more are read",
       {"\xc3"
        "b\x1b[1;5\x1b[15~z"},
       {195, 98, 0, 122}},
      {"silence decides a lone Esc", {"\x1b", "q"}, {27, 113}},
      {"a broken four-byte character hands back three bytes",
       {"\xf0\x90\x80"
        "A"},
       {240, 144, 128, 65}},
      {"silence cuts a sequence", {"\x1b[1;5", "x"}, {0, 120}},
      {"a release is an event", {"\x1b[97;1:3u\x1b[98u"}, {no_code, 98}},
      {"no event for a focus marker", {"\x1b[I", "k"}, {107}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new stream for each row, so undecided bytes of one row cannot join the next.
    KeyStream stream(127);
    std::vector<int> codes;
    KeyEvent event;
    for (const std::string& burst : r.bursts) {
      for (char byte : burst) {
        while (stream.next(&event)) codes.push_back(key_code(event));
        stream.feed(static_cast<unsigned char>(byte));
      }
      // A silence decides at least one byte, so the burst's bytes bound the rounds.
      for (std::size_t round = 0; round <= burst.size(); ++round) {
        // Waiting events are taken before a silence is reported, which keeps the codes in input
        // order.
        if (stream.next(&event)) {
          codes.push_back(key_code(event));
        } else if (stream.silence_ms() >= 0) {
          // The silence is reported directly, without sleeping for silence_ms, so the test does
          // not depend on timing.
          stream.silence();
        } else {
          // No event is waiting and no byte is undecided, so the next burst can start.
          break;
        }
      }
      // A negative value means no undecided bytes remain. If silences made no progress, the
      // bounded loop would run out and this would fail, where an open loop would hang.
      EXPECT_LT(stream.silence_ms(), 0) << "a silence decided nothing";
    }
    EXPECT_EQ(codes, r.codes);
  }
}

}  // namespace
}  // namespace divcheck
