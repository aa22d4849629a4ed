/*
 * Keeps an in-memory document tree, changes it through JSON patch operations and answers questions
 * about it. Nodes sit in one map keyed by id and refer to their parent and children by id; id 0 is
 * the mount root. apply() checks an operation before it touches the tree, and a rejected one
 * records an error while the rest of the patch goes on. Text, markup and selector queries read the
 * same map. Focus is part of the state too, so it is cleared before a subtree is unlinked.
 */
#include "platform/ui/internal/test_dom.h"

#include <algorithm>
#include <functional>

#include "platform/ui/html.h"

namespace ui::detail {

using Json = nlohmann::json;

namespace {

// Tags that outer_html writes without children or an end tag.
bool is_void_element(std::string_view tag) {
  return tag == "input" || tag == "img" || tag == "br" || tag == "hr" || tag == "meta" || tag == "link" ||
         tag == "col" || tag == "source" || tag == "wbr" || tag == "area";
}


// Text of markup set through the raw-HTML slot: tags dropped, the common
// entities decoded.
std::string strip_markup(std::string_view html) {
  // A single pass, so an entity is decoded once: "&amp;lt;" becomes "&lt;" and not "<". An
  // ampersand that starts none of the listed entities is kept as it is.
  std::string out;
  bool in_tag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (in_tag) {
      if (c == '>') in_tag = false;
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '&') {
      static const std::pair<std::string_view, char> entities[] = {
          {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''}};
      bool done = false;
      for (const auto& [name, ch] : entities) {
        if (html.substr(i, name.size()) == name) {
          out += ch;
          // One less than the entity's length, because the loop's own ++i adds the last step.
          i += name.size() - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += c;
  }
  return out;
}

// One step of a selector, such as li.on[title]. Empty fields match anything, and an attribute
// without a value tests presence alone.
struct Compound {
  std::string tag;
  std::string id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;
  char combinator = ' ';  // relation to the compound before it
};

// Splits a selector into steps, left to right. "ul > li.on [x='1']" gives ul, then li with class
// on and combinator '>', then the attribute x equal to 1 with combinator ' '. Spaces around '>' do
// not reset the pending combinator.
std::vector<Compound> parse_selector(std::string_view s) {
  std::vector<Compound> out;
  size_t i = 0;
  char pending = ' ';
  // Reads a name from i onward and may return an empty string. Bytes from 0x80 up are accepted, so
  // UTF-8 names stay whole; the cast is needed because isalnum is undefined for negative values.
  auto ident = [&]() {
    size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '_' ||
                            static_cast<unsigned char>(s[i]) >= 0x80)) {
      ++i;
    }
    return std::string(s.substr(start, i - start));
  };
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    if (s[i] == '>') {
      pending = '>';
      ++i;
      continue;
    }
    Compound c;
    // The first step has nothing before it, so a leading '>' has no effect.
    c.combinator = out.empty() ? ' ' : pending;
    pending = ' ';
    while (i < s.size() && s[i] != ' ' && s[i] != '>') {
      if (s[i] == '#') {
        ++i;
        c.id = ident();
      } else if (s[i] == '.') {
        ++i;
        c.classes.push_back(ident());
      } else if (s[i] == '[') {
        ++i;
        size_t close = s.find(']', i);
        // Without a closing bracket the rest of the selector is the attribute test; i then ends
        // past the size, which stops both loops.
        if (close == std::string_view::npos) close = s.size();
        std::string_view inner = s.substr(i, close - i);
        i = close + 1;
        size_t eq = inner.find('=');
        if (eq == std::string_view::npos) {
          c.attrs.emplace_back(std::string(inner), std::nullopt);
        } else {
          std::string_view v = inner.substr(eq + 1);
          // The length check keeps a lone quote from counting as both the opening and the closing
          // one.
          if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
          }
          c.attrs.emplace_back(std::string(inner.substr(0, eq)), std::string(v));
        }
      } else if (s[i] == '*') {
        ++i;
      } else {
        std::string t = ident();
        if (t.empty()) {
          ++i;  // unknown character: skip rather than loop
        } else {
          c.tag = t;
        }
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

// Compares whole words split at single spaces: "input" is found in "click input", "in" is not.
// With that list p goes from 0 to 6, and q from 5 to 11, the end. An empty list still gets one
// pass, so it matches an empty word.
bool has_word(std::string_view list, std::string_view word) {
  size_t p = 0;
  while (p <= list.size()) {
    size_t q = list.find(' ', p);
    if (q == std::string_view::npos) q = list.size();
    if (list.substr(p, q - p) == word) return true;
    p = q + 1;
  }
  return false;
}

TestDom::TestDom() { reset(); }

// Back to a lone mount root without focus. Recorded errors are not touched. has_focus_ is separate
// from focused_ because 0 is also the id of a real node.
void TestDom::reset() {
  nodes_.clear();
  DomNode root;
  root.id = 0;
  root.tag = "div";
  root.attrs.emplace_back("id", "vek-root");
  nodes_.emplace(0, std::move(root));
  focused_ = 0;
  has_focus_ = false;
}

const DomNode* TestDom::get(uint64_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

DomNode* TestDom::get(uint64_t id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Climbs the parent links from id, so a node contains itself. An unknown id gives false.
bool TestDom::contains(uint64_t ancestor, uint64_t id) const {
  const DomNode* n = get(id);
  while (n) {
    if (n->id == ancestor) return true;
    if (!n->has_parent) return false;
    n = get(n->parent);
  }
  return false;
}

// A node that was created but not yet inserted, or sits under such a node, is not attached.
bool TestDom::attached(uint64_t id) const { return contains(0, id); }

std::optional<std::string> TestDom::attr(uint64_t id, std::string_view name) const {
  const DomNode* n = get(id);
  if (!n) return std::nullopt;
  for (const auto& [k, v] : n->attrs) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Has to run while the subtree is still linked: both checks follow parent links, and after detach
// the focused node would no longer be found attached.
void TestDom::leaving_document(uint64_t id) {
  if (has_focus_ && attached(id) && contains(id, focused_)) blur();
}

void TestDom::detach(uint64_t id) {
  DomNode* n = get(id);
  if (!n || !n->has_parent) return;
  if (DomNode* p = get(n->parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), id), c.end());
  }
  // The parent field keeps its old value, so readers must test has_parent before using it.
  n->has_parent = false;
}

// Erases the node and its descendants from the map but leaves the id in the parent's child list;
// callers detach the node first or clear that list afterwards.
void TestDom::forget(uint64_t id) {
  DomNode* n = get(id);
  if (!n) return;
  std::vector<uint64_t> children = n->children;
  for (uint64_t c : children) forget(c);
  nodes_.erase(id);
}

void TestDom::focus(uint64_t id) {
  if (!attached(id)) return;
  focused_ = id;
  has_focus_ = true;
}

void TestDom::blur() {
  has_focus_ = false;
  focused_ = 0;
}

void TestDom::set_value(uint64_t id, std::string value) {
  DomNode* n = get(id);
  if (!n) return;
  n->value = std::move(value);
  // The caret goes to the end even when the text is unchanged, unlike in set_prop.
  n->caret = n->value.size();
}

// Selects the first option in document order whose value equals the select's, and deselects the
// others. With options a, b, b and value "b" just the second is selected; with "c" none is, and
// the select's value becomes empty. It sees the options present now, so a value set before its
// option is inserted is lost.
void TestDom::sync_select(uint64_t select_id) {
  DomNode* select = get(select_id);
  if (!select) return;
  bool found = false;
  std::function<void(uint64_t)> walk = [&](uint64_t id) {
    DomNode* n = get(id);
    if (!n) return;
    if (n->tag == "option") {
      // An option without a value attribute counts by its text.
      std::string v = attr(id, "value").value_or(text_content(id));
      n->selected = !found && v == select->value;
      found = found || n->selected;
    }
    for (uint64_t c : n->children) walk(c);
  };
  for (uint64_t c : select->children) walk(c);
  if (!found) select->value.clear();
}

void TestDom::set_prop(DomNode& node, const std::string& name, const Json& value) {
  if (name == "value") {
    if (!value.is_string()) return error("prop value needs a string on node " + std::to_string(node.id));
    const std::string& v = value.get_ref<const std::string&>();
    if (node.tag == "select") {
      node.value = v;
      sync_select(node.id);
      return;
    }
    // Like a browser: an equal value leaves the caret where it is.
    if (node.value != v) {
      node.value = v;
      node.caret = v.size();
    }
    return;
  }
  // Checked before the name, so an unknown property with a non-boolean value is reported for its
  // type.
  if (!value.is_boolean()) return error("prop " + name + " needs a boolean on node " + std::to_string(node.id));
  bool on = value.get<bool>();
  if (name == "checked") {
    node.checked = on;
  } else if (name == "selected") {
    node.selected = on;
  } else if (name == "disabled") {
    node.disabled = on;
    // The disabled property reflects to the attribute.
    auto& a = node.attrs;
    // Removing first keeps the attribute from appearing twice when the property is set to true
    // again.
    a.erase(std::remove_if(a.begin(), a.end(), [](const auto& p) { return p.first == "disabled"; }), a.end());
    if (on) a.emplace_back("disabled", "");
  } else {
    error("unknown prop " + name);
  }
}

// Applies operations in order; each is an array of a kind, a node id and the arguments. There is
// no rollback: operations before a rejected one stay applied.
void TestDom::apply(const Json& ops) {
  if (!ops.is_array()) return error("patch is not an array");
  for (const Json& op : ops) {
    if (!op.is_array() || op.empty() || !op[0].is_string()) {
      error("malformed op " + op.dump());
      continue;
    }
    const std::string kind = op[0].get<std::string>();
    // Accepts unsigned integers alone, so a negative or fractional id counts as missing.
    auto id_at = [&](size_t k) -> std::optional<uint64_t> {
      if (op.size() <= k || !op[k].is_number_unsigned()) return std::nullopt;
      return op[k].get<uint64_t>();
    };
    auto str_at = [&](size_t k) -> std::optional<std::string> {
      if (op.size() <= k || !op[k].is_string()) return std::nullopt;
      return op[k].get<std::string>();
    };
    std::optional<uint64_t> id = id_at(1);
    if (!id) {
      error("op without an id: " + op.dump());
      continue;
    }
    if (kind == "el" || kind == "tx") {
      auto s = str_at(2);
      // A create comes before the node lookup below because its id must still be free. Id 0 is
      // reserved for the mount root. The new node stays detached until an "ins" places it.
      if (!s || *id == 0 || get(*id)) {
        error("bad create " + op.dump());
        continue;
      }
      DomNode n;
      n.id = *id;
      n.is_text = kind == "tx";
      (n.is_text ? n.data : n.tag) = *s;
      nodes_.emplace(*id, std::move(n));
      continue;
    }
    // For "ins" this finds the parent, since the parent's id comes first in that operation.
    DomNode* node = get(*id);
    if (!node) {
      error("op on an unknown node: " + op.dump());
      continue;
    }
    if (kind == "ins") {
      // ["ins", parent, node, before]
      auto parent_id = id;
      id = id_at(2);
      node = id ? get(*id) : nullptr;
      if (!node) {
        error("insert of an unknown node: " + op.dump());
        continue;
      }
      DomNode* parent = parent_id ? get(*parent_id) : nullptr;
      // A text node takes no children, the mount root cannot move, and a node cannot go into
      // itself or its own descendant, which would make the parent links a cycle.
      if (!parent || parent->is_text || *id == 0 || contains(*id, *parent_id)) {
        error("bad insert " + op.dump());
        continue;
      }
      std::optional<uint64_t> before;
      if (op.size() > 3 && !op[3].is_null()) {
        before = id_at(3);
        const DomNode* b = before ? get(*before) : nullptr;
        // The position must be a current child of this parent, and not the moved node, which
        // detach is about to take out of the list.
        if (!b || !b->has_parent || b->parent != *parent_id || *before == *id) {
          error("bad insert position " + op.dump());
          continue;
        }
      }
      leaving_document(*id);
      detach(*id);
      auto& c = parent->children;
      // Looked up after detach, which may have shifted this same list. Moving 1 before 3 in [1, 2,
      // 3] first leaves [2, 3]; 3 is then at index 1, and the insert gives [2, 1, 3]. Without a
      // position the node is appended.
      auto at = before ? std::find(c.begin(), c.end(), *before) : c.end();
      c.insert(at, *id);
      node->parent = *parent_id;
      node->has_parent = true;
    } else if (kind == "rm") {
      if (*id == 0) {
        error("rm of the mount root");
        continue;
      }
      // The order matters: the focus check needs the links, and detach needs the node still in the
      // map.
      leaving_document(*id);
      detach(*id);
      forget(*id);
    } else if (kind == "attr") {
      auto name = str_at(2);
      auto value = str_at(3);
      if (!name || !value || node->is_text) {
        error("bad attr " + op.dump());
        continue;
      }
      bool set = false;
      // An existing attribute is changed in place, so the order in the written markup stays
      // stable.
      for (auto& [k, v] : node->attrs) {
        if (k == *name) {
          v = *value;
          set = true;
        }
      }
      if (!set) node->attrs.emplace_back(*name, *value);
    } else if (kind == "unattr") {
      auto name = str_at(2);
      if (!name || node->is_text) {
        error("bad unattr " + op.dump());
        continue;
      }
      auto& a = node->attrs;
      a.erase(std::remove_if(a.begin(), a.end(), [&](const auto& p) { return p.first == *name; }), a.end());
    } else if (kind == "prop") {
      auto name = str_at(2);
      if (!name || node->is_text || op.size() < 4) {
        error("bad prop " + op.dump());
        continue;
      }
      set_prop(*node, *name, op[3]);
    } else if (kind == "text") {
      auto s = str_at(2);
      if (!s || !node->is_text) {
        error("bad text " + op.dump());
        continue;
      }
      node->data = *s;
    } else if (kind == "html") {
      auto s = str_at(2);
      if (!s || node->is_text) {
        error("bad html " + op.dump());
        continue;
      }
      // A copy of the list, walked while the children are still linked, so that focus inside them
      // can be cleared before they are erased.
      std::vector<uint64_t> children = node->children;
      for (uint64_t c : children) {
        leaving_document(c);
        forget(c);
      }
      node = get(*id);
      node->children.clear();
      node->data = *s;
      // From here on text and markup are read from data instead of from child nodes.
      node->raw = true;
    } else {
      error("unknown op " + op.dump());
    }
  }
}

std::string TestDom::control_value(uint64_t id) const {
  const DomNode* n = get(id);
  if (!n) return {};
  if (n->tag != "select") return n->value;
  // A single select shows its selected option, or else its first one.
  std::optional<std::string> first;
  std::optional<std::string> chosen;
  std::function<void(uint64_t)> walk = [&](uint64_t c) {
    const DomNode* o = get(c);
    // Once a selected option is found, the rest of the walk does nothing.
    if (!o || chosen) return;
    if (o->tag == "option") {
      std::string v = attr(c, "value").value_or(text_content(c));
      if (!first) first = v;
      if (o->selected) chosen = v;
    }
    for (uint64_t k : o->children) walk(k);
  };
  for (uint64_t c : n->children) walk(c);
  return chosen.value_or(first.value_or(""));
}

std::string TestDom::text_content(uint64_t id) const {
  const DomNode* n = get(id);
  if (!n) return {};
  if (n->is_text) return n->data;
  if (n->raw) return strip_markup(n->data);
  std::string out;
  for (uint64_t c : n->children) out += text_content(c);
  return out;
}

std::string TestDom::inner_html(uint64_t id) const {
  const DomNode* n = get(id);
  if (!n || n->is_text) return {};
  if (n->raw) return n->data;
  std::string out;
  // Text in these two elements is written unescaped, as HTML does not decode entities there.
  bool raw_text = n->tag == "style" || n->tag == "script";
  for (uint64_t c : n->children) {
    const DomNode* child = get(c);
    if (child && child->is_text && raw_text) {
      out += child->data;
    } else {
      out += outer_html(c);
    }
  }
  return out;
}

std::string TestDom::outer_html(uint64_t id) const {
  const DomNode* n = get(id);
  if (!n) return {};
  if (n->is_text) return escape_html(n->data);
  std::string out = "<" + n->tag;
  // Attributes are written, properties are not: a typed value or a checked state does not show
  // here, while disabled does through its attribute.
  for (const auto& [k, v] : n->attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    out += escape_html(v);
    out += '"';
  }
  out += '>';
  if (is_void_element(n->tag)) return out;
  out += inner_html(id);
  out += "</" + n->tag + ">";
  return out;
}

// Returns matches in document order. The scope node itself is never a result, but it and its
// ancestors can satisfy the earlier steps: "ul li" searched from the ul still finds its li.
std::vector<uint64_t> TestDom::query(std::string_view selector, uint64_t scope) const {
  std::vector<Compound> steps = parse_selector(selector);
  std::vector<uint64_t> out;
  if (steps.empty()) return out;

  auto match_one = [&](const DomNode& n, const Compound& c) {
    if (n.is_text) return false;
    if (!c.tag.empty() && c.tag != n.tag) return false;
    if (!c.id.empty() && attr(n.id, "id") != c.id) return false;
    if (!c.classes.empty()) {
      auto cls = attr(n.id, "class");
      if (!cls) return false;
      for (const auto& k : c.classes) {
        if (!has_word(*cls, k)) return false;
      }
    }
    for (const auto& [name, value] : c.attrs) {
      auto v = attr(n.id, name);
      if (!v || (value && *v != *value)) return false;
    }
    return true;
  };
  // Matches from the last step back to the first, with n tested against step k and its ancestors
  // against the steps before.
  std::function<bool(const DomNode&, size_t)> match_from = [&](const DomNode& n, size_t k) -> bool {
    if (!match_one(n, steps[k])) return false;
    if (k == 0) return true;
    const DomNode* p = n.has_parent ? get(n.parent) : nullptr;
    if (steps[k].combinator == '>') return p && match_from(*p, k - 1);
    // Tries further ancestors when a nearer one fails. For "a > b c", a c whose nearest b is not a
    // child of an a can still match through an outer b that is.
    for (; p; p = p->has_parent ? get(p->parent) : nullptr) {
      if (match_from(*p, k - 1)) return true;
    }
    return false;
  };
  std::function<void(uint64_t)> walk = [&](uint64_t id) {
    const DomNode* n = get(id);
    if (!n) return;
    for (uint64_t c : n->children) {
      const DomNode* child = get(c);
      if (!child) continue;
      if (match_from(*child, steps.size() - 1)) out.push_back(c);
      walk(c);
    }
  };
  walk(scope);
  return out;
}

}  // namespace ui::detail
