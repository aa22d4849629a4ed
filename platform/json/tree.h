// A compact, read-only JSON document for callers that only read: one arena
// per document, keys and escape-free strings as views of the text, numbers
// kept as their text until asked. parse_tree accepts and refuses exactly what
// jsonio::parse does, with the same messages (the same walk and checks), and
// to_json builds exactly the value parse builds, for callers that edit.
//
// The tree owns its text: parse_tree takes the string (move it in), so no
// view can outlive what it points into while the tree lives. Nodes are
// handles into the tree, valid while it lives (moving the tree keeps them
// valid). Reading is thread-safe; none throws except to_json (bad_alloc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace jsonio {

namespace detail {
struct TreeStorage;
}

class Tree;

// Parses TEXT as jsonio::parse does (the same options, checks and failure
// messages) into a tree that keeps TEXT. Texts of 4 GiB or more are refused.
[[nodiscard]] Result<Tree> parse_tree(std::string text, ParseOptions options = {});
// The same, but TEXT is taken only when it parses: a refused text stays with
// the caller, who keeps what it read either way.
[[nodiscard]] Result<Tree> parse_tree_or_keep(std::string& text, ParseOptions options = {});

enum class Kind : uint8_t { kNull, kBoolean, kNumber, kString, kArray, kObject };

class Node {
 public:
  Kind kind() const;
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_string() const { return kind() == Kind::kString; }

  // False unless this is `true`.
  bool boolean() const;
  // The decoded string; empty unless this is a string.
  std::string_view string() const;
  // A number's text as written; empty unless this is a number.
  std::string_view number_text() const;
  // The number when it is written as an integer that fits; nullopt otherwise.
  std::optional<int64_t> int64() const;
  std::optional<uint64_t> uint64() const;
  // The closest double to any number; nullopt when this is no number.
  std::optional<double> number() const;

  // Elements of an array or members of an object; 0 for anything else.
  size_t size() const;
  // The array's element I (I < size()).
  Node item(size_t i) const;
  // The object's member I (I < size()), in the text's order; a duplicate
  // key (when allowed) has its last value at its first position.
  std::string_view key(size_t i) const;
  Node value(size_t i) const;
  // The member named KEY of an object (a scan: for a few look-ups).
  std::optional<Node> find(std::string_view key) const;

 private:
  friend class Tree;
  Node(const detail::TreeStorage* storage, uint32_t index) : storage_(storage), index_(index) {}

  const detail::TreeStorage* storage_;
  uint32_t index_;
};

class Tree {
 public:
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  Node root() const;
  std::string_view text() const;
  // Ends the tree (its nodes with it) and hands back its text.
  std::string release_text() &&;

 private:
  friend Result<Tree> parse_tree_or_keep(std::string& text, ParseOptions options);
  explicit Tree(std::unique_ptr<detail::TreeStorage> storage);

  std::unique_ptr<detail::TreeStorage> storage_;
};

// The ordered value jsonio::parse builds from the same text.
Json to_json(Node node);

}  // namespace jsonio
