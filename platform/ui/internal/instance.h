// A mounted component: its description, owner, hook slots and last rendered tree.
// UI thread only; owned by the Element node of the parent's tree that placed it.
#pragma once

#include <any>
#include <deque>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/component.h"
#include "platform/ui/element.h"
#include "platform/ui/owner.h"
#include "platform/ui/reactive.h"

namespace ui::detail {

class ComponentInstance;

// The observer of a render: cells read while rendering make it stale, which
// marks the component dirty in its root.
class RenderNode final : public Node {
 public:
  explicit RenderNode(ComponentInstance* instance) : instance_(instance) {}
  ~RenderNode() override { clear_sources(); }
  void on_stale() override;
  void recompute() override;
  void detach() { instance_ = nullptr; }

 private:
  ComponentInstance* instance_;
};

class ComponentInstance : public std::enable_shared_from_this<ComponentInstance> {
 public:
  ComponentInstance(std::shared_ptr<ComponentDesc> desc, ComponentInstance* parent, Owner* parent_owner,
                    RootCore* root, uint64_t dom_parent);
  ~ComponentInstance();

  // Runs the component function with this instance's hooks, owner and
  // dependency tracking; returns the new tree (ids not yet assigned).
  Element run_render();
  // Cancels tasks, unmounts nothing below (the differ does that), disposes
  // effects and runs cleanups, drops hook state.
  void dispose();

  std::shared_ptr<ComponentDesc> desc;
  std::shared_ptr<Owner> owner;
  std::deque<std::any> hooks;  // stable addresses while a hook initialises
  size_t hook_index = 0;
  Element rendered;
  std::shared_ptr<RenderNode> render_node;
  ComponentInstance* parent;
  int depth;
  RootCore* root;
  uint64_t dom_parent;
  bool mounted = true;
  bool queued = false;            // in the root's dirty list
  bool render_requested = false;  // set when an input really changed
};

// The slot of the next hook while a component renders, or null outside renders.
std::any* next_hook();

// Stops the program: hooks were called in a different order than at the
// first render, a programming error that would silently mix up state.
[[noreturn]] void hook_order_broken(const char* hook);

}  // namespace ui::detail
