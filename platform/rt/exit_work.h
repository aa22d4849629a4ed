// Work the process must finish before it ends: children to stop and reap,
// files to put back. Such work runs on threads of its own, and the end of
// main waits for it (bounded) instead of letting it die with the process.
//
// Threads: any thread, except finish_exit_work (the main thread, once the UI
// loop has ended).
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <source_location>

namespace rt {

// Runs FN now on a new thread that finish_exit_work waits for. An exception
// leaving FN is reported as start_thread does.
void start_exit_work(std::function<void()> fn, std::source_location where = std::source_location::current());

// The one rule of the end: finish_exit_work calls every hook in place when
// it begins, save those made by exit work itself. So whatever the end must
// stop registers its hook before it exists: a launch registers before it
// forks and fills in the pid once the launch returns, and its hook's work
// waits for that (a launch that failed leaves nothing to stop), so no child
// ever runs without a hook. A hook made on an exit work thread (a command
// its clean-up runs, such as a compose down) is inert: that work is the
// end's own, bounded and waited for, and is not cut short by the end.
//
// The function is called with the hook list locked: it must only hand its
// work to start_exit_work (and take what that work needs), never create or
// destroy a hook. Destroying the hook first unregisters it.
class ExitHook {
 public:
  explicit ExitHook(std::function<void()> fn);
  ~ExitHook();
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;

 private:
  std::list<std::function<void()>>::iterator entry_;
  bool registered_ = false;
};

// Calls every live ExitHook, then waits until all exit work has returned,
// within BOUND. False when some was still running then.
bool finish_exit_work(std::chrono::milliseconds bound);

}  // namespace rt
