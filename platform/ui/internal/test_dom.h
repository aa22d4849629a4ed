// The in-memory DOM of the headless test host: applies patch ops the way the
// page runtime does and checks them strictly (an op on a forgotten id, a
// duplicate create or a move into a descendant is recorded as an error).
// Also models what tests need of a browser: control values, a select's value
// following its options, focus lost when the focused node leaves the document
// (removed or moved), and the caret. Test code only; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ui::detail {

// Whether the space-separated LIST (a class or event attribute) holds WORD.
bool has_word(std::string_view list, std::string_view word);

struct DomNode {
  uint64_t id = 0;
  bool is_text = false;
  std::string tag;   // lower-case element name
  std::string data;  // text of a text node; innerHTML set through the raw slot
  bool raw = false;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string value;
  bool checked = false;
  bool selected = false;
  bool disabled = false;
  uint64_t parent = 0;
  bool has_parent = false;
  std::vector<uint64_t> children;
  size_t caret = 0;
};

class TestDom {
 public:
  TestDom();

  void apply(const nlohmann::json& ops);
  // A fresh page: only the mount root, empty.
  void reset();

  const DomNode* get(uint64_t id) const;
  DomNode* get(uint64_t id);
  // Whether the node is in the document (reaches the mount root).
  bool attached(uint64_t id) const;
  bool contains(uint64_t ancestor, uint64_t id) const;
  std::optional<std::string> attr(uint64_t id, std::string_view name) const;

  // Attached elements matching a CSS-like selector, in document order:
  // compounds of tag, #id, .class, [attr], [attr=value] joined by descendant
  // (space) or child (>) combinators.
  std::vector<uint64_t> query(std::string_view selector, uint64_t scope = 0) const;
  std::string text_content(uint64_t id) const;
  // What `node.value` reads in a browser (a select's comes from its options).
  std::string control_value(uint64_t id) const;
  std::string outer_html(uint64_t id) const;
  std::string inner_html(uint64_t id) const;

  // Focus.
  uint64_t focused() const { return focused_; }
  bool has_focus() const { return has_focus_; }
  void focus(uint64_t id);
  void blur();

  // Sets a control's value as the user would (caret at the end).
  void set_value(uint64_t id, std::string value);

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void error(std::string message) { errors_.push_back(std::move(message)); }
  void detach(uint64_t id);
  void forget(uint64_t id);
  void set_prop(DomNode& node, const std::string& name, const nlohmann::json& value);
  void sync_select(uint64_t select_id);
  void leaving_document(uint64_t id);

  std::unordered_map<uint64_t, DomNode> nodes_;
  uint64_t focused_ = 0;
  bool has_focus_ = false;
  std::vector<std::string> errors_;
};

}  // namespace ui::detail
