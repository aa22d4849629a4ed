#include "platform/ui/spawn.h"

#include <cstdio>
#include <memory>

#include "platform/rt/scope.h"
#include "platform/ui/owner.h"

namespace ui {

void spawn(rt::Task<void> task, std::source_location where) {
  detail::Owner* owner = detail::current_owner();
  if (!owner) {
    // Not in a component: the task belongs to the thread for its whole life.
    // Deliberately never destroyed, so no static teardown races the loop.
    thread_local rt::Scope* process_scope = new rt::Scope();
    process_scope->spawn(std::move(task), where);
    return;
  }
  if (owner->disposed()) return;
  std::shared_ptr<void>& slot = owner->task_scope();
  if (!slot) slot = std::make_shared<rt::Scope>();
  static_cast<rt::Scope*>(slot.get())->spawn(std::move(task), where);
}

}  // namespace ui
