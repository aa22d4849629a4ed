/*
 * Reads JSON text by recursive descent into Json values, giving each error a line and column and
 * keeping a running estimate of the heap memory in use. read_value looks at the next token and
 * hands arrays and objects to functions that call it again for their children, collecting these in
 * buffers kept per depth before the final container is built. A step returns nothing on success
 * and a Stop on failure, which callers pass straight up. Budget is charged along the way, so a
 * text that would grow too large stops early. After the outermost value, finish checks that
 * nothing follows. The describe functions word values for messages.
 */
#include "services/scenario/detail/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/json/reader.h"

namespace services::scenario::detail {
namespace {

// Arrays and objects nested inside one another, the outermost included.
constexpr int kMaxDepth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string describe_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as VALUE, written out without an
  // exponent ("1e20" is 100000000000000000000.0) and with a decimal point.
  char buf[64];
  // Scientific form without a precision gives the shortest digits that read back exactly, in a
  // fixed shape that is easy to take apart: 0.00025 arrives as "2.5e-04".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(value);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // DIGITS is d.ddd × 10^exponent: the point goes after 1 + exponent digits.
  const int point = 1 + exponent;
  // Three places for the point. 0.00025 has digits "25" and point -3, giving "0." + "000" + "25".
  // 1e20 has digits "1" and point 21, so 20 zeros and ".0" follow. 12.5 has digits "125" and point
  // 2, which splits them. Zero has point 1 and comes out as "0.0".
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string quoted_literal(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Plain char may be signed; without the cast a byte such as 0xC3 would be negative, pass the
    // test for control characters and be escaped.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // Signed and unsigned integers are worded alike but must be fetched by their own type, or
    // values above INT64_MAX would print as negative.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + describe_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quoted_literal(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded: return "null";
  }
  return "null";
}

// The product is checked before it is formed, so a huge size gives SIZE_MAX instead of wrapping to
// a small limit. Short texts get kMinBytes, because the fixed buffers of Cursor cost the same
// whatever the length.
Budget::Budget(std::size_t text_bytes)
    : limit_(std::max(kMinBytes, text_bytes > SIZE_MAX / kBytesPerTextByte ? SIZE_MAX : text_bytes * kBytesPerTextByte)) {}

namespace {

// glibc's chunks: the request plus one word, in 16-byte steps, 32 at least.
std::size_t block_of(std::size_t bytes) {
  // With 8-byte words a request of 40 bytes takes a block of 48, one of 41 takes 64, and one of 1
  // takes the minimum of 32. Counting requests alone would badly underestimate many small strings.
  return std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::size_t{15});
}

constexpr std::size_t kInlineText = 15;  // what std::string holds without a block of its own

}  // namespace

// The amount is added even when it passes the limit, and the sum sticks at SIZE_MAX instead of
// wrapping. A caller that gets false must stop before allocating.
bool Budget::charge_block(std::size_t bytes) {
  const std::size_t block = block_of(bytes);
  used_ = block > SIZE_MAX - used_ ? SIZE_MAX : used_ + block;
  return used_ <= limit_;
}

// Takes a capacity, not a length, and adds one for the terminating zero: 15 costs nothing, 16 is
// charged as a block for 17 bytes.
bool Budget::charge_text(std::size_t capacity) { return capacity <= kInlineText || charge_block(capacity + 1); }

// Pass the same byte count as was charged, so that the rounding cancels out. The subtraction stops
// at zero.
void Budget::release(std::size_t bytes) { used_ -= std::min(used_, block_of(bytes)); }

// Undoes both charges read_value makes for a string value, the string object and its characters.
void Budget::release_string(std::size_t capacity) {
  release(sizeof(std::string));
  if (capacity > kInlineText) release(capacity + 1);
}

const char* Budget::message() {
  static_assert(kBytesPerTextByte == 8, "the message names the factor");
  return "too many values: holding them would take more than 8 times the file's size in memory";
}

Cursor::Cursor(std::string_view text) : text_(text), budget_(text.size()) {
  // Never reallocated, so a buffer stays put while deeper ones are used.
  items_.resize(kMaxDepth + 2);
  // Arrays use indexes up to kMaxDepth. An object uses depth_ + 1 before enter has checked the
  // depth, so at the limit index 128 is still touched; hence 129 entries.
  members_.resize(kMaxDepth + 2);
  // Made whatever the text holds, and counted like the rest.
  (void)budget_.charge_block(items_.size() * sizeof(items_[0]));
  (void)budget_.charge_block(members_.size() * sizeof(members_[0]));
}

std::optional<Stop> Cursor::charge(std::size_t bytes) {
  if (budget_.charge_block(bytes)) return std::nullopt;
  return at_next(Budget::message());
}

template <class T>
std::optional<Stop> Cursor::append(std::vector<T>& buffer, T value) {
  // Counted before it is made, so the block that would pass the bound is
  // never allocated; the old block is not uncounted, as both live at once.
  if (buffer.size() == buffer.capacity()) {
    // Capacities run 8, 16, 32 and so on. While 8 elements move to a block of 16 both blocks are
    // counted, and the old one is released only after reserve has freed it.
    const std::size_t old = buffer.capacity();
    const std::size_t grown = std::max<std::size_t>(8, 2 * old);
    if (!budget_.charge_block(grown * sizeof(T))) return at_next(Budget::message());
    buffer.reserve(grown);
    if (old > 0) budget_.release(old * sizeof(T));
  }
  buffer.push_back(std::move(value));
  return std::nullopt;
}

std::string Cursor::position(size_t end) const {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < end && i < text_.size(); ++i) {
    auto u = static_cast<unsigned char>(text_[i]);
    if (u == '\n') {
      ++line;
      column = 0;
    } else if ((u & 0xC0) != 0x80) {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Includes the byte at pos_ in the count, so the column names the offending character: in "[x" the
// x at index 1 is column 2. At the end of the text there is no such byte and the last column is
// kept.
Stop Cursor::at_next(std::string_view message) const {
  return Stop{std::string(message) + position(std::min(pos_ + 1, text_.size()))};
}

Stop Cursor::here(std::string_view message) const { return Stop{std::string(message) + here_suffix()}; }

std::string Cursor::here_suffix() const { return position(pos_); }

// Skips white space for good but leaves the token itself in place; callers step over it with
// ++pos_.
std::optional<char> Cursor::peek_token() {
  pos_ = jsonio::lex::skip_space(text_, pos_);
  if (at_end()) return std::nullopt;
  return text_[pos_];
}

// leave() is reached only when the container was read to its end. After a Stop the depth stays
// raised, so the cursor is not to be used for further reading.
std::optional<Stop> Cursor::enter() {
  if (depth_ >= kMaxDepth) return at_next("recursion limit exceeded");
  ++depth_;
  return std::nullopt;
}

std::optional<Stop> Cursor::read_ident(std::string_view word) {
  const size_t end = pos_ + word.size();
  pos_ = jsonio::lex::literal_end(text_, pos_, word);
  if (pos_ == end) return std::nullopt;
  return at_next(at_end() ? "EOF while parsing a value" : "expected ident");
}

// Positions come from error.at, not from pos_. The two helpers differ by one byte: next counts the
// byte at the error, last stops before it.
Stop Cursor::lex_stop(const jsonio::lex::Error& error) const {
  using jsonio::lex::ErrorKind;
  const size_t end = text_.size();
  // At the byte AT (after the last byte at the end), or after the byte before AT.
  auto next = [&](size_t at, std::string_view message) {
    return Stop{std::string(message) + position(std::min(at + 1, end))};
  };
  auto last = [&](size_t at, std::string_view message) { return Stop{std::string(message) + position(at)}; };
  switch (error.kind) {
    case ErrorKind::kUnterminatedString:
    case ErrorKind::kShortHexEscape:
    case ErrorKind::kShortLowEscape: return last(end, "EOF while parsing a string");
    case ErrorKind::kControlCharacter:
      return next(error.at, "control character (\\u0000-\\u001F) found while parsing a string");
    case ErrorKind::kInvalidUtf8: {
      // Placed at the start of the run of non-ASCII bytes it belongs to.
      size_t run = error.at;
      while (run > 0 && static_cast<unsigned char>(text_[run - 1]) >= 0x80) --run;
      return next(run, "invalid unicode code point");
    }
    case ErrorKind::kInvalidEscape:
    case ErrorKind::kBadHexDigit:
    case ErrorKind::kBadLowHexDigit: return next(error.at, "invalid escape");
    case ErrorKind::kLoneLowSurrogate:
    case ErrorKind::kNotLowSurrogate: return last(error.at, "lone leading surrogate in hex escape");
    case ErrorKind::kHighSurrogateAlone:
      if (error.at == end) return last(end, "EOF while parsing a string");
      return next(error.at, "unexpected end of hex escape");
    case ErrorKind::kMissingDigit:
    case ErrorKind::kLeadingZero:
    case ErrorKind::kMissingExponentDigit: return next(error.at, "invalid number");
    case ErrorKind::kMissingFractionDigit:
      // The same fault has two wordings: "1." at the end of the text is an unexpected end, "1.x"
      // an invalid number.
      return next(error.at, error.at == end ? "EOF while parsing a value" : "invalid number");
    case ErrorKind::kOutOfRange: return last(error.at, "number out of range");
  }
  return next(error.at, "expected value");
}

std::optional<Stop> Cursor::read_number(Json& out) {
  // As a float, "-0" keeps its sign and describe_float shows "-0.0"; an integer would lose it.
  // Nothing is charged, since a number lives inside the Json value itself.
  if (auto error = jsonio::lex::read_number(text_, pos_, out, {.negative_zero_is_float = true})) {
    return lex_stop(*error);
  }
  return std::nullopt;
}

std::optional<Stop> Cursor::read_string(std::string& out) {
  if (auto error = jsonio::lex::read_string(text_, pos_, out)) return lex_stop(*error);
  return std::nullopt;
}

// On success either DONE is set and the closing brace is consumed, or KEY is filled and pos_ is
// just after the colon. FIRST starts true and is cleared here; it tells whether a comma is due.
std::optional<Stop> Cursor::next_key(bool& first, bool& done, std::string& key) {
  done = false;
  auto c = peek_token();
  if (!c) return at_next("EOF while parsing an object");
  if (*c == '}') {
    ++pos_;
    done = true;
    return std::nullopt;
  }
  if (!first) {
    if (*c != ',') return at_next("expected `,` or `}`");
    ++pos_;
    c = peek_token();
    if (!c) return at_next("EOF while parsing a value");
    // Reached only after a comma, so {} and {"a":1} close above while {"a":1,} is refused.
    if (*c == '}') return at_next("trailing comma");
  }
  first = false;
  if (*c != '"') return at_next("key must be a string");
  if (auto stop = read_string(key)) return stop;
  c = peek_token();
  if (!c) return at_next("EOF while parsing an object");
  if (*c != ':') return at_next("expected `:`");
  ++pos_;
  return std::nullopt;
}

// Follows the same protocol as next_key, but leaves pos_ at the element's first character for
// read_value.
std::optional<Stop> Cursor::next_element(bool& first, bool& done) {
  done = false;
  auto c = peek_token();
  if (!c) return at_next("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    done = true;
    return std::nullopt;
  }
  if (!first) {
    if (*c != ',') return at_next("expected `,` or `]`");
    ++pos_;
    c = peek_token();
    if (!c) return at_next("EOF while parsing a value");
    if (*c == ']') return at_next("trailing comma");
  }
  first = false;
  return std::nullopt;
}

std::optional<Stop> Cursor::read_array(Json& out) {
  if (auto stop = enter()) return stop;
  ++pos_;
  std::vector<Json>& items = items_[static_cast<size_t>(depth_)];
  // Clearing keeps the capacity, and its charge, for the next array at this depth. A nested array
  // uses a deeper entry, so this reference stays valid and its items untouched during the
  // recursion.
  items.clear();
  bool first = true;
  for (;;) {
    bool done = false;
    if (auto stop = next_element(first, done)) return stop;
    if (done) break;
    Json item;
    if (auto stop = read_value(item)) return stop;
    if (auto stop = append(items, std::move(item))) return stop;
  }
  out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  if (auto stop = charge(sizeof(Json::array_t))) return stop;
  // The final block is made once at its exact size and charged on top of the buffer, because both
  // exist while the items are moved.
  if (!items.empty()) {
    if (auto stop = charge(items.size() * sizeof(Json))) return stop;
    array.reserve(items.size());
    for (Json& item : items) array.push_back(std::move(item));
  }
  items.clear();
  leave();
  return std::nullopt;
}

std::optional<Stop> Cursor::read_object(Json& out) {
  // One more than the current depth because enter runs inside read_members; from then on this
  // index equals depth_.
  const size_t depth = static_cast<size_t>(depth_) + 1;
  members_[depth].clear();
  if (auto stop = read_members(members_[depth])) return stop;
  Members& members = members_[depth];
  // A repeated key keeps its first position and takes its last value:
  // SOURCE[i] is the member whose value goes to position i, kDropped for a
  // later repeat. Sorting an index finds repeats in n log n without a table.
  constexpr uint32_t kDropped = UINT32_MAX;
  const size_t n = members.size();
  // Positions are stored in 32 bits and the highest value is the drop mark, so the count must stay
  // below it.
  if (n >= kDropped) return at_next(Budget::message());
  if (n > 0) {
    if (auto stop = charge(n * sizeof(uint32_t))) return stop;
  }
  std::vector<uint32_t> source(n);
  for (uint32_t i = 0; i < n; ++i) source[i] = i;
  size_t unique = n;
  if (n > 1) {
    if (auto stop = charge(n * sizeof(uint32_t))) return stop;
    std::vector<uint32_t> order(source);
    // By key, then by position: equal keys stay in reading order.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = members[a].first.compare(members[b].first);
      return c < 0 || (c == 0 && a < b);
    });
    // Each round handles one group of equal keys, G to H. For {"a":1,"b":2,"a":3} the order is 0,
    // 2, 1: the group of "a" sets source[0] to 2, drops position 2 and lowers unique to 2. The
    // result is a = 3, then b = 2.
    for (size_t g = 0; g < n;) {
      size_t h = g + 1;
      while (h < n && members[order[h]].first == members[order[g]].first) ++h;
      source[order[g]] = order[h - 1];
      for (size_t k = g + 1; k < h; ++k) source[order[k]] = kDropped;
      unique -= h - g - 1;
      g = h;
    }
    budget_.release(n * sizeof(uint32_t));
  }
  out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  if (auto stop = charge(sizeof(Json::object_t))) return stop;
  if (unique > 0) {
    if (auto stop = charge(unique * sizeof(Json::object_t::value_type))) return stop;
    object.reserve(unique);
    for (size_t i = 0; i < n; ++i) {
      if (source[i] == kDropped) continue;
      // Key and value may come from different members. No value is moved twice, since each
      // surviving position has a source of its own.
      object.emplace_back(std::move(members[i].first), std::move(members[source[i]].second));
    }
  }
  members.clear();
  if (n > 0) budget_.release(n * sizeof(uint32_t));
  return std::nullopt;
}

// Leaves repeated keys in OUT, in reading order; read_object sorts them out.
std::optional<Stop> Cursor::read_members(Members& out) {
  if (auto stop = enter()) return stop;
  ++pos_;
  bool first = true;
  for (;;) {
    bool done = false;
    std::string key;
    if (auto stop = next_key(first, done, key)) return stop;
    if (done) break;
    // By capacity: a string grown a byte at a time holds up to twice its length.
    if (!budget_.charge_text(key.capacity())) return at_next(Budget::message());
    Json value;
    if (auto stop = read_value(value)) return stop;
    if (auto stop = append(out, std::pair<std::string, Json>(std::move(key), std::move(value)))) return stop;
  }
  leave();
  return std::nullopt;
}

// OUT may already be assigned when a Stop comes back, as for "nul", so it is meaningful only on
// success.
std::optional<Stop> Cursor::read_value(Json& out) {
  auto c = peek_token();
  if (!c) return at_next("EOF while parsing a value");
  switch (*c) {
    case 'n':
      out = nullptr;
      return read_ident("null");
    case 't':
      out = true;
      return read_ident("true");
    case 'f':
      out = false;
      return read_ident("false");
    case '"': {
      std::string text;
      if (auto stop = read_string(text)) return stop;
      // The value's own string object is a heap block, then its characters.
      if (!budget_.charge_block(sizeof(std::string)) || !budget_.charge_text(text.capacity())) {
        // The string has been consumed by now, so the error is placed at its end instead of at the
        // next byte.
        return here(Budget::message());
      }
      out = std::move(text);
      return std::nullopt;
    }
    case '[': return read_array(out);
    case '{': return read_object(out);
    default:
      if (*c == '-' || is_digit(*c)) return read_number(out);
      return at_next("expected value");
  }
}

// Call it once the outermost value has been read. White space may follow, but a second value as in
// "1 2" is an error.
std::optional<Stop> Cursor::finish() {
  if (peek_token()) return at_next("trailing characters");
  return std::nullopt;
}

}  // namespace services::scenario::detail
