/*
 * Runs a component's life from construction through renders to disposal. While run_render() runs,
 * the instance is the runtime's current one, and next_hook() hands out its state slots in call
 * order. Between renders, the render node reports changes back to the instance and its root.
 */
#include "platform/ui/component.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ui/internal/instance.h"
#include "platform/ui/internal/root_core.h"
#include "platform/ui/internal/runtime.h"

namespace ui::detail {

void RenderNode::on_stale() {
  // A disposed instance, or one without a root, is not marked.
  if (instance_ && instance_->mounted && instance_->root) instance_->root->mark_dirty(instance_);
}

void RenderNode::recompute() {
  if (instance_) instance_->render_requested = true;
}

ComponentInstance::ComponentInstance(std::shared_ptr<ComponentDesc> s, ComponentInstance* parent_instance,
                                     Owner* parent_owner, RootCore* root_core, uint64_t dom_parent_id)
    : desc(std::move(s)),
      owner(std::make_shared<Owner>(parent_owner)),
      render_node(std::make_shared<RenderNode>(this)),
      parent(parent_instance),
      depth(parent_instance ? parent_instance->depth + 1 : 0),
      root(root_core),
      dom_parent(dom_parent_id) {
  owner->set_root(root_core);
}

ComponentInstance::~ComponentInstance() { dispose(); }

Element ComponentInstance::run_render() {
  Runtime& rt = runtime();
  render_node->clear_sources();
  render_node->state = NodeState::Clean;
  // Starts the slots over, so the n-th hook call finds the state it had last time.
  hook_index = 0;
  // Puts the outer instance back even if render() throws, which also lets renders nest.
  struct Restore {
    Runtime& rt;
    ComponentInstance* previous;
    ~Restore() { rt.rendering = previous; }
  } restore{rt, rt.rendering};
  rt.rendering = this;
  if (root) root->count_render(desc->type());
  OwnerScope owner_scope(owner.get());
  ObserverScope observer_scope(render_node.get());
  return desc->render();
}

void ComponentInstance::dispose() {
  if (!mounted) return;
  // Cleared first, so a repeated call, such as the destructor's, returns at once.
  mounted = false;
  owner->dispose();
  render_node->clear_sources();
  render_node->detach();
  hooks.clear();
}

std::any* next_hook() {
  ComponentInstance* instance = runtime().rendering;
  if (!instance) return nullptr;
  // A new slot is added only when a render goes past the slots it already has.
  if (instance->hook_index == instance->hooks.size()) instance->hooks.emplace_back();
  return &instance->hooks[instance->hook_index++];
}

void hook_order_broken(const char* hook) {
  std::fprintf(stderr,
               "ui: %s found another hook's state; hooks must be called in the same order on every render\n",
               hook);
  std::abort();
}

}  // namespace ui::detail
