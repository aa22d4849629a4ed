#include "platform/rt/exit_work.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/rt/thread.h"

namespace rt {
namespace {

// Leaked on purpose: exit work may still be running while static objects
// are destroyed after main returns.
struct ExitState {
  std::mutex mutex;  // guards running
  std::condition_variable idle;
  int running = 0;
  // Apart from the count, so a hook called under it can start its work.
  std::mutex hooks_mutex;
  std::list<std::function<void()>> hooks;
};

ExitState& state() {
  static ExitState* s = new ExitState();
  return *s;
}

// Set on the threads start_exit_work runs.
thread_local bool running_exit_work = false;

}  // namespace

void start_exit_work(std::function<void()> fn, std::source_location where) {
  ExitState& s = state();
  {
    std::lock_guard lock(s.mutex);
    ++s.running;
  }
  std::thread([fn = std::move(fn), where, &s] {
    running_exit_work = true;
    run_guarded(fn, where);
    std::lock_guard lock(s.mutex);
    if (--s.running == 0) s.idle.notify_all();
  }).detach();
}

ExitHook::ExitHook(std::function<void()> fn) {
  if (running_exit_work) return;
  ExitState& s = state();
  std::lock_guard lock(s.hooks_mutex);
  entry_ = s.hooks.insert(s.hooks.end(), std::move(fn));
  registered_ = true;
}

ExitHook::~ExitHook() {
  if (!registered_) return;
  ExitState& s = state();
  std::lock_guard lock(s.hooks_mutex);
  s.hooks.erase(entry_);
}

bool finish_exit_work(std::chrono::milliseconds bound) {
  ExitState& s = state();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  {
    // Under the lock, so no owner can destroy its hook while it is called.
    std::lock_guard lock(s.hooks_mutex);
    for (auto& hook : s.hooks) run_guarded(hook);
  }
  std::unique_lock lock(s.mutex);
  return s.idle.wait_until(lock, deadline, [&] { return s.running == 0; });
}

}  // namespace rt
