// A long-running child whose output arrives line by line while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/proc/command.h"

namespace proc {

enum class Stream { Stdout, Stderr };

// One line of output without its line ending ("\n" or "\r\n"), lossy UTF-8.
// A last line without a newline is delivered at end of file; a line longer
// than 1 MiB is delivered in 1 MiB pieces.
struct Line {
  Stream stream;
  std::string text;
};

namespace detail {
struct ChildState;
}

// A started child in its own process group. Thread-safe; shared so a UI
// handler and a worker may both hold it.
//
// Destroying the last handle of a running child stops it in the background
// (SIGTERM to the group, two seconds' grace, SIGKILL), and on_line is never
// called again once the destructor has returned. The end of the program
// (rt::finish_exit_work) stops every child not detached the same way, also
// one whose spawn is under way, and waits for those stops.
class Child {
 public:
  explicit Child(std::shared_ptr<detail::ChildState> state);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The child's pid, which is also its process group id.
  pid_t pid() const;

  // False once the child has exited (and been reaped).
  bool running() const;

  // Blocks until the child has exited and both pipes reached end of file, so
  // every line has been delivered; returns the exit code, or 128 + signal
  // number when a signal ended it. A background process that keeps the pipes
  // open delays the return until it exits or stop() ends the group.
  // Worker threads only.
  int wait();

  // As wait(), but gives up after BOUND: nullopt while the child still runs
  // or its pipes are still open. Worker threads only.
  std::optional<int> wait_for(std::chrono::milliseconds bound);

  // SIGTERM to the process group, up to GRACE for the child to exit, then
  // SIGKILL to the group (which also ends grandchildren that outlived it);
  // returns once the child is reaped. Safe to call more than once and after
  // the child exited. Blocks up to GRACE: worker threads only.
  void stop(std::chrono::milliseconds grace);

  // As stop(), but waits at most KILL_BOUND after the SIGKILL for the reap;
  // false when the child was still not reaped then. Worker threads only.
  bool stop_within(std::chrono::milliseconds grace, std::chrono::milliseconds kill_bound);

  // Calls FN once the child has been reaped (its pipes may still be open, held
  // by members of its group): on the reaper thread, or at once on the calling
  // thread when that has happened already. FN must not block. Any thread.
  void on_reaped(std::function<void()> fn);

  // The status waitpid reported once the child was reaped (without waiting
  // for its pipes); nullopt while it runs. Any thread.
  std::optional<int> wait_status() const;

  // Lets the child outlive its handles: dropping the last one no longer
  // stops it (its output is still read and discarded). Any thread.
  void detach();

  // While OWNED, the end of the program leaves this child to its owner,
  // whose own exit work stops it (after taking down what it started outside
  // its group) instead of the stop every child gets then. Any thread.
  void leave_exit_to_owner(bool owned);

 private:
  std::shared_ptr<detail::ChildState> state_;
};

// Starts CMD. Two reader threads split stdout and stderr into lines and call
// ON_LINE on a reader thread, one call at a time, in order within each stream.
// ON_LINE must not block for long: it holds back that stream's reader. It is
// released once both streams have ended (or the last handle is dropped).
// Any thread. Fails with a text naming the program when it cannot be started.
// A wait status as the platform words it: "exit status: 1", or "signal: 9
// (SIGKILL)" when a signal ended the process.
std::string describe_wait_status(int wait_status);

[[nodiscard]] Result<std::shared_ptr<Child>> spawn(const Command& cmd, std::function<void(Line)> on_line);

}  // namespace proc
