// Scope: the owner of spawned tasks, and the panic hook for exceptions that
// escape them.
//
// Every task that outlives a single expression belongs to a scope (a component,
// a window, the process). Destroying the scope, or cancel(), destroys each of
// its tasks at its current suspension point: nothing after that point runs,
// locals are destroyed, pending timers/jobs/channel waits become no-ops. A task
// that cancels its own scope while it runs is destroyed as soon as it next
// suspends or returns.
//
// Threads: everything here runs on the UI thread (debug builds assert it),
// except set_panic_hook which may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>

#include "platform/rt/task.h"

namespace rt {

struct PanicInfo {
  std::string where;    // "file:line:col" of the spawn call, or the job kind
  std::string message;  // what() of the exception, or "unknown exception"
};

// Installs the receiver of escaped exceptions (the shell's crash log); an empty
// function restores the default, which prints one line to stderr. The hook is
// called on the UI thread and must not throw.
void set_panic_hook(std::function<void(const PanicInfo&)> hook);

// Reports a panic through the hook. UI thread.
void report_panic(const PanicInfo& info);

class Scope {
 public:
  Scope() noexcept;  // allocates nothing until the first spawn
  ~Scope();
  Scope(Scope&& other) noexcept;
  Scope& operator=(Scope&& other) noexcept;  // cancels this scope's tasks first
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  // Takes ownership of the task and starts it on the next loop turn (never
  // inside this call). An exception escaping it ends only that task and goes
  // to the panic hook with `where` = the spawn call. Spawning into a scope
  // that is being destroyed, or with no loop running, drops the task.
  void spawn(Task<void> task, std::source_location where = std::source_location::current());

  // Cancels every task spawned so far; the scope stays usable.
  void cancel();

  // Number of spawned tasks that have not finished or been cancelled.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  std::unique_ptr<detail::ScopeCore> core_;
};

}  // namespace rt
