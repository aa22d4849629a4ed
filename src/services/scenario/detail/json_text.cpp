#include "services/scenario/detail/json_text.h"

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

std::string describe(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Type::Unsigned: return "integer `" + std::to_string(node.unsigned_value) + "`";
    case Node::Type::Negative: return "integer `" + std::to_string(node.negative_value) + "`";
    case Node::Type::Float: return "floating point `" + describe_float(node.float_value) + "`";
    case Node::Type::String: return "string " + quoted_literal(node.text);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "null";
}

Json to_json(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Bool: return node.boolean;
    case Node::Type::Unsigned: return node.unsigned_value;
    case Node::Type::Negative: return node.negative_value;
    case Node::Type::Float: return node.float_value;
    case Node::Type::String: return node.text;
    case Node::Type::Array: {
      Json out = Json::array();
      for (const Node& item : node.items) out.push_back(to_json(item));
      return out;
    }
    case Node::Type::Object: {
      Json out = Json::object();
      for (size_t i = 0; i < node.keys.size(); ++i) out[node.keys[i]] = to_json(node.values[i]);
      return out;
    }
  }
  return nullptr;
}

Node from_json(const Json& value) {
  Node node;
  switch (value.type()) {
    case Json::value_t::boolean:
      node.type = Node::Type::Bool;
      node.boolean = value.get<bool>();
      break;
    case Json::value_t::number_unsigned:
      node.type = Node::Type::Unsigned;
      node.unsigned_value = value.get<uint64_t>();
      break;
    case Json::value_t::number_integer: {
      auto v = value.get<int64_t>();
      if (v >= 0) {
        node.type = Node::Type::Unsigned;
        node.unsigned_value = static_cast<uint64_t>(v);
      } else {
        node.type = Node::Type::Negative;
        node.negative_value = v;
      }
      break;
    }
    case Json::value_t::number_float:
      node.type = Node::Type::Float;
      node.float_value = value.get<double>();
      break;
    case Json::value_t::string:
      node.type = Node::Type::String;
      node.text = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      node.type = Node::Type::Array;
      for (const Json& item : value) node.items.push_back(from_json(item));
      break;
    case Json::value_t::object:
      node.type = Node::Type::Object;
      for (const auto& [key, member] : value.items()) {
        node.keys.push_back(key);
        node.values.push_back(from_json(member));
      }
      break;
    default:
      break;
  }
  return node;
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

std::optional<Stop> Cursor::read_number(Node& out) {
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
    out.type = Node::Type::Float;
    out.float_value = value;
  } else if (negative) {
    out.type = Node::Type::Negative;
    out.negative_value = magnitude == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude);
  } else {
    out.type = Node::Type::Unsigned;
    out.unsigned_value = magnitude;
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

std::optional<Stop> Cursor::read_value(Node& out) {
  auto c = peek_token();
  if (!c) return at_next("EOF while parsing a value");
  switch (*c) {
    case 'n':
      out.type = Node::Type::Null;
      return read_ident("null");
    case 't':
      out.type = Node::Type::Bool;
      out.boolean = true;
      return read_ident("true");
    case 'f':
      out.type = Node::Type::Bool;
      out.boolean = false;
      return read_ident("false");
    case '"':
      out.type = Node::Type::String;
      return read_string(out.text);
    case '[': {
      if (auto stop = enter()) return stop;
      ++pos_;
      out.type = Node::Type::Array;
      bool first = true;
      for (;;) {
        bool done = false;
        if (auto stop = next_element(first, done)) return stop;
        if (done) break;
        Node item;
        if (auto stop = read_value(item)) return stop;
        out.items.push_back(std::move(item));
      }
      leave();
      return std::nullopt;
    }
    case '{': {
      if (auto stop = enter()) return stop;
      ++pos_;
      out.type = Node::Type::Object;
      bool first = true;
      for (;;) {
        bool done = false;
        std::string key;
        if (auto stop = next_key(first, done, key)) return stop;
        if (done) break;
        Node value;
        if (auto stop = read_value(value)) return stop;
        out.keys.push_back(std::move(key));
        out.values.push_back(std::move(value));
      }
      leave();
      return std::nullopt;
    }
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
