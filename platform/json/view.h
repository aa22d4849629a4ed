// A read-only handle to one value of either an ordered Json or a compact
// tree, so a reader of definitions is written once for both. A view may name
// no value (a missing member): every question then has the empty answer and
// every look-up gives another such view. It is valid while what it points
// into lives; it is small and copied by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json/json.h"
#include "platform/json/tree.h"

namespace jsonio {

class View {
 public:
  View() = default;
  View(const Json& value) : json_(&value) {}  // NOLINT: a view of any value
  View(const Json* value) : json_(value) {}   // NOLINT: null names no value
  View(Node node) : node_(node) {}            // NOLINT

  explicit operator bool() const { return json_ || node_; }

  bool is_null() const;
  bool is_object() const;
  bool is_array() const;
  bool is_string() const;

  // The string; empty unless this is one.
  std::string_view string() const;
  // The number when it is a non-negative integer as read (nlohmann's
  // unsigned kind, written without fraction or exponent) that fits; nullopt
  // otherwise.
  std::optional<uint64_t> uint64() const;
  // The number when it is an integer of the signed kind (for a tree: written
  // with a minus sign) that fits.
  std::optional<int64_t> int64() const;

  // Elements of an array or members of an object; 0 for anything else.
  size_t size() const;
  View item(size_t i) const;
  // The object's member I in its order.
  std::string_view key(size_t i) const;
  View value(size_t i) const;
  // The member KEY of an object; no value otherwise.
  View find(std::string_view key) const;

  // The Json this views; null for a tree's node or no value.
  const Json* json() const { return json_; }

 private:
  const Json* json_ = nullptr;
  std::optional<Node> node_;
};

}  // namespace jsonio
