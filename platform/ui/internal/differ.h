// Turns "old tree → new tree" into patch ops, moving ids and component
// instances from the old tree into the new one so nodes are patched in place.
// UI thread only; one Differ per patch.
//
// Placement works per DOM parent: lists (and fragments and components inside
// them) are first matched and patched, which only creates detached nodes and
// removes dropped ones; then the parent element's flattened child sequence is
// compared with the old one and only nodes off the longest increasing run of
// old positions are moved.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/element.h"
#include "platform/ui/internal/patch_writer.h"

namespace ui::detail {

class ComponentInstance;
class RootCore;

class Differ {
 public:
  Differ(RootCore& root, PatchWriter& out) : root_(root), out_(out) {}

  // Builds the DOM for a new subtree. Its top-level nodes stay detached.
  void create(Element& node, ComponentInstance* instance, uint64_t dom_parent);
  // Removes an old subtree: unmounts components inside it and, when `emit`,
  // sends rm for its top-level nodes.
  void remove(Element& node, bool emit);
  // Re-renders a component found dirty, placing its nodes in its parent.
  void rerender_self(ComponentInstance& instance);
  // Whether a component must render now (its inputs really changed).
  static bool needs_render(ComponentInstance& instance);
  // Serialises an existing tree again (after the page reloaded).
  void emit_existing(const Element& node);
  // Appends the top-level DOM nodes of `node` under `parent`.
  void append_to(uint64_t parent, const Element& node);

  static void flatten(const Element& node, std::vector<uint64_t>& out);

 private:
  void patch(Element& old, Element& now, ComponentInstance* instance, uint64_t dom_parent);
  void diff_list(std::vector<Element>& old, std::vector<Element>& now, ComponentInstance* instance,
                 uint64_t dom_parent);
  void diff_children(Element& old, Element& now, ComponentInstance* instance);
  void diff_attrs(const Element& old, const Element& now);
  void diff_props(const Element& old, const Element& now);
  void bind_handlers(Element& now, ComponentInstance* instance);
  void rerender(ComponentInstance& instance);
  void place(uint64_t parent, const std::vector<uint64_t>& old_seq, const std::vector<uint64_t>& new_seq,
             uint64_t anchor);
  uint64_t anchor_after(const ComponentInstance& instance) const;
  void forget(Element& node);

  RootCore& root_;
  PatchWriter& out_;
};

}  // namespace ui::detail
