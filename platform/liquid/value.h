// Values of the Liquid engine: nil, booleans, 64-bit integers, doubles,
// texts, arrays, objects (members keep their insertion order) and integer
// ranges. Copies are cheap: arrays and objects are shared and immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace liquid {

class Value;

using Array = std::vector<Value>;

class Object {
 public:
  // Adds or replaces NAME; a replaced member keeps its position.
  void set(std::string name, Value value);
  const Value* find(std::string_view name) const;
  const std::vector<std::pair<std::string, Value>>& items() const { return items_; }
  size_t size() const;

 private:
  std::vector<std::pair<std::string, Value>> items_;
  std::unordered_map<std::string, size_t> index_;
};

struct Range {
  std::int64_t first = 0;
  std::int64_t last = 0;  // inclusive; empty when last < first
  bool operator==(const Range&) const = default;
};

class Value {
 public:
  enum class Kind { Nil, Bool, Int, Float, String, Array, Object, Range };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
  Value(Object o) : v_(std::make_shared<const Object>(std::move(o))) {}
  Value(Range r) : v_(r) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return kind() == Kind::Nil; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::Float; }
  // Only nil and false are false.
  bool truthy() const;

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return *std::get<std::shared_ptr<const Array>>(v_); }
  const Object& as_object() const { return *std::get<std::shared_ptr<const Object>>(v_); }
  const Range& as_range() const { return std::get<Range>(v_); }

  // The text a template outputs for the value: nil "", numbers as shortest
  // decimal, arrays their elements' texts concatenated.
  std::string to_text() const;

  // Elements of an array or range (a range is expanded, up to LIMIT
  // elements); the [name, value] pairs of an object; nothing else.
  std::optional<Array> elements(std::uint64_t limit) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const Array>,
               std::shared_ptr<const Object>, Range>
      v_;
};

// Defined once Value is complete (clang's standard library asks for that).
inline size_t Object::size() const { return items_.size(); }

// The shortest decimal text of D that reads back as D ("3", "1.5").
std::string format_number(double d);

}  // namespace liquid
