// The strict reader: builds the ordered value from the shared walk
// (walk.h), whose nesting costs heap (an explicit stack), never call stack;
// its tokens come from the lex functions below, which reader.h offers to
// readers with a walk of their own.
#include "platform/json/reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/json/member_keys.h"
#include "platform/json/walk.h"
#include "platform/text/unicode.h"

namespace jsonio {
namespace {

using Object = Json::object_t;
using Members = Object::Container;  // the vector underneath ordered_map

// Members of an object still being read. The ordered map's element is a pair
// with a const key, which cannot be moved, so growing its vector would copy
// every member read so far with its whole subtree; members collect here with
// a movable key and move into the object once, when it closes.
using PendingMembers = std::vector<std::pair<std::string, Json>>;

// The open object at one nesting level. Levels are kept (with their
// capacity) for the next object at the same depth, at a stable address.
struct Level {
  PendingMembers members;
  walk::MemberKeys keys;
};

struct Frame {
  Json* node;
  Level* level;  // objects only; nullptr for arrays
};

// Builds the ordered value in place: each value goes into the slot the walk
// last opened (the root, an array's new element, a member's value).
class JsonBuilder {
 public:
  explicit JsonBuilder(bool reject_duplicate_keys) : reject_duplicate_keys_(reject_duplicate_keys) {}

  Json root;

  void open(bool is_object) {
    *slot_ = Json(is_object ? Json::value_t::object : Json::value_t::array);
    stack_.push_back(Frame{slot_, is_object ? level_at(stack_.size()) : nullptr});
  }
  void close(bool is_object) {
    if (is_object) close_object(stack_.back());
    stack_.pop_back();
  }
  void empty(bool is_object) { *slot_ = Json(is_object ? Json::value_t::object : Json::value_t::array); }
  void item() { slot_ = &stack_.back().node->get_ref<Json::array_t&>().emplace_back(); }
  bool key(std::string_view key, bool /*in_text*/) {
    slot_ = add_member(*stack_.back().level, key);
    return slot_ != nullptr;
  }
  void string(std::string_view value, bool /*in_text*/) { *slot_ = Json(value); }
  std::optional<lex::Error> number(std::string_view text, size_t& pos) { return lex::read_number(text, pos, *slot_); }
  void boolean(bool value) { *slot_ = value; }
  void null() { *slot_ = nullptr; }

 private:
  // Adds a member named KEY to LEVEL's object and returns its slot; nullptr
  // when the key is a rejected duplicate.
  Json* add_member(Level& level, std::string_view key);
  // The level for an object opened at stack depth DEPTH.
  Level* level_at(size_t depth);
  // Moves the members read into the object FRAME names.
  static void close_object(const Frame& frame);

  const bool reject_duplicate_keys_;
  Json* slot_ = &root;
  std::vector<Frame> stack_;
  std::vector<std::unique_ptr<Level>> levels_;
};

}  // namespace

namespace walk {

std::string quote_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  return buf;
}

Failure fail_at(std::string_view text, size_t offset, const std::string& what) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u == '\n') {
      ++line;
      column = 1;
    } else if ((u & 0xC0) != 0x80) {
      ++column;  // count characters, not continuation bytes
    }
  }
  return Err("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
}

Failure fail_lex(std::string_view text, const lex::Error& error) {
  using lex::ErrorKind;
  auto found = [&] { return error.at < text.size() ? quote_char(text[error.at]) : std::string("end of text"); };
  const std::string high = "high surrogate in \\u escape is not followed by a low surrogate";
  switch (error.kind) {
    case ErrorKind::kUnterminatedString: return fail_at(text, error.at, "unterminated string");
    case ErrorKind::kControlCharacter:
      return fail_at(text, error.at, "control character " + found() + " inside a string; write it as an escape");
    case ErrorKind::kInvalidUtf8: return fail_at(text, error.at, "invalid UTF-8 " + found() + " inside a string");
    case ErrorKind::kInvalidEscape: return fail_at(text, error.start, "invalid escape '\\" + std::string(1, text[error.at]) + "'");
    case ErrorKind::kShortHexEscape:
    case ErrorKind::kBadHexDigit: return fail_at(text, error.start, "\\u must be followed by four hex digits");
    case ErrorKind::kLoneLowSurrogate: return fail_at(text, error.start, "lone low surrogate in \\u escape");
    case ErrorKind::kHighSurrogateAlone:
    case ErrorKind::kShortLowEscape:
    case ErrorKind::kBadLowHexDigit:
    case ErrorKind::kNotLowSurrogate: return fail_at(text, error.start, high);
    case ErrorKind::kMissingDigit: return fail_at(text, error.at, "expected a digit, found " + found());
    case ErrorKind::kLeadingZero: return fail_at(text, error.start, "numbers must not have leading zeros");
    case ErrorKind::kMissingFractionDigit:
      return fail_at(text, error.at, "expected a digit after the decimal point, found " + found());
    case ErrorKind::kMissingExponentDigit: return fail_at(text, error.at, "expected a digit in the exponent, found " + found());
    case ErrorKind::kOutOfRange:
      return fail_at(text, error.start, "number " + std::string(text.substr(error.start, error.at - error.start)) + " is out of range");
  }
  return fail_at(text, error.at, "invalid JSON");
}

}  // namespace walk

namespace {

// Length of the UTF-8 sequence starting at P (strict: no overlongs, no
// surrogates, nothing above U+10FFFF), or 0 when it is malformed.
size_t utf8_sequence_length(std::string_view s, size_t p) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = at(p);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (p + need >= s.size()) return 0;
  if (at(p + 1) < lo || at(p + 1) > hi) return 0;
  for (size_t i = 2; i <= need; ++i) {
    if ((at(p + i) & 0xC0) != 0x80) return 0;
  }
  return need + 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rough decimal exponent of a JSON number's leading significant digit
// ("0.001" is -3, "12e5" is 6); only its sign matters to the caller.
long decimal_exponent(std::string_view n) {
  size_t i = 0;
  if (i < n.size() && n[i] == '-') ++i;
  size_t int_start = i;
  while (i < n.size() && is_digit(n[i])) ++i;
  long exponent;
  if (n.substr(int_start, i - int_start) != "0") {
    exponent = static_cast<long>(i - int_start) - 1;
  } else {
    exponent = 0;  // "0" or "0.000…": the first non-zero fraction digit decides
    if (i < n.size() && n[i] == '.') {
      ++i;
      long f = -1;
      while (i < n.size() && n[i] == '0') --f, ++i;
      exponent = (i < n.size() && is_digit(n[i])) ? f : -1;
    }
  }
  while (i < n.size() && n[i] != 'e' && n[i] != 'E') ++i;
  if (i < n.size()) {
    ++i;
    bool neg = false;
    if (i < n.size() && (n[i] == '+' || n[i] == '-')) neg = n[i++] == '-';
    long e = 0;
    for (; i < n.size(); ++i) {
      if (e < 100000000) e = e * 10 + (n[i] - '0');
    }
    exponent += neg ? -e : e;
  }
  return exponent;
}

}  // namespace

namespace lex {

size_t literal_end(std::string_view text, size_t pos, std::string_view word) {
  for (char expected : word) {
    if (pos >= text.size() || text[pos] != expected) return pos;
    ++pos;
  }
  return pos;
}

size_t plain_run_end(std::string_view text, size_t pos) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  // Marks the high bit of each zero byte; a mark above the lowest may be
  // false (a borrow), the lowest never is, and only the lowest is used.
  auto zero_bytes = [](uint64_t w) { return (w - kOnes) & ~w & kHigh; };
  const char* p = text.data();
  while (pos + 8 <= text.size()) {
    uint64_t w = load_word(p + pos);
    uint64_t stops = zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) |
                     ((w - kOnes * 0x20) & ~w & kHigh) | (w & kHigh);
    if (stops) return pos + static_cast<size_t>(std::countr_zero(stops)) / 8;
    pos += 8;
  }
  for (; pos < text.size(); ++pos) {
    auto u = static_cast<unsigned char>(p[pos]);
    if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80) break;
  }
  return pos;
}

std::optional<Error> read_string(std::string_view text, size_t& pos, std::string& out) {
  auto fail = [&](ErrorKind kind, size_t start, size_t at) { return Error{kind, start, at}; };
  ++pos;
  out.clear();
  for (;;) {
    // Copy the plain run in one go: the common case has no escapes.
    size_t run_start = pos;
    pos = plain_run_end(text, pos);
    out.append(text.data() + run_start, pos - run_start);
    if (pos >= text.size()) return fail(ErrorKind::kUnterminatedString, pos, pos);
    auto u = static_cast<unsigned char>(text[pos]);
    if (u == '"') {
      ++pos;
      return std::nullopt;
    }
    if (u < 0x20) return fail(ErrorKind::kControlCharacter, pos, pos);
    if (u >= 0x80) {
      size_t len = utf8_sequence_length(text, pos);
      if (len == 0) return fail(ErrorKind::kInvalidUtf8, pos, pos);
      out.append(text.data() + pos, len);
      pos += len;
      continue;
    }
    // Escape sequence.
    const size_t escape_at = pos;
    ++pos;
    if (pos >= text.size()) return fail(ErrorKind::kUnterminatedString, pos, pos);
    char e = text[pos++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Four hex digits at pos into V; on failure AT is where they stop.
        auto read4 = [&](uint32_t& v, size_t& at) {
          if (pos + 4 > text.size()) {
            at = text.size();
            return false;
          }
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(text[pos + i]);
            if (h < 0) {
              at = pos + i;
              return false;
            }
            v = v * 16 + static_cast<uint32_t>(h);
          }
          pos += 4;
          return true;
        };
        uint32_t cp;
        size_t at = 0;
        if (!read4(cp, at)) {
          return fail(at == text.size() ? ErrorKind::kShortHexEscape : ErrorKind::kBadHexDigit, escape_at, at);
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(ErrorKind::kLoneLowSurrogate, escape_at, pos);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (size_t end = literal_end(text, pos, "\\u"); end != pos + 2) {
            return fail(ErrorKind::kHighSurrogateAlone, escape_at, end);
          }
          pos += 2;
          uint32_t low;
          if (!read4(low, at)) {
            return fail(at == text.size() ? ErrorKind::kShortLowEscape : ErrorKind::kBadLowHexDigit, escape_at, at);
          }
          if (low < 0xDC00 || low > 0xDFFF) return fail(ErrorKind::kNotLowSurrogate, escape_at, pos);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default: return fail(ErrorKind::kInvalidEscape, escape_at, pos - 1);
    }
  }
}

namespace {

struct NumberShape {
  bool negative = false;
  bool integral = true;
  bool has_exponent = false;
  size_t integer_digits = 0;
};

// The number grammar from POS ('-' or a digit); on success POS is one past it.
std::optional<Error> scan_grammar(std::string_view text, size_t& pos, NumberShape& shape) {
  auto at_end = [&] { return pos >= text.size(); };
  auto peek = [&] { return text[pos]; };
  const size_t start = pos;
  if (text[pos] == '-') {
    shape.negative = true;
    ++pos;
  }
  if (at_end() || !is_digit(peek())) return Error{ErrorKind::kMissingDigit, start, pos};
  const size_t integer_start = pos;
  if (peek() == '0') {
    ++pos;
    if (!at_end() && is_digit(peek())) return Error{ErrorKind::kLeadingZero, pos - 1, pos};
  } else {
    while (!at_end() && is_digit(peek())) ++pos;
  }
  shape.integer_digits = pos - integer_start;
  if (!at_end() && peek() == '.') {
    shape.integral = false;
    ++pos;
    if (at_end() || !is_digit(peek())) return Error{ErrorKind::kMissingFractionDigit, start, pos};
    while (!at_end() && is_digit(peek())) ++pos;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    shape.integral = false;
    shape.has_exponent = true;
    ++pos;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos;
    if (at_end() || !is_digit(peek())) return Error{ErrorKind::kMissingExponentDigit, start, pos};
    while (!at_end() && is_digit(peek())) ++pos;
  }
  return std::nullopt;
}

// The closest double to the number [FIRST, LAST) (which has the grammar);
// false when it is beyond the largest double.
bool closest_double(const char* first, const char* last, bool negative, double& d) {
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves D untouched; tell an underflow (the closest double is
    // zero) from an overflow by the decimal exponent of the leading digit.
    if (decimal_exponent(std::string_view(first, static_cast<size_t>(last - first))) >= 0) return false;
    d = negative ? -0.0 : 0.0;
  }
  // The grammar is exactly what from_chars reads, so nothing else fails.
  // Underflow to zero or a subnormal is fine: the closest double.
  return true;
}

}  // namespace

std::optional<Error> scan_number(std::string_view text, size_t& pos) {
  const size_t start = pos;
  NumberShape shape;
  if (auto error = scan_grammar(text, pos, shape)) return error;
  // Only an exponent or more integer digits than the largest double has can
  // take a number out of range.
  if (shape.has_exponent || shape.integer_digits > 300) {
    double d;
    if (!closest_double(text.data() + start, text.data() + pos, shape.negative, d)) {
      return Error{ErrorKind::kOutOfRange, start, pos};
    }
  }
  return std::nullopt;
}

std::optional<Error> read_number(std::string_view text, size_t& pos, Json& out, NumberOptions options) {
  const size_t start = pos;
  NumberShape shape;
  if (auto error = scan_grammar(text, pos, shape)) return error;
  const char* first = text.data() + start;
  const char* last = text.data() + pos;
  if (shape.integral && !(shape.negative && options.negative_zero_is_float && last - first == 2 && first[1] == '0')) {
    // Same kinds as nlohmann: unsigned when non-negative, signed when
    // negative, floating point when it does not fit either.
    if (shape.negative) {
      int64_t v;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        out = v;
        return std::nullopt;
      }
    } else {
      uint64_t v;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        out = v;
        return std::nullopt;
      }
    }
  }
  double d = 0;
  if (!closest_double(first, last, shape.negative, d)) return Error{ErrorKind::kOutOfRange, start, pos};
  out = d;
  return std::nullopt;
}

size_t verbatim_end(std::string_view text, size_t start) {
  size_t end = start;
  for (;;) {
    end = plain_run_end(text, end);
    if (end >= text.size() || static_cast<unsigned char>(text[end]) < 0x80) break;
    size_t len = utf8_sequence_length(text, end);
    if (len == 0) break;
    end += len;
  }
  return end < text.size() && text[end] == '"' ? end : std::string_view::npos;
}

}  // namespace lex

namespace {

Level* JsonBuilder::level_at(size_t depth) {
  while (levels_.size() <= depth) levels_.push_back(std::make_unique<Level>());
  return levels_[depth].get();
}

void JsonBuilder::close_object(const Frame& frame) {
  Level& level = *frame.level;
  Members& members = frame.node->get_ref<Object&>();
  members.reserve(level.members.size());
  for (auto& [key, value] : level.members) members.emplace_back(std::move(key), std::move(value));
  level.members.clear();
  level.keys.clear();
}

Json* JsonBuilder::add_member(Level& level, std::string_view key) {
  PendingMembers& members = level.members;
  const size_t existing =
      level.keys.find_or_add(members.size(), key, [&](size_t i) -> std::string_view { return members[i].first; });
  if (existing == members.size()) {
    members.emplace_back(std::string(key), Json());
    return &members.back().second;
  }
  if (reject_duplicate_keys_) return nullptr;
  members[existing].second = Json();
  return &members[existing].second;
}

}  // namespace

Result<Json> parse(std::string_view text, ParseOptions options) {
  try {
    JsonBuilder builder(options.reject_duplicate_keys);
    if (auto failure = walk::Walker(text, options, builder).run()) return *std::move(failure);
    return std::move(builder.root);
  } catch (const std::bad_alloc&) {
    return Err("not enough memory to read the JSON text");
  }
}

}  // namespace jsonio
