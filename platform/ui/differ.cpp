/*
 * Turns rendered element trees into DOM commands written to out_. A first render goes through
 * create, which gives nodes their ids; a later one goes through patch, which hands ids and
 * component instances from the old tree to the new and emits only differences, while remove
 * retires what has no match. Positions are a separate second step: flatten lists the DOM ids
 * before and after the diff, and place emits the inserts that turn one order into the other.
 * Handlers and values reported by the page live in root_ under node ids, so those entries must
 * follow the nodes as they come and go.
 */
#include "platform/ui/internal/differ.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/ui/internal/instance.h"
#include "platform/ui/internal/root_core.h"

namespace ui::detail {

namespace {

// Decides whether one node can be patched into the other. Tags are compared by address, which
// works because equal tags built on one thread share a single string.
bool same_type(const Element& a, const Element& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case NodeKind::Element:
      return &a.tag() == &b.tag();  // interned
    case NodeKind::Component:
      return a.desc()->type() == b.desc()->type();
    case NodeKind::Text:
    case NodeKind::Fragment:
    case NodeKind::Empty:
      return true;
  }
  return false;
}

// A keyed entry never matches an unkeyed one, and two keyed entries need equal keys as well as the
// same type: an li with key "a" does not match an li with key "b", so their state is not mixed up.
bool matches(const Element& a, const Element& b) {
  if (a.has_key() != b.has_key()) return false;
  if (a.has_key() && a.key_value() != b.key_value()) return false;
  return same_type(a, b);
}

// A node that is one DOM node (or none), so patching it never changes the
// positions of its siblings.
bool is_single_node(const Element& e) {
  return e.kind() == NodeKind::Element || e.kind() == NodeKind::Text || e.kind() == NodeKind::Empty;
}

// Finds the leftmost DOM node a tree puts into its parent, looking through fragments and component
// output. 0 means the tree contributes no DOM node, so the caller has to look further right.
uint64_t first_dom(const Element& e) {
  switch (e.kind()) {
    case NodeKind::Element:
    case NodeKind::Text:
      return e.node_id();
    case NodeKind::Fragment:
      for (const Element& c : e.children()) {
        if (uint64_t id = first_dom(c)) return id;
      }
      return 0;
    case NodeKind::Component:
      return e.instance() ? first_dom(e.instance()->rendered) : 0;
    case NodeKind::Empty:
      return 0;
  }
  return 0;
}

// Indices into `seq` of a longest strictly increasing subsequence of its
// non-negative values.
std::vector<size_t> longest_increasing(const std::vector<long>& seq) {
  // tails[n] is the index of the smallest value that can end an increasing run of length n + 1,
  // and prev links each index to the one before it in its run. For {2, -1, 0, 1}, index 0 enters
  // tails, index 2 replaces it because 0 is smaller, and index 3 extends it, giving {2, 3}.
  std::vector<size_t> tails;
  std::vector<long> prev(seq.size(), -1);
  for (size_t i = 0; i < seq.size(); ++i) {
    if (seq[i] < 0) continue;
    auto it = std::lower_bound(tails.begin(), tails.end(), seq[i],
                               [&](size_t idx, long value) { return seq[idx] < value; });
    if (it != tails.begin()) prev[i] = static_cast<long>(*(it - 1));
    if (it == tails.end()) {
      tails.push_back(i);
    } else {
      *it = i;
    }
  }
  std::vector<size_t> out(tails.size());
  long k = tails.empty() ? -1 : static_cast<long>(tails.back());
  // The result is filled from the back by following prev. k becomes -1 only after the first
  // element of the run, when the loop is over, so it is never used as an index.
  for (size_t n = tails.size(); n-- > 0;) {
    out[n] = static_cast<size_t>(k);
    k = prev[static_cast<size_t>(k)];
  }
  return out;
}

// The chain of (container, index) from `tree` down to the component node of
// `target`, without entering other components.
bool find_path(const Element& tree, const ComponentInstance* target,
               std::vector<std::pair<const Element*, size_t>>& path) {
  if (tree.has_raw_html()) return false;
  const auto& children = tree.children();
  for (size_t i = 0; i < children.size(); ++i) {
    const Element& child = children[i];
    if (child.kind() == NodeKind::Component) {
      if (child.instance() == target) {
        // The last entry names the slot that holds the target itself; the ones before it lead
        // there from the top. Recording slots rather than nodes lets anchor_after look at the
        // siblings to the right on every level.
        path.emplace_back(&tree, i);
        return true;
      }
      continue;
    }
    if (child.kind() == NodeKind::Element || child.kind() == NodeKind::Fragment) {
      path.emplace_back(&tree, i);
      if (find_path(child, target, path)) return true;
      // Nothing was found below this child, so its step is undone before the next sibling is
      // tried.
      path.pop_back();
    }
  }
  return false;
}

// Properties cannot be taken away like attributes, so one that a render no longer sets goes back
// to a neutral value. The result is JSON text, hence the quotes inside the string for "value".
std::string_view default_prop(std::string_view name) { return name == "value" ? "\"\"" : "false"; }

}  // namespace

// Lists the ids that sit directly in the surrounding DOM parent, in document order. It stops at
// elements, whose children belong to another parent: a fragment of text 5 and a component that
// renders div 6 gives {5, 6}, whatever the div contains.
void Differ::flatten(const Element& node, std::vector<uint64_t>& out) {
  switch (node.kind()) {
    case NodeKind::Element:
    case NodeKind::Text:
      out.push_back(node.id_);
      return;
    case NodeKind::Fragment:
      for (const Element& c : node.children_) flatten(c, out);
      return;
    case NodeKind::Component:
      if (node.instance()) flatten(node.instance()->rendered, out);
      return;
    case NodeKind::Empty:
      return;
  }
}

// Inserts the node's top-level DOM nodes at the end of `parent`; the 0 stands for "before
// nothing". The nodes must have been created already.
void Differ::append_to(uint64_t parent, const Element& node) {
  switch (node.kind()) {
    case NodeKind::Element:
    case NodeKind::Text:
      out_.ins(parent, node.id_, 0);
      return;
    case NodeKind::Fragment:
      for (const Element& c : node.children_) append_to(parent, c);
      return;
    case NodeKind::Component:
      if (node.instance()) append_to(parent, node.instance()->rendered);
      return;
    case NodeKind::Empty:
      return;
  }
}

// Files the handlers under the node's id, replacing those of the previous render. The owner is
// held weakly, so handlers do not keep their component alive; nodes outside any component get the
// root's owner.
void Differ::bind_handlers(Element& now, ComponentInstance* instance) {
  const auto& handlers = now.handlers_ref();
  if (!handlers) return;
  handlers->owner = instance ? instance->owner : root_.owner_ptr();
  root_.handlers[now.id_] = handlers;
}

// Assigns ids and emits the commands that build the subtree, but does not insert its top-level
// nodes; the caller does that with append_to or place. `dom_parent` is only passed down for
// component instances to remember.
void Differ::create(Element& node, ComponentInstance* instance, uint64_t dom_parent) {
  switch (node.kind_) {
    case NodeKind::Element: {
      node.id_ = root_.allocate_id();
      out_.el(node.id_, *node.tag_);
      for (const auto& [name, value] : node.attrs_) out_.attr(node.id_, name, value);
      if (node.raw_html_) {
        out_.html(node.id_, node.text_);
      } else {
        for (Element& c : node.children_) create(c, instance, node.id_);
        for (const Element& c : node.children_) append_to(node.id_, c);
      }
      // After the children, so a select's value finds its options.
      for (const auto& [name, json] : node.props()) out_.prop(node.id_, name, json);
      bind_handlers(node, instance);
      return;
    }
    case NodeKind::Text:
      node.id_ = root_.allocate_id();
      out_.tx(node.id_, node.text_);
      return;
    case NodeKind::Fragment:
      for (Element& c : node.children_) create(c, instance, dom_parent);
      return;
    case NodeKind::Component: {
      Owner* parent_owner = instance ? instance->owner.get() : root_.owner();
      auto& extra = node.extra();
      // The instance keeps dom_parent because a later render of this component alone starts at
      // rerender_self, with no enclosing element at hand.
      extra.instance = std::make_shared<ComponentInstance>(extra.desc, instance, parent_owner, &root_, dom_parent);
      ComponentInstance& child = *extra.instance;
      child.rendered = child.run_render();
      // The tree is created in place inside the instance, so the ids land in the copy that the
      // next diff will use as its old side.
      create(child.rendered, &child, dom_parent);
      return;
    }
    case NodeKind::Empty:
      return;
  }
}

// Drops the bookkeeping of a subtree whose DOM nodes disappear along with an ancestor, so it emits
// nothing. Components inside still go through remove, since their tasks and cleanups must end too.
void Differ::forget(Element& node) {
  switch (node.kind_) {
    case NodeKind::Element:
      if (node.handlers_ref()) root_.handlers.erase(node.id_);
      if (!root_.dom_state.empty()) root_.dom_state.erase(node.id_);
      for (Element& c : node.children_) forget(c);
      return;
    case NodeKind::Text:
    case NodeKind::Empty:
      return;
    case NodeKind::Fragment:
      for (Element& c : node.children_) forget(c);
      return;
    case NodeKind::Component:
      remove(node, false);
      return;
  }
}

// Retires a subtree. With `emit`, each top-level DOM node gets one rm, which takes its descendants
// along; without it, the caller has already taken care of the DOM and only handlers, reported
// state and instances are released.
void Differ::remove(Element& node, bool emit) {
  switch (node.kind_) {
    case NodeKind::Element:
      if (emit) out_.rm(node.id_);
      forget(node);
      return;
    case NodeKind::Text:
      if (emit) out_.rm(node.id_);
      return;
    case NodeKind::Fragment:
      for (Element& c : node.children_) remove(c, emit);
      return;
    case NodeKind::Component: {
      if (!node.instance()) return;
      // Moving the pointer out marks the node as unmounted, so a second remove would return above,
      // and the local copy keeps the instance alive until dispose has finished.
      std::shared_ptr<ComponentInstance> instance = std::move(node.extra_->instance);
      // Tasks first (they never resume), then the subtree, then this
      // component's effects and cleanups.
      instance->owner->cancel_tasks();
      remove(instance->rendered, emit);
      instance->dispose();
      return;
    }
    case NodeKind::Empty:
      return;
  }
}

// Needs now.id_ to be set. Names are unique within a list, and a mere change of order emits
// nothing. Old {class=a, id=x} against new {class=b, title=t} sends class on the fast path, stops
// at i = 1, then sets title and removes id.
void Differ::diff_attrs(const Element& old, const Element& now) {
  const auto& oa = old.attrs_;
  const auto& na = now.attrs_;
  uint64_t id = now.id_;
  size_t i = 0;
  // Fast path: the same names in the same order.
  if (oa.size() == na.size()) {
    for (; i < na.size() && oa[i].first == na[i].first; ++i) {
      if (oa[i].second != na[i].second) out_.attr(id, na[i].first, na[i].second);
    }
    if (i == na.size()) return;
  }
  // Entries before i have the same names in both lists and are done, so searching from i on is
  // enough. When the sizes differ, i is still 0 and the whole lists are compared.
  for (size_t k = i; k < na.size(); ++k) {
    auto it = std::find_if(oa.begin() + static_cast<long>(std::min(i, oa.size())), oa.end(),
                           [&](const Element::Attr& a) { return a.first == na[k].first; });
    if (it == oa.end() || it->second != na[k].second) out_.attr(id, na[k].first, na[k].second);
  }
  for (size_t k = i; k < oa.size(); ++k) {
    auto it = std::find_if(na.begin() + static_cast<long>(i), na.end(),
                           [&](const Element::Attr& a) { return a.first == oa[k].first; });
    if (it == na.end()) out_.unattr(id, oa[k].first);
  }
}

// Sends the properties whose JSON text differs from what the page is believed to hold, and resets
// those the new render left out.
void Differ::diff_props(const Element& old, const Element& now) {
  uint64_t id = now.id_;
  DomState* reported = nullptr;
  if (!root_.dom_state.empty()) {
    auto it = root_.dom_state.find(id);
    if (it != root_.dom_state.end()) reported = &it->second;
  }
  for (const auto& [name, json] : now.props()) {
    const std::string* before = nullptr;
    // What the page reported wins over what we last sent: the user may have
    // typed since.
    if (reported && name == "value" && reported->value) {
      before = &*reported->value;
    } else if (reported && name == "checked" && reported->checked) {
      before = &*reported->checked;
    } else {
      for (const auto& [n, v] : old.props()) {
        if (n == name) {
          before = &v;
          break;
        }
      }
    }
    // If "a" was sent, the user typed "ab" and the render says "a" again, `before` is the reported
    // "ab", so "a" is sent once more. Comparing the two renders alone would leave the typed text
    // standing.
    if (!before || *before != json) out_.prop(id, name, json);
  }
  for (const auto& [name, json] : old.props()) {
    bool kept = std::any_of(now.props().begin(), now.props().end(), [&](const auto& p) { return p.first == name; });
    if (!kept) out_.prop(id, name, default_prop(name));
  }
  // A report counts for one diff. A property set by this render now agrees with the page, so the
  // next diff can compare against this tree until a new report arrives.
  if (reported) root_.dom_state.erase(id);
}

void Differ::diff_children(Element& old, Element& now, ComponentInstance* instance) {
  auto& oc = old.children_;
  auto& nc = now.children_;
  // When every pair matches and each node is at most one DOM node, no position can change, and
  // patching pair by pair avoids flatten and place. A fragment or component among the new children
  // rules this out, because its number of DOM nodes may change.
  bool simple = oc.size() == nc.size();
  for (size_t i = 0; simple && i < nc.size(); ++i) {
    simple = is_single_node(nc[i]) && matches(oc[i], nc[i]);
  }
  if (simple) {
    for (size_t i = 0; i < nc.size(); ++i) patch(oc[i], nc[i], instance, now.id_);
    return;
  }
  // The old order has to be taken before diff_list runs: patch moves component instances out of
  // the old tree, and flatten would then find nothing below those nodes.
  std::vector<uint64_t> old_seq;
  for (const Element& c : oc) flatten(c, old_seq);
  diff_list(oc, nc, instance, now.id_);
  std::vector<uint64_t> new_seq;
  new_seq.reserve(old_seq.size() + 1);
  for (const Element& c : nc) flatten(c, new_seq);
  place(now.id_, old_seq, new_seq, 0);
}

// Both nodes must be of the same type. The new node takes over the id or instance, so the old tree
// is used up afterwards and must not be diffed again.
void Differ::patch(Element& old, Element& now, ComponentInstance* instance, uint64_t dom_parent) {
  switch (now.kind_) {
    case NodeKind::Element: {
      now.id_ = old.id_;
      diff_attrs(old, now);
      if (now.raw_html_) {
        if (!old.raw_html_) {
          // The html command replaces the content in one go, so the old children are released
          // without an rm for each.
          for (Element& c : old.children_) remove(c, false);
          out_.html(now.id_, now.text_);
        } else if (old.text_ != now.text_) {
          out_.html(now.id_, now.text_);
        }
      } else if (old.raw_html_) {
        // The raw markup has no node ids and cannot be removed piece by piece; it is cleared
        // first, or it would remain in front of the new children.
        out_.html(now.id_, "");
        for (Element& c : now.children_) create(c, instance, now.id_);
        for (const Element& c : now.children_) append_to(now.id_, c);
      } else {
        diff_children(old, now, instance);
      }
      diff_props(old, now);
      if (now.handlers_ref()) {
        bind_handlers(now, instance);
      } else if (old.handlers_ref()) {
        // Without this, the id would keep the handlers of the previous render, and events could
        // still reach them.
        root_.handlers.erase(now.id_);
      }
      return;
    }
    case NodeKind::Text:
      now.id_ = old.id_;
      if (old.text_ != now.text_) out_.text(now.id_, now.text_);
      return;
    case NodeKind::Fragment:
      // Nothing is placed here. The fragment's nodes are part of the sequence that the enclosing
      // diff_children or rerender_self flattens, and that caller orders them.
      diff_list(old.children_, now.children_, instance, dom_parent);
      return;
    case NodeKind::Component: {
      // The instance moves to the new node, so the component keeps its state and its rendered tree
      // even if it is not rendered again.
      now.extra_->instance = std::move(old.extra_->instance);
      ComponentInstance& child = *now.extra_->instance;
      // The comparison has to come before the new description is stored, as it would otherwise
      // compare the description with itself.
      bool changed = !child.desc->same_props(*now.extra_->desc);
      child.desc = now.extra_->desc;
      if (changed || needs_render(child)) rerender(child);
      return;
    }
    case NodeKind::Empty:
      return;
  }
}

// Pairs old entries with new ones, then patches, creates or removes them, leaving the order of the
// DOM nodes to the caller. With keys a, b, c becoming b, c, d, the first walk skips a, patches b
// and c, and leaves just a and d for the key map.
void Differ::diff_list(std::vector<Element>& old, std::vector<Element>& now, ComponentInstance* instance,
                       uint64_t dom_parent) {
  size_t i = 0;
  size_t j = 0;
  size_t old_end = old.size();
  size_t new_end = now.size();
  // Old and new entries passed over on the way; they are matched below.
  std::vector<size_t> old_skipped;
  std::vector<size_t> new_skipped;
  // Walk the common prefix, stepping over one keyed entry that went (the
  // oldest log line) or came, so the usual edits need no key map.
  while (i < old_end && j < new_end) {
    if (matches(old[i], now[j])) {
      patch(old[i++], now[j], instance, dom_parent);
      ++j;
    } else if (old[i].has_key_ && i + 1 < old_end && matches(old[i + 1], now[j])) {
      old_skipped.push_back(i++);
    } else if (now[j].has_key_ && j + 1 < new_end && matches(old[i], now[j + 1])) {
      new_skipped.push_back(j++);
    } else {
      break;
    }
  }
  // Trims the common tail. The bounds keep it from taking entries the first walk has already
  // consumed.
  while (old_end > i && new_end > j && matches(old[old_end - 1], now[new_end - 1])) {
    patch(old[old_end - 1], now[new_end - 1], instance, dom_parent);
    --old_end;
    --new_end;
  }
  for (size_t k = i; k < old_end; ++k) old_skipped.push_back(k);
  for (size_t k = j; k < new_end; ++k) new_skipped.push_back(k);
  if (old_skipped.empty()) {
    for (size_t k : new_skipped) create(now[k], instance, dom_parent);
    return;
  }
  if (new_skipped.empty()) {
    for (size_t k : old_skipped) remove(old[k], true);
    return;
  }

  // The views point into the keys of `old`, which stay in place while the map is in use.
  std::unordered_map<std::string_view, size_t> by_key;
  std::vector<size_t> unkeyed;
  for (size_t k : old_skipped) {
    if (old[k].has_key_) {
      // With duplicate keys, emplace keeps the first old entry. Later old duplicates stay unused
      // and are removed, and a second new entry with that key finds it used and is created afresh.
      by_key.emplace(old[k].key_, k);
    } else {
      unkeyed.push_back(k);
    }
  }
  std::vector<char> used(old.size(), 0);
  size_t next_unkeyed = 0;
  for (size_t k : new_skipped) {
    Element& n = now[k];
    long found = -1;
    if (n.has_key_) {
      auto it = by_key.find(n.key_);
      if (it != by_key.end() && !used[it->second] && same_type(old[it->second], n)) {
        found = static_cast<long>(it->second);
      }
    } else if (next_unkeyed < unkeyed.size()) {
      // Unkeyed entries pair up in order, and an old one is consumed even if the types differ. Old
      // p against new div creates the div, and the p is removed at the end instead of being
      // offered to a later entry.
      size_t o = unkeyed[next_unkeyed++];
      if (same_type(old[o], n)) found = static_cast<long>(o);
    }
    if (found >= 0) {
      used[static_cast<size_t>(found)] = 1;
      patch(old[static_cast<size_t>(found)], n, instance, dom_parent);
    } else {
      create(n, instance, dom_parent);
    }
  }
  for (size_t k : old_skipped) {
    if (!used[k]) remove(old[k], true);
  }
}

// Both sequences hold ids directly inside `parent`, and every new node must have been created.
// `anchor` is the node that follows the last one, or 0 for the end. For {1, 2, 3} becoming {3, 1,
// 2}, nodes 1 and 2 stay and the single command inserts 3 before 1.
void Differ::place(uint64_t parent, const std::vector<uint64_t>& old_seq, const std::vector<uint64_t>& new_seq,
                   uint64_t anchor) {
  // Nodes marked here keep their place (they form a run in the same order in
  // both sequences); every other node is inserted before its successor,
  // right to left.
  size_t n = new_seq.size();
  std::vector<char> stays(n, 0);
  size_t i = 0;
  size_t j = 0;
  size_t old_end = old_seq.size();
  size_t new_end = n;
  while (i < old_end && j < new_end) {
    if (old_seq[i] == new_seq[j]) {
      stays[j] = 1;
      ++i;
      ++j;
    } else if (i + 1 < old_end && old_seq[i + 1] == new_seq[j]) {
      ++i;
    } else if (j + 1 < new_end && old_seq[i] == new_seq[j + 1]) {
      ++j;
    } else {
      break;
    }
  }
  while (old_end > i && new_end > j && old_seq[old_end - 1] == new_seq[new_end - 1]) {
    stays[new_end - 1] = 1;
    --old_end;
    --new_end;
  }
  if (j < new_end && i < old_end) {
    std::unordered_map<uint64_t, long> where;
    where.reserve(old_end - i);
    for (size_t k = i; k < old_end; ++k) where.emplace(old_seq[k], static_cast<long>(k));
    // -1 marks nodes that were not in the old middle part, and longest_increasing ignores them, so
    // they are always inserted. Old {1, 2, 3, 4} and new {4, 3, 1, 2} give {3, 2, 0, 1}: nodes 1
    // and 2 stay, 3 goes before 1 and 4 before 3.
    std::vector<long> old_pos(new_end - j, -1);
    for (size_t k = j; k < new_end; ++k) {
      auto it = where.find(new_seq[k]);
      if (it != where.end()) old_pos[k - j] = it->second;
    }
    for (size_t k : longest_increasing(old_pos)) stays[j + k] = 1;
  }
  uint64_t before = anchor;
  // Going right to left means the successor is already in its final place when it serves as the
  // reference for an insert.
  for (size_t k = n; k-- > 0;) {
    if (!stays[k]) out_.ins(parent, new_seq[k], before);
    before = new_seq[k];
  }
}

// A state other than Clean only says that a render may be due. The flag is cleared first, so after
// the update it tells whether this very update asked for one.
bool Differ::needs_render(ComponentInstance& instance) {
  if (!instance.mounted || instance.render_node->state == NodeState::Clean) return false;
  instance.render_requested = false;
  update_if_necessary(*instance.render_node);
  return instance.render_requested;
}

// Renders again and diffs against the stored tree, which is replaced only at the end because patch
// and remove still read it. A root that no longer matches is removed and built anew. Top-level
// nodes are not positioned here; both callers do that.
void Differ::rerender(ComponentInstance& instance) {
  Element next = instance.run_render();
  if (matches(instance.rendered, next)) {
    patch(instance.rendered, next, &instance, instance.dom_parent);
  } else {
    remove(instance.rendered, true);
    create(next, &instance, instance.dom_parent);
  }
  instance.rendered = std::move(next);
}

// Entry for a component that renders on its own, outside a patch of its parent. Its output may
// have grown, shrunk or been replaced, so it places its own nodes among siblings that belong to
// others.
void Differ::rerender_self(ComponentInstance& instance) {
  std::vector<uint64_t> old_seq;
  flatten(instance.rendered, old_seq);
  rerender(instance);
  std::vector<uint64_t> new_seq;
  flatten(instance.rendered, new_seq);
  place(instance.dom_parent, old_seq, new_seq, anchor_after(instance));
}

// Finds the DOM node that follows the component's output, or 0 to append. If the parent renders
// div(fragment(C, nothing()), span 9), the path to C is div then fragment; the fragment has
// nothing to the right of C, so the search moves out to the div and returns 9.
uint64_t Differ::anchor_after(const ComponentInstance& instance) const {
  const ComponentInstance* parent = instance.parent;
  if (!parent) return 0;
  const Element& top = parent->rendered;
  // The parent's whole output is this component, so it has no siblings there and whatever follows
  // the parent follows it too.
  if (top.kind() == NodeKind::Component) return anchor_after(*parent);
  std::vector<std::pair<const Element*, size_t>> path;
  if (!find_path(top, &instance, path)) return 0;
  for (size_t level = path.size(); level-- > 0;) {
    const auto& [container, index] = path[level];
    const auto& siblings = container->children();
    for (size_t k = index + 1; k < siblings.size(); ++k) {
      if (uint64_t id = first_dom(siblings[k])) return id;
    }
    // The end of a DOM element: append.
    if (container->kind() == NodeKind::Element) return 0;
  }
  // The end of the parent's top-level fragment: whatever follows the parent.
  return anchor_after(*parent);
}

// Sends the commands for a tree that is already mounted, with the ids it has. It allocates
// nothing, runs no render and binds no handlers, and as with create the top-level nodes are left
// for the caller to insert.
void Differ::emit_existing(const Element& node) {
  switch (node.kind_) {
    case NodeKind::Element:
      out_.el(node.id_, *node.tag_);
      for (const auto& [name, value] : node.attrs_) out_.attr(node.id_, name, value);
      if (node.raw_html_) {
        out_.html(node.id_, node.text_);
      } else {
        for (const Element& c : node.children_) emit_existing(c);
        for (const Element& c : node.children_) append_to(node.id_, c);
      }
      for (const auto& [name, json] : node.props()) out_.prop(node.id_, name, json);
      return;
    case NodeKind::Text:
      out_.tx(node.id_, node.text_);
      return;
    case NodeKind::Fragment:
      for (const Element& c : node.children_) emit_existing(c);
      return;
    case NodeKind::Component:
      if (node.instance()) emit_existing(node.instance()->rendered);
      return;
    case NodeKind::Empty:
      return;
  }
}

}  // namespace ui::detail
