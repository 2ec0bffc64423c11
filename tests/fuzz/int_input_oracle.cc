/*
 * Replays the deliveries as one character stream and makes two integer reads from it, giving the
 * expected values, flags and leftover text. A delivery is cut and has its line ends folded as it
 * is loaded, and the reads then peek at and take single characters. Stream position and flags
 * carry over, so any flag from the first read makes the second fail without reading.
 */
#include "int_input_oracle.h"

namespace oracle {

namespace {

constexpr int end_of_input = -1;
constexpr int input_error = -2;

class Source {
 public:
  Source(bool terminal, const std::vector<Delivery>& deliveries)
      : terminal_(terminal), deliveries_(deliveries) {}

  // The next character, or end_of_input or input_error; asks again every time it is called
  // with nothing left.
  int peek() {
    while (position_ >= text_.size()) {
      int r = request();
      if (r != 0) return r;
    }
    // Unsigned, so a byte of 0x80 or above can't pass for one of the negative codes.
    return static_cast<unsigned char>(text_[position_]);
  }
  void take() { ++position_; }

  std::string drain() {
    std::string rest;
    for (;;) {
      rest += text_.substr(position_);
      position_ = text_.size();
      int r = request();
      // An error or end in mid-plan doesn't finish the drain, since later deliveries still hold
      // unread text.
      if (r != 0 && (stopped_ || next_ >= deliveries_.size()) && !held_return_) return rest;
    }
  }

 private:
  int request() {
    text_.clear();
    position_ = 0;
    for (;;) {
      if (stopped_) return end_of_input;
      Delivery d = next_ < deliveries_.size() ? deliveries_[next_++] : Delivery{};
      if (d.error || d.bytes.empty()) {
        // The held return comes out in place of this end or error, which is used up unreported.
        if (held_return_) {
          held_return_ = false;
          text_ = "\r";
          return 0;
        }
        return d.error ? input_error : end_of_input;
      }
      std::string s = (held_return_ ? std::string("\r") : std::string()) + d.bytes;
      held_return_ = false;
      std::size_t z = s.find('\x1a');
      bool cut = z != std::string::npos;
      if (cut) {
        s = s.substr(0, z);
        if (!terminal_) stopped_ = true;
      }
      std::string t;
      for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        t += s[i];
      }
      // The line feed may open the next delivery: "12\r" then "\n" gives "12", then "\n".
      if (!cut && !t.empty() && t.back() == '\r') {
        held_return_ = true;
        t.pop_back();
      }
      if (!t.empty()) {
        text_ = t;
        return 0;
      }
      if (cut) return end_of_input;
    }
  }

  bool terminal_;
  std::vector<Delivery> deliveries_;
  std::size_t next_ = 0;
  std::string text_;
  std::size_t position_ = 0;
  bool stopped_ = false;
  bool held_return_ = false;
};

bool white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(int c) {
  return c >= '0' && c <= '9';
}

void read_one(Source& src, unsigned& flags, std::int32_t& target) {
  if (flags != 0) {
    flags |= fail;
    return;
  }
  for (int c = src.peek(); c >= 0 && white(c); c = src.peek()) src.take();
  std::string sign, digits;
  // Asks again if skipping met an end: an empty delivery, then "5", still reads 5.
  int c = src.peek();
  if (c == '+' || c == '-') {
    sign = static_cast<char>(c);
    src.take();
    c = src.peek();
  }
  while (c >= 0 && digit(c)) {
    digits += static_cast<char>(c);
    src.take();
    c = src.peek();
  }
  if (c < 0) flags |= eof;
  // Digits ended by a plain end still count, with eof set; an error discards them.
  if (c == input_error || digits.empty()) {
    flags |= fail;
    return;
  }
  std::size_t first = digits.find_first_not_of('0');
  std::string significant = first == std::string::npos ? "0" : digits.substr(first);
  std::string limit = sign == "-" ? "2147483648" : "2147483647";
  // At equal length, text order is numeric order: 2147483648 passes only after a minus.
  if (significant.size() > 10 || (significant.size() == 10 && significant > limit)) {
    flags |= fail;
    return;
  }
  long long value = std::stoll(significant);
  target = static_cast<std::int32_t>(sign == "-" ? -value : value);
}

}  // namespace

Outcome two_reads(bool terminal, const std::vector<Delivery>& deliveries, std::int32_t initial) {
  Source src(terminal, deliveries);
  Outcome o{initial, initial, 0, ""};
  read_one(src, o.flags, o.first);
  read_one(src, o.flags, o.second);
  o.left = src.drain();
  return o;
}

}  // namespace oracle
