/*
 * Keeps an object's members in a list in insertion order, with an index from name to position, and
 * turns values into text, element lists, truth and equality. The Value functions look at kind()
 * before calling an as_ accessor, because std::get throws when the variant holds another type.
 * Text and equality recurse into nested arrays.
 */
#include "platform/liquid/value.h"

#include <charconv>
#include <cmath>

namespace liquid {

void Object::set(std::string name, Value value) {
  auto it = index_.find(name);
  if (it != index_.end()) {
    items_[it->second].second = std::move(value);
    return;
  }
  // The index takes its copy of the name and the current size before the name is moved into the
  // list.
  index_.emplace(name, items_.size());
  items_.emplace_back(std::move(name), std::move(value));
}

// The pointer refers into items_, so a later set() that appends can leave it dangling.
const Value* Object::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

bool Value::truthy() const {
  if (is_nil()) return false;
  if (kind() == Kind::Bool) return as_bool();
  return true;
}

std::string format_number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Negative zero also compares equal to 0 and prints without its sign.
  if (d == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string Value::to_text() const {
  switch (kind()) {
    case Kind::Nil: return {};
    case Kind::Bool: return as_bool() ? "true" : "false";
    case Kind::Int: return std::to_string(as_int());
    case Kind::Float: return format_number(as_float());
    case Kind::String: return as_string();
    case Kind::Array: {
      std::string out;
      for (const auto& v : as_array()) out += v.to_text();
      return out;
    }
    case Kind::Object: return "[object Object]";
    case Kind::Range: return std::to_string(as_range().first) + ".." + std::to_string(as_range().last);
  }
  return {};
}

std::optional<Array> Value::elements(std::uint64_t limit) const {
  switch (kind()) {
    case Kind::Array: return as_array();
    case Kind::Range: {
      Array out;
      const Range& r = as_range();
      for (std::int64_t i = r.first; i <= r.last && out.size() < limit; ++i) {
        out.emplace_back(i);
        // Stops before ++i could overflow when the range ends at INT64_MAX.
        if (i == INT64_MAX) break;
      }
      return out;
    }
    case Kind::Object: {
      Array out;
      for (const auto& [name, v] : as_object().items()) out.emplace_back(Array{Value(name), v});
      return out;
    }
    case Kind::Nil:
    case Kind::Bool:
    case Kind::Int:
    case Kind::Float:
    case Kind::String: return std::nullopt;
  }
  return std::nullopt;
}

// Integers and floats compare by value, so 1 equals 1.0; two integers skip the conversion to
// double, which would merge neighbours above 2^53. NaN equals nothing, itself included.
bool Value::operator==(const Value& other) const {
  if (is_number() && other.is_number()) {
    if (kind() == Kind::Int && other.kind() == Kind::Int) return as_int() == other.as_int();
    const double a = kind() == Kind::Int ? static_cast<double>(as_int()) : as_float();
    const double b = other.kind() == Kind::Int ? static_cast<double>(other.as_int()) : other.as_float();
    return a == b;
  }
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::Nil: return true;
    case Kind::Bool: return as_bool() == other.as_bool();
    case Kind::String: return as_string() == other.as_string();
    case Kind::Array: return as_array() == other.as_array();
    case Kind::Object: {
      const auto& a = as_object().items();
      const auto& b = other.as_object().items();
      // Members are compared in order, so equal contents inserted in another order differ.
      return a == b;
    }
    case Kind::Range: return as_range() == other.as_range();
    case Kind::Int:
    case Kind::Float: return false;
  }
  return false;
}

}  // namespace liquid
