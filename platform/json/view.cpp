/*
 * Answers each question about a value from whichever source the view holds: the ordered Json when
 * json_ is set, otherwise the tree's node. With neither, the kind tests are false, the size is 0
 * and texts, numbers and find come back empty. item, key and value check neither kind nor range,
 * so ask for the kind and size() first.
 */
#include "platform/json/view.h"

namespace jsonio {
namespace {

// Number kinds as the reader gives them: a tree's number is converted the
// reader's way, so both sides answer alike.
std::optional<uint64_t> unsigned_of(const Json& number) {
  if (!number.is_number_unsigned()) return std::nullopt;
  return number.get<uint64_t>();
}

std::optional<int64_t> signed_of(const Json& number) {
  // nlohmann counts unsigned numbers as integers too, so they are ruled out separately: 5 gives
  // nullopt here and 5 from unsigned_of, while -5 gives -5 here.
  if (!number.is_number_integer() || number.is_number_unsigned()) return std::nullopt;
  return number.get<int64_t>();
}

}  // namespace

bool View::is_null() const { return json_ ? json_->is_null() : node_ && node_->kind() == Kind::kNull; }
bool View::is_object() const { return json_ ? json_->is_object() : node_ && node_->is_object(); }
bool View::is_array() const { return json_ ? json_->is_array() : node_ && node_->is_array(); }
bool View::is_string() const { return json_ ? json_->is_string() : node_ && node_->is_string(); }

std::string_view View::string() const {
  if (json_) return json_->is_string() ? std::string_view(json_->get_ref<const Json::string_t&>()) : std::string_view();
  return node_ ? node_->string() : std::string_view();
}

std::optional<uint64_t> View::uint64() const {
  if (json_) return unsigned_of(*json_);
  if (!node_ || node_->kind() != Kind::kNumber) return std::nullopt;
  // The node is known to be a number by now, so to_json builds just that one value.
  return unsigned_of(to_json(*node_));
}

std::optional<int64_t> View::int64() const {
  if (json_) return signed_of(*json_);
  if (!node_ || node_->kind() != Kind::kNumber) return std::nullopt;
  return signed_of(to_json(*node_));
}

size_t View::size() const {
  if (json_) return json_->is_object() || json_->is_array() ? json_->size() : 0;
  return node_ ? node_->size() : 0;
}

View View::item(size_t i) const {
  if (json_) return &json_->get_ref<const Json::array_t&>()[i];
  return node_->item(i);
}

std::string_view View::key(size_t i) const {
  // Members are reached by their offset from begin(), so i must be below size().
  if (json_) return (json_->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->first;
  return node_->key(i);
}

View View::value(size_t i) const {
  if (json_) return &(json_->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second;
  return node_->value(i);
}

View View::find(std::string_view key) const {
  if (json_) {
    if (!json_->is_object()) return {};
    auto it = json_->find(key);
    return it == json_->end() ? View() : View(&*it);
  }
  if (!node_) return {};
  if (auto member = node_->find(key)) return *member;
  return {};
}

}  // namespace jsonio
