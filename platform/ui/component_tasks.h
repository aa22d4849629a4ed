// Tasks that an effect starts on behalf of its component.
//
// UI thread only. ui::spawn inside an effect hands the task to that effect
// run, so the effect's next run cancels it. A component whose effect starts
// long jobs that must survive later runs (a fetch per item, started as items
// appear) takes a ComponentTasks handle in its render and spawns through it:
// the tasks then belong to the component and end only when it unmounts.
#pragma once

#include <memory>
#include <source_location>
#include <utility>

#include "platform/rt/scope.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"

namespace ui {

class ComponentTasks {
 public:
  ComponentTasks() = default;
  explicit ComponentTasks(const std::shared_ptr<rt::Scope>& scope) : scope_(scope) {}

  // Spawns the task `fn()` returns, as ui::spawn does; dropped once the
  // component has unmounted.
  template <class F>
  void spawn(F fn, std::source_location where = std::source_location::current()) const {
    if (auto scope = scope_.lock()) scope->spawn(detail::hold_and_run(std::move(fn)), where);
  }

 private:
  std::weak_ptr<rt::Scope> scope_;
};

// A hook: the task scope of the component being rendered, created at its
// first render and destroyed (cancelling its tasks) when it unmounts.
inline ComponentTasks use_component_tasks() {
  return ComponentTasks(detail::use_hook<std::shared_ptr<rt::Scope>>(
      "use_component_tasks", [] { return std::make_shared<rt::Scope>(); }));
}

}  // namespace ui
