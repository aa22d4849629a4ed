// Tasks owned by components.
//
// UI thread only. `spawn` hands a task to the current owner's scope: the
// component being rendered, the effect being run, or the component whose
// handler is running. The task starts on the next loop turn. When that owner
// goes (the component unmounts, the effect re-runs) the task is cancelled at
// its current suspension point: it never resumes, and a late result (of
// rt::blocking, a timer, a script reply) is dropped. Spawning into an owner
// that is already gone drops the task.
//
// Inside a running task there is no current owner: spawn further tasks
// before the first co_await, or await them directly.
//
// Spawn from effects or handlers, not from the render itself (a render runs
// again on every change and would start the task each time).
#pragma once

#include <source_location>
#include <type_traits>
#include <utility>

#include "platform/rt/task.h"

namespace ui {

void spawn(rt::Task<void> task, std::source_location where = std::source_location::current());

namespace detail {
// Keeps the callable (and its captures) alive in the coroutine frame for as
// long as the task it made runs.
template <class F>
rt::Task<void> hold_and_run(F fn) {
  co_await fn();
}
}  // namespace detail

// Spawns the task `fn()` returns; `fn`'s captures live as long as the task,
// so `spawn([cell] () -> rt::Task<void> { … })` is safe.
template <class F>
  requires(std::is_invocable_r_v<rt::Task<void>, F&> && !std::is_same_v<std::decay_t<F>, rt::Task<void>>)
void spawn(F fn, std::source_location where = std::source_location::current()) {
  spawn(detail::hold_and_run(std::move(fn)), where);
}

}  // namespace ui
