// Owners: the lifetime tree of the reactive layer.
//
// Every component instance, effect run and root has an owner. An owner holds
// the effects, cleanups, context values and tasks created while it was
// current. Disposing an owner cancels its tasks first (they never resume),
// then disposes its effects and child owners, then runs its cleanups in
// reverse order of registration. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui {

namespace detail {

class EffectNode;
class RootCore;

class Owner {
 public:
  explicit Owner(Owner* parent);
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  // Cancels the tasks spawned into this owner; they never resume.
  void cancel_tasks();
  // Cancels tasks, disposes effects and children, runs cleanups. Idempotent.
  void dispose();
  bool disposed() const { return disposed_; }

  void add_cleanup(std::function<void()> fn);
  void add_effect(std::shared_ptr<EffectNode> effect);
  void add_child(std::shared_ptr<Owner> child);

  void set_context(std::type_index type, std::shared_ptr<void> value);
  // Looks the type up here and in every ancestor.
  const std::shared_ptr<void>* find_context(std::type_index type) const;

  // The type-erased task scope (an rt::Scope), created on first spawn.
  std::shared_ptr<void>& task_scope() { return tasks_; }

  Owner* parent() const { return parent_; }
  // The root this owner renders into (null for owners outside any root).
  RootCore* root() const { return root_; }
  void set_root(RootCore* root) { root_ = root; }

 private:
  Owner* parent_;
  RootCore* root_;
  bool disposed_ = false;
  std::shared_ptr<void> tasks_;
  std::vector<std::shared_ptr<EffectNode>> effects_;
  std::vector<std::shared_ptr<Owner>> children_;
  std::vector<std::function<void()>> cleanups_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> contexts_;
};

// The owner that new effects, cleanups, contexts and tasks attach to.
Owner* current_owner();

// Makes `owner` current for the lifetime of this object.
class OwnerScope {
 public:
  explicit OwnerScope(Owner* owner);
  ~OwnerScope();
  OwnerScope(const OwnerScope&) = delete;
  OwnerScope& operator=(const OwnerScope&) = delete;

 private:
  Owner* previous_;
};

}  // namespace detail

// Registers `fn` to run when the current owner is disposed: at unmount for a
// component, before the next run or at unmount for an effect.
void on_cleanup(std::function<void()> fn);

// Makes `value` visible to the current component and its descendants by type.
// Providing the same type again replaces the value.
template <class T>
void provide_context(T value) {
  detail::Owner* owner = detail::current_owner();
  if (!owner) return;
  owner->set_context(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
}

// The nearest value of type T provided by this component or an ancestor.
template <class T>
std::optional<T> use_context() {
  detail::Owner* owner = detail::current_owner();
  if (!owner) return std::nullopt;
  const std::shared_ptr<void>* found = owner->find_context(std::type_index(typeid(T)));
  if (!found) return std::nullopt;
  return *static_cast<const T*>(found->get());
}

}  // namespace ui
