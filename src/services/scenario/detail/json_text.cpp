#include "services/scenario/detail/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <locale.h>

#include "platform/text/unicode.h"

namespace services::scenario::detail {
namespace {

// Arrays and objects nested inside one another, the outermost included.
constexpr int kMaxDepth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal text of a number as the C locale reads it, whatever the process
// locale says about the decimal point.
double parse_double(const std::string& digits) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(digits.c_str(), nullptr, c_locale);
}

}  // namespace

std::string describe_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back as VALUE, written out without an
  // exponent ("1e20" is 100000000000000000000.0) and with a decimal point.
  char buf[64];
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

Budget::Budget(std::size_t text_bytes)
    : limit_(std::max(kMinBytes, text_bytes > SIZE_MAX / kBytesPerTextByte ? SIZE_MAX : text_bytes * kBytesPerTextByte)) {}

namespace {

// glibc's chunks: the request plus one word, in 16-byte steps, 32 at least.
std::size_t block_of(std::size_t bytes) {
  return std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::size_t{15});
}

constexpr std::size_t kInlineText = 15;  // what std::string holds without a block of its own

}  // namespace

bool Budget::charge_block(std::size_t bytes) {
  const std::size_t block = block_of(bytes);
  used_ = block > SIZE_MAX - used_ ? SIZE_MAX : used_ + block;
  return used_ <= limit_;
}

bool Budget::charge_text(std::size_t capacity) { return capacity <= kInlineText || charge_block(capacity + 1); }

void Budget::release(std::size_t bytes) { used_ -= std::min(used_, block_of(bytes)); }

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
  members_.resize(kMaxDepth + 2);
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

Stop Cursor::at_next(std::string_view message) const {
  return Stop{std::string(message) + position(std::min(pos_ + 1, text_.size()))};
}

Stop Cursor::here(std::string_view message) const { return Stop{std::string(message) + here_suffix()}; }

std::string Cursor::here_suffix() const { return position(pos_); }

std::optional<char> Cursor::peek_token() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

std::optional<Stop> Cursor::enter() {
  if (depth_ >= kMaxDepth) return at_next("recursion limit exceeded");
  ++depth_;
  return std::nullopt;
}

std::optional<Stop> Cursor::read_ident(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return at_next("EOF while parsing a value");
    if (text_[pos_] != expected) return at_next("expected ident");
    ++pos_;
  }
  return std::nullopt;
}

std::optional<Stop> Cursor::read_number(Json& out) {
  size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end() || !is_digit(text_[pos_])) return at_next("invalid number");
  uint64_t magnitude = 0;
  bool overflow = false;
  if (text_[pos_] == '0') {
    ++pos_;
    if (!at_end() && is_digit(text_[pos_])) return at_next("invalid number");
  } else {
    while (!at_end() && is_digit(text_[pos_])) {
      auto digit = static_cast<uint64_t>(text_[pos_] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  }
  bool is_float = overflow;
  if (!at_end() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return at_next("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return at_next("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return at_next("invalid number");
    while (!at_end() && is_digit(text_[pos_])) ++pos_;
  }
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (!is_float && negative && (magnitude == 0 || magnitude > kMinMagnitude)) is_float = true;
  if (is_float) {
    double value = parse_double(std::string(text_.substr(start, pos_ - start)));
    if (std::isinf(value)) return here("number out of range");
    out = value;
  } else if (negative) {
    out = magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    out = magnitude;
  }
  return std::nullopt;
}

std::optional<Stop> Cursor::read_hex4(uint32_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return here("EOF while parsing a string");
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int v = hex_value(text_[pos_]);
    if (v < 0) return at_next("invalid escape");
    out = out * 16 + static_cast<uint32_t>(v);
    ++pos_;
  }
  return std::nullopt;
}

std::optional<Stop> Cursor::read_string(std::string& out) {
  ++pos_;  // the opening quote
  out.clear();
  for (;;) {
    if (at_end()) return here("EOF while parsing a string");
    auto u = static_cast<unsigned char>(text_[pos_]);
    if (u == '"') {
      ++pos_;
      return std::nullopt;
    }
    if (u < 0x20) return at_next("control character (\\u0000-\\u001F) found while parsing a string");
    if (u >= 0x80) {
      // A run of non-ASCII bytes is valid UTF-8 exactly when it is whole
      // characters, since no ASCII byte continues a character.
      size_t end = pos_;
      while (end < text_.size() && static_cast<unsigned char>(text_[end]) >= 0x80) ++end;
      const std::string_view run = text_.substr(pos_, end - pos_);
      if (!text::is_valid_utf8(run)) return at_next("invalid unicode code point");
      out.append(run);
      pos_ = end;
      continue;
    }
    if (u != '\\') {
      out += static_cast<char>(u);
      ++pos_;
      continue;
    }
    ++pos_;
    if (at_end()) return here("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return here("invalid escape");
    }
    uint32_t n = 0;
    if (auto stop = read_hex4(n)) return stop;
    if (n >= 0xDC00 && n <= 0xDFFF) return here("lone leading surrogate in hex escape");
    if (n >= 0xD800 && n <= 0xDBFF) {
      if (at_end()) return here("EOF while parsing a string");
      if (text_[pos_] != '\\') return at_next("unexpected end of hex escape");
      ++pos_;
      if (at_end()) return here("EOF while parsing a string");
      if (text_[pos_] != 'u') return at_next("unexpected end of hex escape");
      ++pos_;
      uint32_t low = 0;
      if (auto stop = read_hex4(low)) return stop;
      if (low < 0xDC00 || low > 0xDFFF) return here("lone leading surrogate in hex escape");
      n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
    }
    if (n > 0x10FFFF) return here("invalid unicode code point");
    text::append_utf8(out, static_cast<char32_t>(n));
  }
}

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
  const size_t depth = static_cast<size_t>(depth_) + 1;
  members_[depth].clear();
  if (auto stop = read_members(members_[depth])) return stop;
  Members& members = members_[depth];
  // A repeated key keeps its first position and takes its last value:
  // SOURCE[i] is the member whose value goes to position i, kDropped for a
  // later repeat. Sorting an index finds repeats in n log n without a table.
  constexpr uint32_t kDropped = UINT32_MAX;
  const size_t n = members.size();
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
      object.emplace_back(std::move(members[i].first), std::move(members[source[i]].second));
    }
  }
  members.clear();
  if (n > 0) budget_.release(n * sizeof(uint32_t));
  return std::nullopt;
}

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

std::optional<Stop> Cursor::finish() {
  if (peek_token()) return at_next("trailing characters");
  return std::nullopt;
}

}  // namespace services::scenario::detail
