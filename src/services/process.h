// Local services as child processes: the run state every service shows, the
// holder of one service's child (ManagedProcess), the filtered streaming of
// its output, the search path every child of the workbench gets and the
// lookup of a program name on it. The lookups are plain blocking functions
// over the environment and the file system; any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/proc/child.h"
#include "platform/proc/command.h"
#include "platform/rt/channel.h"
#include "platform/rt/exit_work.h"
#include "platform/rt/scope.h"
#include "platform/rt/task.h"

namespace services::process {

// The run state of one local service, written only by that service's
// handlers. A new main screen starts every service at Stopped.
enum class ServiceState { Stopped, Starting, Running };

// PATH's non-empty entries in order, then those of the fixed tool folders
// ("/opt/homebrew/bin" … "/sbin") it does not hold yet, joined by ":".
std::string rich_path();
// The same for a given PATH value (nullopt: unset or not valid text).
std::string rich_path_of(std::optional<std::string_view> path_value);

// An absolute PROGRAM unchanged; else the first regular file of that name
// on rich_path(); else PROGRAM itself, for the OS's lookup at spawn time.
std::string resolve_bin(std::string_view program);
std::string resolve_bin_on(std::string_view program, std::string_view search_path);

// ---- output streaming ----

// One line a child wrote, without its line end.
struct OutputLine {
  std::string text;
  bool from_stderr = false;
  bool operator==(const OutputLine&) const = default;
};

// The stdout word list of the quiet filter: true when the line, lower-cased
// (full Unicode), contains "error", "warn", "fail", "exception", "loaded",
// "listening", "started" or "starting".
bool line_is_notable(std::string_view line);

// A stack-trace frame: after leading blanks and an optional "[…] " prefix,
// the line begins with "at " and contains both "." and "(".
bool line_is_suppressed(std::string_view line);

namespace detail {
struct OutputTap;
}

// What a started child writes, kept until stream_output takes it. Lines that
// arrive before that wait; dropping an Output unconnected discards them.
class Output {
 public:
  explicit Output(std::shared_ptr<detail::OutputTap> tap);
  Output(Output&&) noexcept = default;
  Output& operator=(Output&&) noexcept = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();

 private:
  friend void stream_output(Output output, rt::Sender<OutputLine> tx, bool quiet,
                            std::function<bool(std::string_view)> keep);
// As above; with QUIET, a stdout line that KEEP accepts is delivered too (a
// line a service needs to see whatever words it holds). Any thread.
void stream_output(Output output, rt::Sender<OutputLine> tx, bool quiet, std::function<bool(std::string_view)> keep);
  std::shared_ptr<detail::OutputTap> tap_;
};

// Sends the child's lines to TX as they arrive, filtered on the child's
// reader threads: frame lines (line_is_suppressed) are dropped from both
// streams; with QUIET, stdout lines that are not notable are dropped too;
// stderr is never quiet. Emulator credentials in a line become "***". A line
// is delivered whole however long it is (up to 1 MiB). TX is released once
// both streams have ended, so the receiver then sees the end. Any thread.
void stream_output(Output output, rt::Sender<OutputLine> tx, bool quiet);
// As above; with QUIET, a stdout line that KEEP accepts is delivered too (a
// line a service needs to see whatever words it holds). Any thread.
void stream_output(Output output, rt::Sender<OutputLine> tx, bool quiet, std::function<bool(std::string_view)> keep);

// ---- the holder of one service's child ----

// How long a stopped child gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

// What is left of CHILD's process group once its leader has been reaped (a
// listener it started, a worker) gets the stop a held child gets: SIGTERM
// to the group, up to GRACE for it to go, SIGKILL, then a bounded wait until
// its members are gone. Nothing happens when the group is empty. Blocks:
// worker threads only.
void stop_rest_of_group(const proc::Child& child, std::chrono::milliseconds grace = kStopGrace);

// One service's child process, shared by the main screen's context and the
// handler tasks. The child runs in its own process group; a stop sends
// SIGTERM to the group, waits up to a grace period, then SIGKILL, and reaps
// it. Starting and the lookups are thread-safe; stop() and followers() are
// UI-thread only. The last reference must go on the UI thread: it cancels
// the followers and stops a held child in the background (SIGTERM, grace,
// SIGKILL), with the before-end work first and the after-end work last, so
// a closed main screen leaves no service running and no file patched. The
// end of the program does the same for every holder still alive, and waits
// for it (rt::finish_exit_work); a held child is left to its holder then.
// Blocking jobs therefore capture child(), never the holder.
class ManagedProcess {
 public:
  using EnvPairs = std::vector<std::pair<std::string, std::string>>;

  ManagedProcess() = default;
  ~ManagedProcess();
  ManagedProcess(const ManagedProcess&) = delete;
  ManagedProcess& operator=(const ManagedProcess&) = delete;

  // Starts PROGRAM (resolved with resolve_bin) with ARGS in CWD, with this
  // process's environment and PATH set to rich_path(). Failures:
  // "Process already started" (a child is held, also one that has exited),
  // "Working directory '{}' does not exist — create it first.",
  // "Failed to spawn '{}': {}" (the resolved program, the OS's error).
  [[nodiscard]] Result<Output> start(std::string_view program, const std::vector<std::string>& args,
                                     const std::optional<std::filesystem::path>& cwd);
  // As start(), with ENV set after PATH in list order (a PATH pair replaces
  // the rich path); the missing folder reads "Working directory '{}' does not exist.".
  [[nodiscard]] Result<Output> start_with_env(std::string_view program, const std::vector<std::string>& args,
                                              const std::optional<std::filesystem::path>& cwd,
                                              const EnvPairs& env);

  // Takes the child out and stops it on the blocking pool (SIGTERM to its
  // group, up to GRACE, SIGKILL, reap); the followers are cancelled first.
  // Succeeds also when nothing is held. Fails only with "task panicked".
  // UI thread; the child is down and reaped when the task returns.
  rt::Task<Result<void>> stop(std::chrono::milliseconds grace = kStopGrace);

  // Blocking work that puts back what the service's run changed (a file the
  // start patched). It runs once the child is down when the holder goes, or
  // the program ends, while it is set; stop() and release() clear it, as
  // their callers put things back themselves. Any thread.
  void set_after_end(std::function<void()> work);
  // Blocking work that takes down what the child started outside its own
  // process group (containers of a compose run), bounded by the work itself.
  // It runs before the child is stopped when the holder goes or the program
  // ends, while it is set; stop() and release() clear it, as their callers
  // take things down themselves. Any thread.
  void set_before_end(std::function<void()> work);

  // The held child, or null.
  std::shared_ptr<proc::Child> child() const;
  bool holds() const { return child() != nullptr; }

  // Empties the holder when it still holds CHILD (whose exit was seen), and
  // clears the after-end work; true when it did. Any thread.
  bool release(const std::shared_ptr<proc::Child>& child);

  // The tasks that follow the held child (its start, output pump and
  // readiness watch). stop() cancels them; they end with the holder, so they
  // must hold the holder only weakly. UI thread.
  rt::Scope& followers() { return followers_; }

 private:
  Result<Output> launch(std::string_view program, const std::vector<std::string>& args,
                        const std::optional<std::filesystem::path>& cwd, const EnvPairs& env,
                        std::string_view missing_dir_text);
  // Takes the child and the end work out and finishes them on an exit work
  // thread.
  void end_in_background();

  mutable std::mutex mutex_;
  std::shared_ptr<proc::Child> child_;
  std::function<void()> before_end_;
  std::function<void()> after_end_;
  rt::Scope followers_;
  rt::ExitHook at_exit_{[this] { end_in_background(); }};
};

using SharedProcess = std::shared_ptr<ManagedProcess>;

}  // namespace services::process
