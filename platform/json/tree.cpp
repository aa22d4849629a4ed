// The tree is four flat arrays: cells (one per value and per key), the
// elements of every array and the members of every object, each container's
// run contiguous (a container's run is copied in when it closes, so nested
// runs come first), and the decoded strings that had escapes.
#include "platform/json/tree.h"

#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "platform/json/member_keys.h"
#include "platform/json/reader.h"
#include "platform/json/walk.h"

namespace jsonio {
namespace detail {

struct Cell {
  Kind kind;
  bool decoded;    // a string of `decoded`, not of the text
  uint32_t start;  // string and number: offset; array, object: first element or member
  uint32_t size;   // length, element or member count; a boolean: its value
};

struct MemberCell {
  uint32_t key;  // a string cell
  uint32_t value;
};

struct TreeStorage {
  std::string text;
  std::string decoded;
  std::vector<Cell> cells;  // the root first
  std::vector<uint32_t> items;
  std::vector<MemberCell> members;

  std::string_view chars(const Cell& cell) const {
    return std::string_view(cell.decoded ? decoded : text).substr(cell.start, cell.size);
  }
};

}  // namespace detail

namespace {

using detail::Cell;
using detail::MemberCell;
using detail::TreeStorage;

// The open container at one nesting level; kept (with its capacity) for the
// next one at the same depth.
struct OpenContainer {
  std::vector<uint32_t> items;
  std::vector<MemberCell> members;
  walk::MemberKeys keys;
};

class TreeBuilder {
 public:
  TreeBuilder(TreeStorage& storage, bool reject_duplicate_keys)
      : s_(storage), reject_duplicate_keys_(reject_duplicate_keys) {
    s_.cells.reserve(s_.text.size() / 8 + 1);
  }

  void open(bool is_object) {
    open_.push_back(add(Cell{is_object ? Kind::kObject : Kind::kArray, false, 0, 0}));
    if (open_levels_.size() < open_.size()) open_levels_.emplace_back();
  }
  void close(bool is_object) {
    OpenContainer& level = open_levels_[open_.size() - 1];
    Cell& cell = s_.cells[open_.back()];
    if (is_object) {
      cell.start = static_cast<uint32_t>(s_.members.size());
      cell.size = static_cast<uint32_t>(level.members.size());
      s_.members.insert(s_.members.end(), level.members.begin(), level.members.end());
      level.members.clear();
      level.keys.clear();
    } else {
      cell.start = static_cast<uint32_t>(s_.items.size());
      cell.size = static_cast<uint32_t>(level.items.size());
      s_.items.insert(s_.items.end(), level.items.begin(), level.items.end());
      level.items.clear();
    }
    open_.pop_back();
  }
  void empty(bool is_object) { add(Cell{is_object ? Kind::kObject : Kind::kArray, false, 0, 0}); }
  void item() {}
  bool key(std::string_view key, bool in_text) {
    OpenContainer& level = open_levels_[open_.size() - 1];
    const size_t count = level.members.size();
    const size_t existing = level.keys.find_or_add(
        count, key, [&](size_t i) -> std::string_view { return s_.chars(s_.cells[level.members[i].key]); });
    if (existing == count) {
      s_.cells.push_back(string_cell(key, in_text));
      level.members.push_back(MemberCell{static_cast<uint32_t>(s_.cells.size() - 1), 0});
    } else if (reject_duplicate_keys_) {
      return false;
    }
    member_ = existing;
    return true;
  }
  void string(std::string_view value, bool in_text) { add(string_cell(value, in_text)); }
  std::optional<lex::Error> number(std::string_view text, size_t& pos) {
    const size_t start = pos;
    if (auto error = lex::scan_number(text, pos)) return error;
    add(Cell{Kind::kNumber, false, static_cast<uint32_t>(start), static_cast<uint32_t>(pos - start)});
    return std::nullopt;
  }
  void boolean(bool value) { add(Cell{Kind::kBoolean, false, 0, value ? 1u : 0u}); }
  void null() { add(Cell{Kind::kNull, false, 0, 0}); }

 private:
  // Adds a value's cell and places it in the open container.
  uint32_t add(const Cell& cell) {
    const auto index = static_cast<uint32_t>(s_.cells.size());
    s_.cells.push_back(cell);
    if (!open_.empty()) {
      OpenContainer& level = open_levels_[open_.size() - 1];
      if (s_.cells[open_.back()].kind == Kind::kObject) {
        level.members[member_].value = index;
      } else {
        level.items.push_back(index);
      }
    }
    return index;
  }

  Cell string_cell(std::string_view value, bool in_text) {
    if (in_text) {
      return Cell{Kind::kString, false, static_cast<uint32_t>(value.data() - s_.text.data()),
                  static_cast<uint32_t>(value.size())};
    }
    const auto start = static_cast<uint32_t>(s_.decoded.size());
    s_.decoded.append(value);
    return Cell{Kind::kString, true, start, static_cast<uint32_t>(value.size())};
  }

  TreeStorage& s_;
  const bool reject_duplicate_keys_;
  std::vector<uint32_t> open_;  // cells of the open containers
  std::vector<OpenContainer> open_levels_;
  size_t member_ = 0;  // the member of the innermost object whose value comes next
};

}  // namespace

Result<Tree> parse_tree(std::string text, ParseOptions options) { return parse_tree_or_keep(text, options); }

Result<Tree> parse_tree_or_keep(std::string& text, ParseOptions options) {
  if (text.size() >= std::numeric_limits<uint32_t>::max()) return Err("the JSON text is too large to read (4 GiB or more)");
  std::unique_ptr<TreeStorage> storage;
  try {
    storage = std::make_unique<TreeStorage>();
    storage->text = std::move(text);
    TreeBuilder builder(*storage, options.reject_duplicate_keys);
    if (auto failure = walk::Walker(storage->text, options, builder).run()) {
      text = std::move(storage->text);
      return *std::move(failure);
    }
    return Tree(std::move(storage));
  } catch (const std::bad_alloc&) {
    if (storage) text = std::move(storage->text);
    return Err("not enough memory to read the JSON text");
  }
}

Tree::Tree(std::unique_ptr<TreeStorage> storage) : storage_(std::move(storage)) {}
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

Node Tree::root() const { return Node(storage_.get(), 0); }
std::string_view Tree::text() const { return storage_->text; }

std::string Tree::release_text() && {
  std::string text = std::move(storage_->text);
  storage_.reset();
  return text;
}

Kind Node::kind() const { return storage_->cells[index_].kind; }

bool Node::boolean() const {
  const Cell& cell = storage_->cells[index_];
  return cell.kind == Kind::kBoolean && cell.size != 0;
}

std::string_view Node::string() const {
  const Cell& cell = storage_->cells[index_];
  return cell.kind == Kind::kString ? storage_->chars(cell) : std::string_view();
}

std::string_view Node::number_text() const {
  const Cell& cell = storage_->cells[index_];
  return cell.kind == Kind::kNumber ? storage_->chars(cell) : std::string_view();
}

namespace {

template <class T>
std::optional<T> integer_as_written(std::string_view text) {
  T v;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// The number as the reader reads it (the same conversion, so the same kind).
Json number_as_read(std::string_view text) {
  Json out;
  size_t pos = 0;
  (void)lex::read_number(text, pos, out);  // checked when the tree was read
  return out;
}

}  // namespace

std::optional<int64_t> Node::int64() const { return integer_as_written<int64_t>(number_text()); }
std::optional<uint64_t> Node::uint64() const { return integer_as_written<uint64_t>(number_text()); }

std::optional<double> Node::number() const {
  if (kind() != Kind::kNumber) return std::nullopt;
  return number_as_read(number_text()).get<double>();
}

size_t Node::size() const {
  const Cell& cell = storage_->cells[index_];
  return cell.kind == Kind::kArray || cell.kind == Kind::kObject ? cell.size : 0;
}

Node Node::item(size_t i) const { return Node(storage_, storage_->items[storage_->cells[index_].start + i]); }

std::string_view Node::key(size_t i) const {
  const MemberCell& member = storage_->members[storage_->cells[index_].start + i];
  return storage_->chars(storage_->cells[member.key]);
}

Node Node::value(size_t i) const {
  return Node(storage_, storage_->members[storage_->cells[index_].start + i].value);
}

std::optional<Node> Node::find(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  for (size_t i = 0, n = size(); i < n; ++i) {
    if (this->key(i) == key) return value(i);
  }
  return std::nullopt;
}

// Recursion is bounded by the depth the tree was read with.
Json to_json(Node node) {
  switch (node.kind()) {
    case Kind::kNull: return nullptr;
    case Kind::kBoolean: return node.boolean();
    case Kind::kNumber: return number_as_read(node.number_text());
    case Kind::kString: return Json(node.string());
    case Kind::kArray: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(node.size());
      for (size_t i = 0, n = node.size(); i < n; ++i) items.push_back(to_json(node.item(i)));
      return out;
    }
    case Kind::kObject: {
      Json out = Json::object();
      // The vector underneath ordered_map: the keys are known to be distinct.
      Json::object_t::Container& members = out.get_ref<Json::object_t&>();
      members.reserve(node.size());
      for (size_t i = 0, n = node.size(); i < n; ++i) members.emplace_back(std::string(node.key(i)), to_json(node.value(i)));
      return out;
    }
  }
  return nullptr;
}

}  // namespace jsonio
