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

// Calls its function when the program ends (from finish_exit_work), unless
// it is destroyed first. The function is called with the hook list
// locked: it must only hand its work to start_exit_work (and take what that
// work needs), never create or destroy a hook. A hook made by exit work
// itself (a command its clean-up runs) is inert: that work is the end's own,
// bounded and waited for, and is not cut short when the program ends.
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

// Held from just before a child is launched until its ExitHook is in place:
// the end of the program calls the hooks only once no launch is between the
// two, so a child that is already running always has its hook called.
class ExitHold {
 public:
  ExitHold();
  ~ExitHold();
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
};

// Waits (within BOUND) until no ExitHold is held, calls every live ExitHook,
// then waits until all exit work has returned, within the rest of BOUND.
// False when some was still running then.
bool finish_exit_work(std::chrono::milliseconds bound);

}  // namespace rt
