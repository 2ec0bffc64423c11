// The forms of each key that the decoder's tables know, against the code a PC console gives for
// that key and modifiers on the US layout: a form a terminal sends that is not here is one the
// tables lack too, and is added to both. The codes are written from the key, not worked out from
// the decoder's tables: a character's code for a key that types one, else the lead code of its pair
// (224 for the separate navigation keys alone, with Shift or with Ctrl, and for F11 and F12; 0
// for F1 to F10, for Alt with a key of the layout or a navigation key, for the keypad's
// navigation keys alone or with Ctrl, and for Ctrl+2; 13 and 10 for the keypad Enter, 47 and 63
// for the keypad slash), or `none` where a console gives neither and the wait goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/wait_key.h"
#include "keyboard/key_decoder.h"
#include "terminal_modes.h"
#include "test_support.h"

namespace divcheck {
namespace {

// Has to equal what key_code gives for an event that does not end the wait, because a row marked
// with it matches two cases: bytes that bring no key at all, such as the focus marker "\x1b[I",
// and bytes that bring an event without a code, such as the release "\x1b[97;1:3u". Zero could not
// serve, since 0 is a real result, the lead code of F1 and of Alt+a.
constexpr int none = -1;

// One string of bytes as a terminal sends it for one key press, with its modifiers already encoded
// in the bytes. The string must hold exactly one key: the test requires the decoder to use up all
// of it, so two keys in a row, or a key with a stray byte after it, cannot share a row.
struct Row {
  // Only used in the failure trace. It need not be unique: "Home" stands twice in the first form,
  // for "\x1b[H" and "\x1b[1~", and the printed bytes tell such rows apart.
  const char* key;
  // A std::string because a key may be a NUL byte: Ctrl+2 is std::string(1, '\0') with size 1,
  // where the plain literal "\0" would convert to an empty string. A \x escape also swallows each
  // hex digit that follows it, so Alt+a is written as two literals, "\x1b" "a"; joined in one
  // literal, the a would be read as part of the escape. Alt+z can stay whole, as z is no hex
  // digit.
  std::string bytes;
  // Just the first code of a pair is given, so Up and Down both have 224 here. A row therefore
  // pins down the code the wait ends with and the length of the sequence, not the scan code within
  // the event.
  int code;
};

// Rows that share one way of encoding keys. The grouping is for the reader and the failure trace;
// the decoder gets the bytes alone and no hint of which terminal or form they belong to.
struct Form {
  // Put before the key's label in the trace, which tells apart labels that recur between forms:
  // "F1" is a row of the plain sequences, of the Linux console and of the Sun mode, with different
  // bytes in each.
  const char* name;
  // A vector, since the forms differ in length. Order within it carries no meaning, as the rows
  // are decoded independently of one another.
  std::vector<Row> rows;
};

// In the m parameter the modifiers are bits plus one: Shift 1, Alt 2, Ctrl 4. So "\x1b[1;6H" is 6
// - 1 = 5 = 4 + 1, Ctrl+Shift+Home, 224, while "\x1b[1;7D" is 6 = 4 + 2, Ctrl+Alt+Left, and Alt
// turns the lead code into 0. In "\x1b[1;9A" the remaining 8 is none of the three, so Up keeps
// 224. A sequence listed under two forms, as "\x1b[P" is under st's keys and under the collisions,
// must have the same code in both, because the same bytes can decode in one way only.
const Form forms[] = {
    {"plain CSI and SS3",
     {
         {"Up", "\x1b[A", 224},
         {"Down", "\x1b[B", 224},
         {"Right", "\x1b[C", 224},
         {"Left", "\x1b[D", 224},
         {"Home", "\x1b[H", 224},
         {"End", "\x1b[F", 224},
         {"Up, cursor keys mode", "\x1bOA", 224},
         {"Down, cursor keys mode", "\x1bOB", 224},
         {"Right, cursor keys mode", "\x1bOC", 224},
         {"Left, cursor keys mode", "\x1bOD", 224},
         {"Home, cursor keys mode", "\x1bOH", 224},
         {"End, cursor keys mode", "\x1bOF", 224},
         {"Home", "\x1b[1~", 224},
         {"Insert", "\x1b[2~", 224},
         {"Delete", "\x1b[3~", 224},
         {"End", "\x1b[4~", 224},
         {"Page Up", "\x1b[5~", 224},
         {"Page Down", "\x1b[6~", 224},
         {"Home, rxvt", "\x1b[7~", 224},
         {"End, rxvt", "\x1b[8~", 224},
         {"F1", "\x1bOP", 0},
         {"F2", "\x1bOQ", 0},
         {"F3", "\x1bOR", 0},
         {"F4", "\x1bOS", 0},
         {"F1, rxvt", "\x1b[11~", 0},
         {"F2, rxvt", "\x1b[12~", 0},
         {"F3, rxvt and kitty", "\x1b[13~", 0},
         {"F4, rxvt", "\x1b[14~", 0},
         {"F5", "\x1b[15~", 0},
         {"F6", "\x1b[17~", 0},
         {"F7", "\x1b[18~", 0},
         {"F8", "\x1b[19~", 0},
         {"F9", "\x1b[20~", 0},
         {"F10", "\x1b[21~", 0},
         {"F11", "\x1b[23~", 224},
         {"F12", "\x1b[24~", 224},
     }},
    {"CSI 1;m X",
     {
         {"Shift+Up", "\x1b[1;2A", 224},
         {"Ctrl+Down", "\x1b[1;5B", 224},
         {"Alt+Right", "\x1b[1;3C", 0},
         {"Ctrl+Alt+Left", "\x1b[1;7D", 0},
         {"Ctrl+Shift+Home", "\x1b[1;6H", 224},
         {"Shift+Alt+End", "\x1b[1;4F", 0},
         {"Super+Up (nothing a console reports)", "\x1b[1;9A", 224},
         {"Shift+F1", "\x1b[1;2P", 0},
         {"Ctrl+F2", "\x1b[1;5Q", 0},
         {"Alt+F3", "\x1b[1;3R", 0},
         {"Ctrl+Shift+Alt+F4", "\x1b[1;8S", 0},
     }},
    {"CSI n;m ~",
     {
         {"Shift+Insert", "\x1b[2;2~", 224},
         {"Ctrl+Delete", "\x1b[3;5~", 224},
         {"Alt+Page Up", "\x1b[5;3~", 0},
         {"Ctrl+Shift+Page Down", "\x1b[6;6~", 224},
         {"Ctrl+Home", "\x1b[1;5~", 224},
         {"Alt+End", "\x1b[4;3~", 0},
         {"Shift+F3, kitty", "\x1b[13;2~", 0},
         {"Shift+F5", "\x1b[15;2~", 0},
         {"Ctrl+F6", "\x1b[17;5~", 0},
         {"Alt+F10", "\x1b[21;3~", 0},
         {"Shift+F11", "\x1b[23;2~", 224},
         {"Ctrl+F11", "\x1b[23;5~", 224},
         {"Alt+F12", "\x1b[24;3~", 224},
     }},
    {"rxvt's $ ^ @ and arrows",
     {
         {"Shift+Insert", "\x1b[2$", 224},
         {"Ctrl+Delete", "\x1b[3^", 224},
         {"Ctrl+Shift+Page Up", "\x1b[5@", 224},
         {"Shift+Home", "\x1b[7$", 224},
         {"Ctrl+End", "\x1b[8^", 224},
         {"Ctrl+F1", "\x1b[11^", 0},
         {"Shift+F11", "\x1b[23$", 224},
         {"Ctrl+Shift+F12", "\x1b[24@", 224},
         {"Shift+F3", "\x1b[25~", 0},
         {"Shift+F10", "\x1b[34~", 0},
         {"Shift+Up", "\x1b[a", 224},
         {"Shift+Down", "\x1b[b", 224},
         {"Shift+Right", "\x1b[c", 224},
         {"Shift+Left", "\x1b[d", 224},
         {"Ctrl+Up", "\x1bOa", 224},
         {"Ctrl+Down", "\x1bOb", 224},
         {"Ctrl+Right", "\x1bOc", 224},
         {"Ctrl+Left", "\x1bOd", 224},
         {"Alt+Up", "\x1b\x1b[A", 0},
     }},
    {"SS3 1;m X and SS3 m X",
     {
         {"Ctrl+Up", "\x1bO1;5A", 224},
         {"Alt+Down", "\x1bO1;3B", 0},
         {"Ctrl+Right, older xterm", "\x1bO5C", 224},
         {"Shift+F1, older xterm", "\x1bO2P", 0},
         {"Ctrl+F4", "\x1bO1;5S", 0},
         {"Alt+F2, older xterm", "\x1bO3Q", 0},
     }},
    {"the Linux console",
     {
         {"F1", "\x1b[[A", 0},
         {"F2", "\x1b[[B", 0},
         {"F3", "\x1b[[C", 0},
         {"F4", "\x1b[[D", 0},
         {"F5", "\x1b[[E", 0},
         {"no key", "\x1b[[F", none},
     }},
    {"st's editing keys",
     {
         {"Delete", "\x1b[P", 224},
         {"Insert", "\x1b[4h", 224},
         {"Shift+Insert", "\x1b[4l", 224},
         {"Ctrl+Insert", "\x1b[L", 224},
         {"Shift+Delete", "\x1b[2K", 224},
         {"Ctrl+Delete", "\x1b[M", 224},
         {"Shift+Home", "\x1b[2J", 224},
         {"Shift+End", "\x1b[K", 224},
         {"Ctrl+End", "\x1b[J", 224},
     }},
    {"the keypad in application mode",
     {
         {"0", "\x1bOp", '0'},
         {"1", "\x1bOq", '1'},
         {"2", "\x1bOr", '2'},
         {"3", "\x1bOs", '3'},
         {"4", "\x1bOt", '4'},
         {"5", "\x1bOu", '5'},
         {"6", "\x1bOv", '6'},
         {"7", "\x1bOw", '7'},
         {"8", "\x1bOx", '8'},
         {"9", "\x1bOy", '9'},
         {"decimal point", "\x1bOn", '.'},
         {"star", "\x1bOj", '*'},
         {"plus", "\x1bOk", '+'},
         {"minus", "\x1bOm", '-'},
         {"slash", "\x1bOo", '/'},
         {"Enter", "\x1bOM", 13},
         {"comma", "\x1bOl", ','},
         {"Shift+0", "\x1bO2p", '0'},
         {"Shift+slash", "\x1bO2o", '/'},
         {"Ctrl+slash", "\x1bO5o", 0},
         {"Alt+slash", "\x1bO3o", 0},
         {"Shift+Enter", "\x1bO2M", 13},
         {"Ctrl+Enter", "\x1bO5M", 10},
         {"Alt+Enter", "\x1bO3M", 0},
         {"Ctrl+0 (Insert)", "\x1bO5p", 0},
         {"Alt+1 (End)", "\x1bO3q", none},
     }},
    {"the keypad in the kitty protocol",
     {
         {"0", "\x1b[57399u", '0'},
         {"1", "\x1b[57400u", '1'},
         {"2", "\x1b[57401u", '2'},
         {"3", "\x1b[57402u", '3'},
         {"4", "\x1b[57403u", '4'},
         {"5", "\x1b[57404u", '5'},
         {"6", "\x1b[57405u", '6'},
         {"7", "\x1b[57406u", '7'},
         {"8", "\x1b[57407u", '8'},
         {"9", "\x1b[57408u", '9'},
         {"decimal point", "\x1b[57409u", '.'},
         {"slash", "\x1b[57410u", '/'},
         {"star", "\x1b[57411u", '*'},
         {"minus", "\x1b[57412u", '-'},
         {"plus", "\x1b[57413u", '+'},
         {"Enter", "\x1b[57414u", 13},
         {"equals", "\x1b[57415u", '='},
         {"separator", "\x1b[57416u", ','},
         {"Ctrl+Enter", "\x1b[57414;5u", 10},
         {"Alt+Enter", "\x1b[57414;3u", 0},
         {"Ctrl+slash", "\x1b[57410;5u", 0},
         {"Ctrl+0 (Insert)", "\x1b[57399;5u", 0},
         {"Left, Num Lock off", "\x1b[57417u", 0},
         {"Right, Num Lock off", "\x1b[57418u", 0},
         {"Up, Num Lock off", "\x1b[57419u", 0},
         {"Down, Num Lock off", "\x1b[57420u", 0},
         {"Page Up, Num Lock off", "\x1b[57421u", 0},
         {"Page Down, Num Lock off", "\x1b[57422u", 0},
         {"Home, Num Lock off", "\x1b[57423u", 0},
         {"End, Num Lock off", "\x1b[57424u", 0},
         {"Insert, Num Lock off", "\x1b[57425u", 0},
         {"Delete, Num Lock off", "\x1b[57426u", 0},
         {"5, Num Lock off", "\x1b[57427u", none},
         {"Shift+Up, Num Lock off", "\x1b[57419;2u", none},
         {"Ctrl+Up, Num Lock off", "\x1b[57419;5u", 0},
         {"Alt+Up, Num Lock off", "\x1b[57419;3u", none},
     }},
    {"Tab, Enter, Backspace and Esc",
     {
         {"Tab", "\t", 9},
         {"Shift+Tab", "\x1b[Z", 0},
         {"Alt+Tab", "\x1b\t", 0},
         {"Ctrl+Tab, xterm", "\x1b[27;5;9~", 0},
         {"Ctrl+Tab, kitty", "\x1b[9;5u", 0},
         {"Shift+Tab, kitty", "\x1b[9;2u", 0},
         {"Alt+Tab, kitty", "\x1b[9;3u", 0},
         {"Enter", "\r", 13},
         {"Alt+Enter", "\x1b\r", 0},
         {"Ctrl+Enter, xterm", "\x1b[27;5;13~", 10},
         {"Ctrl+Enter, kitty", "\x1b[13;5u", 10},
         {"Shift+Enter, kitty", "\x1b[13;2u", 13},
         {"Alt+Enter, kitty", "\x1b[13;3u", 0},
         {"Backspace", "\x7f", 8},
         {"Ctrl+Backspace", "\x08", 127},
         {"Alt+Backspace", "\x1b\x7f", 0},
         {"Backspace, kitty", "\x1b[127u", 8},
         {"Shift+Backspace, kitty", "\x1b[127;2u", 8},
         {"Ctrl+Backspace, kitty", "\x1b[127;5u", 127},
         {"Ctrl+Backspace, xterm", "\x1b[27;5;127~", 127},
         {"Esc, after silence", "\x1b", 27},
         {"Alt+Esc, after silence", "\x1b\x1b", 0},
         {"Esc, kitty", "\x1b[27u", 27},
         {"Shift+Esc, kitty", "\x1b[27;2u", 27},
         {"Ctrl+Esc, kitty", "\x1b[27;5u", 27},
         {"Alt+Esc, kitty", "\x1b[27;3u", 0},
     }},
    {"the letters' ends, a and z",
     {
         {"a", "a", 'a'},
         {"Shift+a", "A", 'A'},
         {"Ctrl+a", "\x01", 1},
         {"Alt+a",
          "\x1b"
          "a",
          0},
         {"Alt+Shift+a",
          "\x1b"
          "A",
          0},
         {"Ctrl+Alt+a", "\x1b\x01", 0},
         {"Ctrl+Alt+a, 8-bit Meta in UTF-8", "\xc2\x81", 0},
         {"z", "z", 'z'},
         {"Shift+z", "Z", 'Z'},
         {"Ctrl+z", "\x1a", 26},
         {"Alt+z", "\x1bz", 0},
         {"Shift+a, xterm", "\x1b[27;2;65~", 'A'},
         {"Ctrl+a, xterm", "\x1b[27;5;97~", 1},
         {"Alt+a, xterm", "\x1b[27;3;97~", 0},
         {"Ctrl+z, xterm", "\x1b[27;5;122~", 26},
         {"a, kitty", "\x1b[97u", 'a'},
         {"Shift+a, kitty", "\x1b[97;2u", 'A'},
         {"Shift+a with its alternate, kitty", "\x1b[97:65;2u", 'A'},
         {"Ctrl+z, kitty", "\x1b[122;5u", 26},
         {"Alt+z, kitty", "\x1b[122;3u", 0},
         {"Ctrl+Alt+z, kitty", "\x1b[122;7u", 0},
         {"a repeated, kitty", "\x1b[97;1:2u", 'a'},
         {"a released, kitty", "\x1b[97;1:3u", none},
         {"a with its text, kitty", "\x1b[97;;97u", 'a'},
         {"a with Caps Lock, kitty", "\x1b[97;65;65u", 'A'},
     }},
    {"digits",
     {
         {"1", "1", '1'},
         {"Shift+1", "!", '!'},
         {"Alt+1",
          "\x1b"
          "1",
          0},
         {"Ctrl+1, xterm", "\x1b[27;5;49~", none},
         {"Ctrl+1, kitty", "\x1b[49;5u", none},
         {"2", "2", '2'},
         {"Shift+2", "@", '@'},
         {"Ctrl+2", std::string(1, '\0'), 0},
         {"Ctrl+2, xterm", "\x1b[27;5;50~", 0},
         {"Ctrl+2, kitty", "\x1b[50;5u", 0},
         {"Alt+2, kitty", "\x1b[50;3u", 0},
         {"0", "0", '0'},
         {"Shift+0", ")", ')'},
         {"9", "9", '9'},
         {"Ctrl+6, kitty", "\x1b[54;5u", none},
         {"Ctrl+Shift+6, kitty", "\x1b[54;6u", 30},
         {"Ctrl+Shift+6", "\x1e", 30},
     }},
    {"punctuation",
     {
         {"minus", "-", '-'},
         {"Shift+minus", "_", '_'},
         {"Ctrl+Shift+minus", "\x1f", 31},
         {"Ctrl+minus, kitty", "\x1b[45;5u", none},
         {"Ctrl+Shift+minus, kitty", "\x1b[45;6u", 31},
         {"Alt+minus", "\x1b-", 0},
         {"left bracket", "[", '['},
         {"Shift+left bracket", "{", '{'},
         {"Alt+left bracket, after silence", "\x1b[", 0},
         {"Ctrl+left bracket, kitty", "\x1b[91;5u", 27},
         {"Ctrl+left bracket, xterm", "\x1b[27;5;91~", 27},
         {"backslash", "\\", '\\'},
         {"Shift+backslash", "|", '|'},
         {"Ctrl+backslash", "\x1c", 28},
         {"right bracket", "]", ']'},
         {"Ctrl+right bracket", "\x1d", 29},
         {"slash", "/", '/'},
         {"Shift+slash", "?", '?'},
         {"Ctrl+slash, kitty", "\x1b[47;5u", none},
         {"grave", "`", '`'},
         {"Shift+grave", "~", '~'},
         {"space", " ", ' '},
         {"Ctrl+space, kitty", "\x1b[32;5u", ' '},
         {"Alt+space", "\x1b ", none},
         {"semicolon", ";", ';'},
         {"Shift+semicolon", ":", ':'},
         {"apostrophe", "'", '\''},
         {"Shift+apostrophe", "\"", '"'},
         {"comma", ",", ','},
         {"period", ".", '.'},
         {"equals", "=", '='},
         {"Shift+equals", "+", '+'},
     }},
    {"characters at the ends of each range, as bytes and in UTF-8",
     {
         {"byte 128", "\x80", 128},
         {"byte 255", "\xff", 255},
         {"U+0080, a C1 control: Ctrl+Alt+2", "\xc2\x80", 0},
         {"U+009F, a C1 control: Ctrl+Alt+Shift+minus", "\xc2\x9f", 0},
         {"U+00A0", "\xc2\xa0", 160},
         {"U+00FF", "\xc3\xbf", 255},
         {"U+0100", "\xc4\x80", '?'},
         {"U+07FF", "\xdf\xbf", '?'},
         {"U+0800", "\xe0\xa0\x80", '?'},
         {"U+0905, Devanagari", "\xe0\xa4\x85", '?'},
         {"U+0E01, Thai", "\xe0\xb8\x81", '?'},
         {"U+FFFF", "\xef\xbf\xbf", '?'},
         {"U+10000", "\xf0\x90\x80\x80", '?'},
         {"U+10FFFF", "\xf4\x8f\xbf\xbf", '?'},
     }},
    {"characters at the ends of each range, as reported codes",
     {
         {"127, the Backspace key", "\x1b[127u", 8},
         {"128", "\x1b[128u", 128},
         {"233", "\x1b[233u", 233},
         {"Alt+233, a key off the layout keeps it", "\x1b[233;3u", 233},
         {"255", "\x1b[255u", 255},
         {"255, xterm", "\x1b[27;1;255~", 255},
         {"U+0100", "\x1b[256u", '?'},
         {"U+07FF", "\x1b[2047u", '?'},
         {"U+0800", "\x1b[2048u", '?'},
         {"U+FFFF", "\x1b[65535u", '?'},
         {"U+10000", "\x1b[65536u", '?'},
         {"U+10FFFF", "\x1b[1114111u", '?'},
         {"first private-use code, no key", "\x1b[57344u", none},
         {"F13, no key a console knows", "\x1b[57376u", none},
         {"last private-use code, no key", "\x1b[63743u", none},
         {"e with the text it typed", "\x1b[101;;233u", 233},
         {"a with text above 255", "\x1b[97;;8364u", '?'},
     }},
    {"PuTTY's and pterm's VT100+ function keys",
     {
         {"F5", "\x1bOT", 0},
         {"F6", "\x1bOU", 0},
         {"F7", "\x1bOV", 0},
         {"F8", "\x1bOW", 0},
         {"F9 (not the keypad's =, which a PC keyboard lacks)", "\x1bOX", 0},
         {"F10", "\x1bOY", 0},
         {"F11", "\x1bOZ", 224},
         {"F12", "\x1bO[", 224},
     }},
    {"CSI n z, xterm's Sun function-key mode and the Sun consoles",
     {
         {"F1", "\x1b[224z", 0},
         {"F10", "\x1b[233z", 0},
         {"F11, Sun", "\x1b[234z", 224},
         {"F12, Sun", "\x1b[235z", 224},
         {"F11, xterm", "\x1b[192z", 224},
         {"F12, xterm", "\x1b[193z", 224},
         {"Insert", "\x1b[2z", 224},
         {"Insert, Sun", "\x1b[247z", 224},
         {"Delete", "\x1b[3z", 224},
         {"Home", "\x1b[214z", 224},
         {"End", "\x1b[220z", 224},
         {"Page Up", "\x1b[216z", 224},
         {"Page Down", "\x1b[222z", 224},
         {"Up", "\x1b[215z", 224},
         {"Left", "\x1b[217z", 224},
         {"Right", "\x1b[219z", 224},
         {"Down", "\x1b[221z", 224},
         {"Shift+F1", "\x1b[224;2z", 0},
         {"Ctrl+Home", "\x1b[214;5z", 224},
         {"Alt+Up", "\x1b[215;3z", 0},
         {"L3, no key a PC has", "\x1b[195z", none},
     }},
    {"8-bit CSI and SS3",
     {
         {"Up",
          "\x9b"
          "A",
          224},
         {"F1",
          "\x8f"
          "P",
          0},
         {"Insert",
          "\x9b"
          "2~",
          224},
         {"F5",
          "\x9b"
          "15~",
          0},
         {"Alt+Up",
          "\x9b"
          "1;3A",
          0},
         {"Shift+F1, Sun mode",
          "\x9b"
          "224;2z",
          0},
         {"keypad Enter",
          "\x8f"
          "M",
          13},
     }},
    {"xterm's modifyCursorKeys 1 (CSI m X) and 3 (CSI > 1;m X)",
     {
         {"Shift+Right", "\x1b[2C", 224},
         {"Ctrl+Up", "\x1b[5A", 224},
         {"Alt+Left", "\x1b[3D", 0},
         {"Shift+Right, 3", "\x1b[>1;2C", 224},
         {"Ctrl+Up, 3", "\x1b[>1;5A", 224},
         {"Alt+Down, 3", "\x1b[>1;3B", 0},
         {"secondary device attributes, a reply", "\x1b[>41;380;0c", none},
     }},
    {"FreeBSD's syscons and BSD/OS's console (cons25), and xtermc",
     {
         {"F2", "\x1b[N", 0},
         {"F5, read as xterm's F2", "\x1b[Q", 0},
         {"F7, read as xterm's F4", "\x1b[S", 0},
         {"F8", "\x1b[T", 0},
         {"F9", "\x1b[U", 0},
         {"F10", "\x1b[V", 0},
         {"F11", "\x1b[W", 224},
         {"F12", "\x1b[X", 224},
         {"Page Down", "\x1b[G", 224},
         {"End, xtermc", "\x1b[Y", 224},
     }},
    // Forms two terminals give to different keys: the more common meaning stands.
    {"collisions, as decided",
     {
         {"focus in, not syscons' Page Up", "\x1b[I", none},
         {"focus out, not syscons' F3", "\x1b[O", none},
         {"st's Ctrl+Delete, not syscons' F1", "\x1b[M", 224},
         {"st's Delete, not syscons' F4", "\x1b[P", 224},
         {"st's Ctrl+Insert, also syscons' Insert", "\x1b[L", 224},
         {"rxvt's Shift+Up, not syscons' Shift+F3", "\x1b[a", 224},
     }},
};

// Each row is decoded in a single call on its whole string, then checked in three steps: the
// decoder reached a decision, it used all the bytes, and the code is the console's. For Ctrl+Down,
// "\x1b[1;5B", that means complete, 6 bytes consumed and 224.
TEST(KeyForms, EachFormGivesTheConsoleCode) {
  for (const Form& form : forms) {
    // Nothing is carried from row to row: each gets its own decode_key call and its own result, so
    // rows can be added, moved or removed without changing what the others test.
    for (const Row& r : form.rows) {
      // The trace is attached to every failure until the end of this iteration, so the checks
      // below need not name the row themselves. The std::string is needed for the joining: two
      // plain C strings cannot be added with +.
      SCOPED_TRACE(std::string(form.name) + ": " + r.key);
      // The decoder takes unsigned bytes, while char may be signed, in which case "\x9b" would be
      // a negative value. The pointer borrows the row's own storage, which outlives the call
      // because the table is constant.
      auto bytes = reinterpret_cast<const unsigned char*>(r.bytes.data());
      // With silence_after true the row's bytes are all that will come. A lone "\x1b" is then
      // decided as Esc, 27, and "\x1b[" as Alt+left bracket, 0; with false both would be left
      // waiting for more. The last argument is the terminal's erase character: 127 makes "\x7f"
      // Backspace, 8, and "\x08" Ctrl+Backspace, 127. The rows for those two keys hold only for
      // this value.
      DecodedKey k = decode_key(bytes, r.bytes.size(), /*silence_after=*/true, 127);
      // An undecided result has no key or length worth comparing, so this is an ASSERT: it leaves
      // the whole test at the first such row, and later rows do not run. The EXPECTs below let the
      // loop go on.
      ASSERT_TRUE(k.complete);
      // The code alone could match by chance, since many rows share 0, 224 or -1. If "\x1bO5C"
      // were decided after three bytes, the C would be left over and read as a typed letter; the
      // count, 3 against 4, shows it.
      EXPECT_EQ(k.consumed, r.bytes.size()) << "the whole sequence is one key";
      // The event is consulted only when there is a key. The -1 can thus come from either side of
      // the choice: from `none` when the bytes bring no key, or from key_code itself when the
      // event is a release.
      int decoded_code = k.has_key ? key_code(k.event) : none;
      // GoogleTest prints the compared expressions by their text, so this name labels the expected
      // value in a failure, beside decoded_code.
      int console_code = r.code;
      // The message is built only on failure. PrintToString writes control bytes as escapes, so
      // the sequence can be read and does not act on the terminal showing the log. The leading ::
      // picks GoogleTest's namespace; testing:: without it is the project's own, found first from
      // inside divcheck.
      EXPECT_EQ(decoded_code, console_code)
          << ::testing::PrintToString(r.bytes) << " decoded as "
          << (k.has_key ? testing::describe_event(k.event) : "no key") << " (-1 is no key)";
    }
  }
}

// The modes that differ from xterm's defaults, each string with every modifier the mode sends.
TEST(KeyForms, EveryFormOfTheTerminalModesGivesTheConsoleCode) {
  // These rows come from a list shared through terminal_modes.h instead of the table above, and
  // each has a name, bytes and a code that are used in the same way. An empty list would run no
  // checks.
  for (const testing::ModeKey& m : testing::terminal_mode_keys()) {
    // There is no form to put in front here, so the name by itself has to tell which mode and key
    // failed.
    SCOPED_TRACE(m.name);
    // Points into m.bytes, which stays valid for the whole iteration: the range-for keeps the list
    // alive even if the function returns it by value.
    auto bytes = reinterpret_cast<const unsigned char*>(m.bytes.data());
    // The codes in the list rest on the same two assumptions as the table's: nothing follows the
    // bytes, and 127 is the erase character. Changing either argument here changes which codes are
    // right, for instance for a lone 8 or 127.
    DecodedKey k = decode_key(bytes, m.bytes.size(), /*silence_after=*/true, 127);
    // Ends the test at the first string the decoder still waits on, even after silence; the trace
    // names it.
    ASSERT_TRUE(k.complete);
    // This matters most for strings with modifiers. "\x1b[A" and "\x1b[1;5A" both give 224, so the
    // code does not show whether the parameters were taken in as part of the key; the byte count
    // does.
    EXPECT_EQ(k.consumed, m.bytes.size()) << "the whole sequence is one key";
    // A listed string that no console key answers to must carry -1 in its code field, the value of
    // `none`, to match here.
    int decoded_code = k.has_key ? key_code(k.event) : none;
    int console_code = m.code;
    // An EXPECT, so one wrong string does not hide the ones after it. The described event shows
    // the key and modifiers that were understood, which the bare code cannot, as 0 and 224 each
    // stand for many keys.
    EXPECT_EQ(decoded_code, console_code)
        << ::testing::PrintToString(m.bytes) << " decoded as "
        << (k.has_key ? testing::describe_event(k.event) : "no key") << " (-1 is no key)";
  }
}

}  // namespace
}  // namespace divcheck
