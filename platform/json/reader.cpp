// The strict reader: an iterative descent parser that builds the ordered value
// directly, so nesting depth costs heap (an explicit stack), never call stack.
#include "platform/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_set>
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

// Index of member keys for one large object; hashes look through to the vector.
struct KeyIndex {
  struct Hash {
    const PendingMembers* members;
    size_t operator()(size_t i) const { return std::hash<std::string_view>{}((*members)[i].first); }
  };
  struct Equal {
    const PendingMembers* members;
    bool operator()(size_t a, size_t b) const { return (*members)[a].first == (*members)[b].first; }
  };
  explicit KeyIndex(const PendingMembers* m) : set(32, Hash{m}, Equal{m}) {}
  std::unordered_set<size_t, Hash, Equal> set;
};

// The open object at one nesting level. Levels are kept (with their
// capacity) for the next object at the same depth, at a stable address.
struct Level {
  PendingMembers members;
  std::unique_ptr<KeyIndex> index;  // only for large objects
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
  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
      ++pos_;
    }
  }

  bool read_string(std::string& out, std::string& error, size_t& error_at);
  bool read_number(Json& out, std::string& error, size_t& error_at);
  bool read_literal(std::string_view word);

  // Adds a member named KEY to the object on top of the stack and returns its
  // slot; nullptr when the key is a rejected duplicate.
  Json* add_member(Level& level, std::string& key);

  // The level for an object opened at stack depth DEPTH.
  Level* level_at(size_t depth);
  // Moves the members read into the object FRAME names.
  static void close_object(const Frame& frame);

  std::string_view text_;
  const ParseOptions& options_;
  size_t pos_ = 0;
  std::vector<std::unique_ptr<Level>> levels_;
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

std::string Reader::describe_here() const {
  return at_end() ? std::string("end of text") : quote_char(peek());
}

bool Reader::read_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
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

// Reads a string whose opening quote is at pos_.
bool Reader::read_string(std::string& out, std::string& error, size_t& error_at) {
  ++pos_;
  out.clear();
  for (;;) {
    // Copy the plain run in one go: the common case has no escapes.
    size_t run_start = pos_;
    while (pos_ < text_.size()) {
      auto u = static_cast<unsigned char>(text_[pos_]);
      if (u == '"' || u == '\\' || u < 0x20 || u >= 0x80) break;
      ++pos_;
    }
    out.append(text_.data() + run_start, pos_ - run_start);
    if (at_end()) {
      error_at = pos_;
      error = "unterminated string";
      return false;
    }
    auto u = static_cast<unsigned char>(text_[pos_]);
    if (u == '"') {
      ++pos_;
      return true;
    }
    if (u < 0x20) {
      error_at = pos_;
      error = "control character " + quote_char(static_cast<char>(u)) + " inside a string; write it as an escape";
      return false;
    }
    if (u >= 0x80) {
      size_t len = utf8_sequence_length(text_, pos_);
      if (len == 0) {
        error_at = pos_;
        error = "invalid UTF-8 " + quote_char(static_cast<char>(u)) + " inside a string";
        return false;
      }
      out.append(text_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Escape sequence.
    size_t escape_at = pos_;
    ++pos_;
    if (at_end()) {
      error_at = pos_;
      error = "unterminated string";
      return false;
    }
    char e = text_[pos_++];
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
        auto read4 = [&](uint32_t& v) {
          if (pos_ + 4 > text_.size()) return false;
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(text_[pos_ + i]);
            if (h < 0) return false;
            v = v * 16 + static_cast<uint32_t>(h);
          }
          pos_ += 4;
          return true;
        };
        uint32_t cp;
        if (!read4(cp)) {
          error_at = escape_at;
          error = "\\u must be followed by four hex digits";
          return false;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          error_at = escape_at;
          error = "lone low surrogate in \\u escape";
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t low;
          if (text_.substr(pos_, 2) != "\\u" || (pos_ += 2, !read4(low)) || low < 0xDC00 || low > 0xDFFF) {
            error_at = escape_at;
            error = "high surrogate in \\u escape is not followed by a low surrogate";
            return false;
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        error_at = escape_at;
        error = "invalid escape '\\" + std::string(1, e) + "'";
        return false;
    }
  }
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

bool Reader::read_number(Json& out, std::string& error, size_t& error_at) {
  size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end() || !is_digit(peek())) {
    error_at = pos_;
    error = "expected a digit, found " + describe_here();
    return false;
  }
  if (peek() == '0') {
    ++pos_;
    if (!at_end() && is_digit(peek())) {
      error_at = pos_ - 1;
      error = "numbers must not have leading zeros";
      return false;
    }
  } else {
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  bool integral = true;
  if (!at_end() && peek() == '.') {
    integral = false;
    ++pos_;
    if (at_end() || !is_digit(peek())) {
      error_at = pos_;
      error = "expected a digit after the decimal point, found " + describe_here();
      return false;
    }
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    integral = false;
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end() || !is_digit(peek())) {
      error_at = pos_;
      error = "expected a digit in the exponent, found " + describe_here();
      return false;
    }
    while (!at_end() && is_digit(peek())) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (integral) {
    // Same kinds as nlohmann: unsigned when non-negative, signed when
    // negative, floating point when it does not fit either.
    if (negative) {
      int64_t v;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        out = v;
        return true;
      }
    } else {
      uint64_t v;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc() && r.ptr == last) {
        out = v;
        return true;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves D untouched; tell an underflow (the closest double is
    // zero) from an overflow by the decimal exponent of the leading digit.
    if (decimal_exponent(std::string_view(first, static_cast<size_t>(last - first))) >= 0) {
      error_at = start;
      error = "number " + std::string(first, last) + " is out of range";
      return false;
    }
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    error_at = start;
    error = "invalid number " + std::string(first, last);
    return false;
  }
  // Underflow to zero or a subnormal is fine: the closest double.
  out = d;
  return true;
}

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
  level.index.reset();
}

Json* Reader::add_member(Level& level, std::string& key) {
  PendingMembers& members = level.members;
  if (!level.index && members.size() >= kLinearScanLimit) {
    level.index = std::make_unique<KeyIndex>(&members);
    for (size_t i = 0; i < members.size(); ++i) level.index->set.insert(i);
  }
  size_t existing = members.size();
  if (level.index) {
    members.emplace_back(std::move(key), Json());
    auto [it, inserted] = level.index->set.insert(members.size() - 1);
    if (inserted) return &members.back().second;
    existing = *it;
    key = std::move(members.back().first);
    members.pop_back();
  } else {
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].first == key) {
        existing = i;
        break;
      }
    }
    if (existing == members.size()) {
      members.emplace_back(std::move(key), Json());
      return &members.back().second;
    }
  }
  if (options_.reject_duplicate_keys) return nullptr;
  members[existing].second = Json();
  return &members[existing].second;
}

Result<Json> Reader::run() {
  if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  const size_t max_depth = options_.max_depth < 0 ? 0 : static_cast<size_t>(options_.max_depth);
  Json root;
  std::vector<Frame> stack;
  std::string scratch;
  std::string error;
  size_t error_at = 0;

  // Reads "key" : at pos_ into the object on top of the stack; returns the slot.
  auto member_slot = [&]() -> Result<Json*> {
    skip_space();
    if (at_end() || peek() != '"') {
      if (!at_end() && peek() == '}') return fail_at(pos_, "trailing comma before '}'");
      return fail_at(pos_, "expected a member name in double quotes, found " + describe_here());
    }
    size_t key_at = pos_;
    std::string key;
    if (!read_string(key, error, error_at)) return fail_at(error_at, error);
    skip_space();
    if (at_end() || peek() != ':') return fail_at(pos_, "expected ':' after the member name, found " + describe_here());
    ++pos_;
    Json* slot = add_member(*stack.back().level, key);
    if (!slot) return fail_at(key_at, "duplicate key \"" + key + "\"");
    return slot;
  };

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
      *slot = is_object ? Json::object() : Json::array();
      skip_space();
      char close = is_object ? '}' : ']';
      if (!at_end() && peek() == close) {
        ++pos_;
      } else {
        stack.push_back(Frame{slot, is_object ? level_at(stack.size()) : nullptr});
        if (is_object) {
          auto next = member_slot();
          if (!next) return next.failure();
          slot = *next;
        } else {
          auto& array = slot->get_ref<Json::array_t&>();
          slot = &array.emplace_back();
        }
        completed = false;
      }
    } else if (c == '"') {
      if (!read_string(scratch, error, error_at)) return fail_at(error_at, error);
      *slot = std::move(scratch);
      scratch = std::string();
    } else if (c == '-' || is_digit(c)) {
      if (!read_number(*slot, error, error_at)) return fail_at(error_at, error);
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
          auto next = member_slot();
          if (!next) return next.failure();
          slot = *next;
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
