// The strict reader: an iterative descent parser that builds the ordered value
// directly, so nesting depth costs heap (an explicit stack), never call stack;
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

// Objects up to this size are checked for duplicates by a linear scan; larger
// ones switch to a hash index so hostile input cannot make parsing quadratic.
constexpr size_t kLinearScanLimit = 16;

// Open-addressing index of one large object's member keys: slots hold a
// member's position + 1 (0 is free) and hash through to its key, so adding a
// member allocates nothing but the occasional doubling.
class KeyIndex {
 public:
  bool active() const { return !slots_.empty(); }
  void clear() {
    slots_.clear();
    used_ = 0;
  }
  // The position of the member named KEY; when there is none, POSITION
  // becomes that key's (the caller adds the member there) and is returned.
  size_t find_or_add(const PendingMembers& members, std::string_view key, size_t position) {
    if ((used_ + 1) * 2 > slots_.size()) grow(members);
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == 0) {
        slots_[i] = position + 1;
        ++used_;
        return position;
      }
      if (members[slots_[i] - 1].first == key) return slots_[i] - 1;
    }
  }

 private:
  void grow(const PendingMembers& members) {
    std::vector<size_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t entry : old) {
      if (entry == 0) continue;
      size_t i = std::hash<std::string_view>{}(members[entry - 1].first) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = entry;
    }
  }

  std::vector<size_t> slots_;
  size_t used_ = 0;
};

// The open object at one nesting level. Levels are kept (with their
// capacity) for the next object at the same depth, at a stable address.
struct Level {
  PendingMembers members;
  KeyIndex index;  // only for large objects
};

struct Frame {
  Json* node;
  Level* level;  // objects only; nullptr for arrays
};

class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

  Result<Json> run();

 private:
  // Error reporting -------------------------------------------------------
  Failure fail_at(size_t offset, const std::string& what) const;
  std::string describe_here() const;

  // Lexing helpers --------------------------------------------------------
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() { pos_ = lex::skip_space(text_, pos_); }

  Failure fail_lex(const lex::Error& error) const;
  bool read_literal(std::string_view word);

  // The string whose quote is at pos_: a view of the text when it has no
  // escape (the common case, copied once, where it stays), otherwise decoded
  // into scratch_. False with failure_ set when it is malformed.
  bool read_string(std::string_view& out);

  // Reads "key" : into the object on top of STACK and returns the member's
  // slot; nullptr with failure_ set on an error or a rejected duplicate.
  Json* member_slot(const std::vector<Frame>& stack);

  // Adds a member named KEY to LEVEL's object and returns its slot; nullptr
  // when the key is a rejected duplicate.
  Json* add_member(Level& level, std::string_view key);

  // The level for an object opened at stack depth DEPTH.
  Level* level_at(size_t depth);
  // Moves the members read into the object FRAME names.
  static void close_object(const Frame& frame);

  std::string_view text_;
  const ParseOptions& options_;
  size_t pos_ = 0;
  std::vector<std::unique_ptr<Level>> levels_;
  std::string scratch_;
  Failure failure_;
};

std::string quote_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
  return buf;
}

Failure Reader::fail_at(size_t offset, const std::string& what) const {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset && i < text_.size(); ++i) {
    auto u = static_cast<unsigned char>(text_[i]);
    if (u == '\n') {
      ++line;
      column = 1;
    } else if ((u & 0xC0) != 0x80) {
      ++column;  // count characters, not continuation bytes
    }
  }
  return Err("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
}

Failure Reader::fail_lex(const lex::Error& error) const {
  using lex::ErrorKind;
  auto found = [&] { return error.at < text_.size() ? quote_char(text_[error.at]) : std::string("end of text"); };
  const std::string high = "high surrogate in \\u escape is not followed by a low surrogate";
  switch (error.kind) {
    case ErrorKind::kUnterminatedString: return fail_at(error.at, "unterminated string");
    case ErrorKind::kControlCharacter:
      return fail_at(error.at, "control character " + found() + " inside a string; write it as an escape");
    case ErrorKind::kInvalidUtf8: return fail_at(error.at, "invalid UTF-8 " + found() + " inside a string");
    case ErrorKind::kInvalidEscape: return fail_at(error.start, "invalid escape '\\" + std::string(1, text_[error.at]) + "'");
    case ErrorKind::kShortHexEscape:
    case ErrorKind::kBadHexDigit: return fail_at(error.start, "\\u must be followed by four hex digits");
    case ErrorKind::kLoneLowSurrogate: return fail_at(error.start, "lone low surrogate in \\u escape");
    case ErrorKind::kHighSurrogateAlone:
    case ErrorKind::kShortLowEscape:
    case ErrorKind::kBadLowHexDigit:
    case ErrorKind::kNotLowSurrogate: return fail_at(error.start, high);
    case ErrorKind::kMissingDigit: return fail_at(error.at, "expected a digit, found " + found());
    case ErrorKind::kLeadingZero: return fail_at(error.start, "numbers must not have leading zeros");
    case ErrorKind::kMissingFractionDigit:
      return fail_at(error.at, "expected a digit after the decimal point, found " + found());
    case ErrorKind::kMissingExponentDigit: return fail_at(error.at, "expected a digit in the exponent, found " + found());
    case ErrorKind::kOutOfRange:
      return fail_at(error.start, "number " + std::string(text_.substr(error.start, error.at - error.start)) + " is out of range");
  }
  return fail_at(error.at, "invalid JSON");
}

std::string Reader::describe_here() const {
  return at_end() ? std::string("end of text") : quote_char(peek());
}

bool Reader::read_literal(std::string_view word) {
  if (lex::literal_end(text_, pos_, word) != pos_ + word.size()) return false;
  pos_ += word.size();
  return true;
}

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

std::optional<Error> read_number(std::string_view text, size_t& pos, Json& out, NumberOptions options) {
  auto at_end = [&] { return pos >= text.size(); };
  auto peek = [&] { return text[pos]; };
  const size_t start = pos;
  bool negative = false;
  if (text[pos] == '-') {
    negative = true;
    ++pos;
  }
  if (at_end() || !is_digit(peek())) return Error{ErrorKind::kMissingDigit, start, pos};
  if (peek() == '0') {
    ++pos;
    if (!at_end() && is_digit(peek())) return Error{ErrorKind::kLeadingZero, pos - 1, pos};
  } else {
    while (!at_end() && is_digit(peek())) ++pos;
  }
  bool integral = true;
  if (!at_end() && peek() == '.') {
    integral = false;
    ++pos;
    if (at_end() || !is_digit(peek())) return Error{ErrorKind::kMissingFractionDigit, start, pos};
    while (!at_end() && is_digit(peek())) ++pos;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    ++pos;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos;
    if (at_end() || !is_digit(peek())) return Error{ErrorKind::kMissingExponentDigit, start, pos};
    while (!at_end() && is_digit(peek())) ++pos;
  }
  const char* first = text.data() + start;
  const char* last = text.data() + pos;
  if (integral && !(negative && options.negative_zero_is_float && last - first == 2 && first[1] == '0')) {
    // Same kinds as nlohmann: unsigned when non-negative, signed when
    // negative, floating point when it does not fit either.
    if (negative) {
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
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves D untouched; tell an underflow (the closest double is
    // zero) from an overflow by the decimal exponent of the leading digit.
    if (decimal_exponent(std::string_view(first, static_cast<size_t>(last - first))) >= 0) {
      return Error{ErrorKind::kOutOfRange, start, pos};
    }
    d = negative ? -0.0 : 0.0;
  }
  // The syntax above is exactly what from_chars reads, so nothing else fails.
  // Underflow to zero or a subnormal is fine: the closest double.
  out = d;
  return std::nullopt;
}

}  // namespace lex

namespace {

Level* Reader::level_at(size_t depth) {
  while (levels_.size() <= depth) levels_.push_back(std::make_unique<Level>());
  return levels_[depth].get();
}

void Reader::close_object(const Frame& frame) {
  Level& level = *frame.level;
  Members& members = frame.node->get_ref<Object&>();
  members.reserve(level.members.size());
  for (auto& [key, value] : level.members) members.emplace_back(std::move(key), std::move(value));
  level.members.clear();
  level.index.clear();
}

Json* Reader::add_member(Level& level, std::string_view key) {
  PendingMembers& members = level.members;
  size_t existing = members.size();
  if (level.index.active() || members.size() >= kLinearScanLimit) {
    if (!level.index.active()) {
      for (size_t i = 0; i < members.size(); ++i) level.index.find_or_add(members, members[i].first, i);
    }
    existing = level.index.find_or_add(members, key, members.size());
  } else {
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key) {
        existing = i;
        break;
      }
    }
  }
  if (existing == members.size()) {
    members.emplace_back(std::string(key), Json());
    return &members.back().second;
  }
  if (options_.reject_duplicate_keys) return nullptr;
  members[existing].second = Json();
  return &members[existing].second;
}

bool Reader::read_string(std::string_view& out) {
  const size_t start = pos_ + 1;
  size_t end = start;
  for (;;) {
    end = lex::plain_run_end(text_, end);
    if (end >= text_.size() || static_cast<unsigned char>(text_[end]) < 0x80) break;
    size_t len = utf8_sequence_length(text_, end);
    if (len == 0) break;
    end += len;
  }
  if (end < text_.size() && text_[end] == '"') {
    out = text_.substr(start, end - start);
    pos_ = end + 1;
    return true;
  }
  if (auto error = lex::read_string(text_, pos_, scratch_)) {
    failure_ = fail_lex(*error);
    return false;
  }
  out = scratch_;
  return true;
}

Json* Reader::member_slot(const std::vector<Frame>& stack) {
  skip_space();
  if (at_end() || peek() != '"') {
    if (!at_end() && peek() == '}') {
      failure_ = fail_at(pos_, "trailing comma before '}'");
    } else {
      failure_ = fail_at(pos_, "expected a member name in double quotes, found " + describe_here());
    }
    return nullptr;
  }
  const size_t key_at = pos_;
  std::string_view key;
  if (!read_string(key)) return nullptr;
  skip_space();
  if (at_end() || peek() != ':') {
    failure_ = fail_at(pos_, "expected ':' after the member name, found " + describe_here());
    return nullptr;
  }
  ++pos_;
  Json* slot = add_member(*stack.back().level, key);
  if (!slot) failure_ = fail_at(key_at, "duplicate key \"" + std::string(key) + "\"");
  return slot;
}

Result<Json> Reader::run() {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  const size_t max_depth = options_.max_depth < 0 ? 0 : static_cast<size_t>(options_.max_depth);
  Json root;
  std::vector<Frame> stack;

  Json* slot = &root;
  for (;;) {
    // A value goes into *slot.
    skip_space();
    if (at_end()) return fail_at(pos_, "unexpected end of text; expected a value");
    char c = peek();
    bool completed = true;
    if (c == '{' || c == '[') {
      if (stack.size() >= max_depth) {
        return fail_at(pos_, "nesting is deeper than " + std::to_string(max_depth) + " levels");
      }
      ++pos_;
      bool is_object = c == '{';
      *slot = Json(is_object ? Json::value_t::object : Json::value_t::array);
      skip_space();
      char close = is_object ? '}' : ']';
      if (!at_end() && peek() == close) {
        ++pos_;
      } else {
        stack.push_back(Frame{slot, is_object ? level_at(stack.size()) : nullptr});
        if (is_object) {
          slot = member_slot(stack);
          if (!slot) return failure_;
        } else {
          auto& array = slot->get_ref<Json::array_t&>();
          slot = &array.emplace_back();
        }
        completed = false;
      }
    } else if (c == '"') {
      std::string_view value;
      if (!read_string(value)) return failure_;
      *slot = Json(value);
    } else if (c == '-' || is_digit(c)) {
      if (auto error = lex::read_number(text_, pos_, *slot)) return fail_lex(*error);
    } else if (c == 't' && read_literal("true")) {
      *slot = true;
    } else if (c == 'f' && read_literal("false")) {
      *slot = false;
    } else if (c == 'n' && read_literal("null")) {
      *slot = nullptr;
    } else {
      return fail_at(pos_, "unexpected " + describe_here() + "; expected a value");
    }
    if (!completed) continue;

    // The value is complete: close containers until one wants another element.
    for (;;) {
      if (stack.empty()) {
        skip_space();
        if (!at_end()) return fail_at(pos_, "unexpected " + describe_here() + " after the value");
        return root;
      }
      Frame& top = stack.back();
      skip_space();
      const bool is_object = top.level != nullptr;
      char close = is_object ? '}' : ']';
      if (at_end()) {
        return fail_at(pos_, std::string("unexpected end of text; expected ',' or '") + close + "'");
      }
      char d = peek();
      if (d == ',') {
        ++pos_;
        if (is_object) {
          slot = member_slot(stack);
          if (!slot) return failure_;
        } else {
          skip_space();
          if (!at_end() && peek() == ']') return fail_at(pos_, "trailing comma before ']'");
          slot = &top.node->get_ref<Json::array_t&>().emplace_back();
        }
        break;
      }
      if (d == close) {
        ++pos_;
        if (is_object) close_object(top);
        stack.pop_back();
        continue;
      }
      return fail_at(pos_, "expected ',' or '" + std::string(1, close) + "', found " + describe_here());
    }
  }
}

}  // namespace

Result<Json> parse(std::string_view text, ParseOptions options) {
  try {
    return Reader(text, options).run();
  } catch (const std::bad_alloc&) {
    return Err("not enough memory to read the JSON text");
  }
}

}  // namespace jsonio
