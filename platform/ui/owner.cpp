/*
 * Builds and tears down the ownership tree and runs effects inside it. An OwnerScope puts an owner
 * into the per-thread runtime, and create_effect and on_cleanup attach to whatever is there. A new
 * effect starts stale and is queued; the flush later calls its recompute, which swaps in a fresh
 * run owner and tracks what the body reads. Disposal goes down the same tree, and a disposed owner
 * stores no new effects, children or cleanups.
 */
#include "platform/ui/owner.h"

#include <algorithm>

#include "platform/ui/effect.h"
#include "platform/ui/internal/runtime.h"

namespace ui {
namespace detail {

Owner::Owner(Owner* parent) : parent_(parent), root_(parent ? parent->root() : nullptr) {}

Owner::~Owner() { dispose(); }

void Owner::cancel_tasks() {
  // Destroying the scope cancels its tasks; take it out first so a task's
  // destructor that touches this owner sees no scope.
  std::shared_ptr<void> tasks = std::move(tasks_);
  tasks.reset();
}

void Owner::dispose() {
  if (disposed_) return;
  // Set before any teardown, so a nested dispose returns at once and whatever is added meanwhile
  // is disposed or run on the spot.
  disposed_ = true;
  cancel_tasks();
  auto effects = std::move(effects_);
  for (auto& effect : effects) effect->dispose();
  auto children = std::move(children_);
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->dispose();
  children.clear();
  auto cleanups = std::move(cleanups_);
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
    if (*it) (*it)();
  }
  // Last, so cleanups can still look values up through this owner.
  contexts_.clear();
}

void Owner::add_cleanup(std::function<void()> fn) {
  if (disposed_) {
    // Too late to defer: the owner is gone, so clean up now.
    if (fn) fn();
    return;
  }
  cleanups_.push_back(std::move(fn));
}

void Owner::add_effect(std::shared_ptr<EffectNode> effect) {
  if (disposed_) {
    effect->dispose();
    return;
  }
  effects_.push_back(std::move(effect));
}

void Owner::add_child(std::shared_ptr<Owner> child) {
  if (disposed_) {
    child->dispose();
    return;
  }
  children_.push_back(std::move(child));
}

void Owner::set_context(std::type_index type, std::shared_ptr<void> value) {
  for (auto& [t, v] : contexts_) {
    if (t == type) {
      v = std::move(value);
      return;
    }
  }
  contexts_.emplace_back(type, std::move(value));
}

// The nearest owner wins. The pointer is into that owner's vector, so adding a context there can
// invalidate it.
const std::shared_ptr<void>* Owner::find_context(std::type_index type) const {
  for (const Owner* o = this; o; o = o->parent_) {
    for (const auto& [t, v] : o->contexts_) {
      if (t == type) return &v;
    }
  }
  return nullptr;
}

Owner* current_owner() { return runtime().owner; }

OwnerScope::OwnerScope(Owner* owner) : previous_(runtime().owner) { runtime().owner = owner; }

OwnerScope::~OwnerScope() { runtime().owner = previous_; }

// Effects ------------------------------------------------------------------

EffectNode::EffectNode(std::function<std::function<void()>()> body, Owner* owner)
    : body_(std::move(body)), owner_(owner), seq_(runtime().next_effect_seq++) {
  state = NodeState::Dirty;
}

EffectNode::~EffectNode() { clear_sources(); }

void EffectNode::on_stale() {
  if (disposed_) return;
  schedule_effect(std::static_pointer_cast<EffectNode>(shared_from_this()));
}

void EffectNode::recompute() {
  if (disposed_) return;
  // The last run's tasks and cleanups end before the body runs again.
  if (run_owner_) {
    auto previous = std::move(run_owner_);
    previous->dispose();
  }
  clear_sources();
  run_owner_ = std::make_shared<Owner>(owner_);
  std::function<void()> cleanup;
  {
    OwnerScope owner_scope(run_owner_.get());
    ObserverScope observer_scope(this);
    cleanup = body_();
  }
  // Registered after any on_cleanup call in the body, so reverse order runs it first.
  if (cleanup) run_owner_->add_cleanup(std::move(cleanup));
}

void EffectNode::dispose() {
  if (disposed_) return;
  disposed_ = true;
  clear_sources();
  if (run_owner_) {
    auto previous = std::move(run_owner_);
    previous->dispose();
  }
  body_ = nullptr;
}

// Without a current owner only the queue and the caller hold the effect, so it dies after its
// flush unless the returned pointer is kept.
std::shared_ptr<EffectNode> create_effect(std::function<std::function<void()>()> body) {
  Owner* owner = current_owner();
  auto effect = std::make_shared<EffectNode>(std::move(body), owner);
  if (owner) owner->add_effect(effect);
  schedule_effect(effect);
  return effect;
}

}  // namespace detail

void on_cleanup(std::function<void()> fn) {
  detail::Owner* owner = detail::current_owner();
  if (owner) owner->add_cleanup(std::move(fn));
}

}  // namespace ui
