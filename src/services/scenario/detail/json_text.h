// The text layer of the scenario reader: a JSON cursor that knows the line
// and column it stands at, the generic value it reads (duplicate keys kept,
// as the typed layer decides about them), and the reader's wording for what
// it found. Internal to the scenario format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::scenario::detail {

// A parsed JSON value. Objects keep every member in order, repeats included.
struct Node {
  enum class Type { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<Node> items;         // Array
  std::vector<std::string> keys;   // Object: keys[i] names values[i]
  std::vector<Node> values;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".
std::string describe(const Node& node);
std::string describe_float(double value);
// S written as a double-quoted literal with backslash escapes.
std::string quoted_literal(std::string_view s);

// Objects keep their first key position; a repeated key's later value wins.
Json to_json(const Node& node);
Node from_json(const Json& value);

// The outcome of one reading step: set when the reading stopped.
struct Stop {
  std::string message;  // with its " at line L column C"
};

// A cursor over the text. Every failing call returns a Stop whose message
// carries the position; the cursor is not usable after that.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or none at the end.
  std::optional<char> peek_token();
  void advance() { ++pos_; }
  bool at_end() const { return pos_ >= text_.size(); }

  // A whole value (any kind), depth-checked.
  std::optional<Stop> read_value(Node& out);
  // A string whose opening quote is next.
  std::optional<Stop> read_string(std::string& out);

  // Entering and leaving a container; fails beyond 127 levels.
  std::optional<Stop> enter();
  void leave() { --depth_; }

  // Stops at the byte that is next (the last one at the end of the text).
  Stop at_next(std::string_view message) const;
  // Stops where the reader stands (the last byte read).
  Stop here(std::string_view message) const;
  // The " at line L column C" suffix for the last byte read.
  std::string here_suffix() const;

  // Member lists: after '{' or ',' of an object, reads the next key and its
  // ':'. Sets DONE at '}' (consumed). FIRST: no ',' read yet.
  std::optional<Stop> next_key(bool& first, bool& done, std::string& key);
  // Arrays: after '[' or an element; sets DONE at ']' (consumed).
  std::optional<Stop> next_element(bool& first, bool& done);
  // Nothing but white space may follow.
  std::optional<Stop> finish();

 private:
  std::string position(size_t end) const;
  std::optional<Stop> read_number(Node& out);
  std::optional<Stop> read_ident(std::string_view word);
  std::optional<Stop> read_hex4(uint32_t& out);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace services::scenario::detail
