// The one life cycle of a local service that runs as a held child (Azurite,
// the Functions host, the Java function app, `docker compose up`): start it
// in its holder, pump its output, watch for readiness, and follow its end. A
// child that exits by itself is reaped: the holder empties, the state becomes
// Stopped and the console says so with the exit code (and, when it died while
// starting, its last lines), so the next Start starts again; what is left of
// its process group (a listener it started) is stopped as a Stop would. A
// readiness watch that gives up stops the child the same way. The handlers
// keep only what differs: the command, the line handling, the probe and the
// texts.
//
// UI thread. The pump and the watch are one follower of the holder
// (ManagedProcess::followers): a stop or the next start cancels them, and
// nothing is written after that.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/process.h"
#include "services/service_record.h"
#include "utils/utils.h"

namespace handlers::detail {

struct ServiceChild {
  // Names the service in the exit lines: "{service} exited (code {})".
  std::string service;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  // Set after PATH (start_with_env and its texts); nullopt: plain start.
  std::optional<services::process::ManagedProcess::EnvPairs> env;
  // The console line of a start that failed, from the holder's error text.
  std::function<std::string(const std::string& error)> refused;
  // Each line of output (quiet-filtered, credentials masked), in order.
  std::function<void(services::process::OutputLine)> on_line;
  // Standard-output lines that pass the quiet filter whatever words they
  // hold (a line the service is recognised by). Null: none.
  std::function<bool(std::string_view)> keep_line;
  // Runs while the child does: true once the service is ready, false when it
  // gives up (it has said why). Null: Running as soon as the child started.
  std::function<rt::Task<bool>()> ready;
  // After the state became Running through READY.
  std::function<rt::Task<void>()> on_ready;
  // Runs while the child does and is cancelled when it ends (a watch that
  // follows the service itself, not its readiness).
  std::function<rt::Task<void>()> alongside;
  // After the child's own exit (or a give-up) was reaped and reported.
  std::function<rt::Task<void>()> on_end;
  // Repeat the last lines of output under the exit line when the child died
  // while starting; off where every line already goes to the console.
  bool tail_on_start_failure = true;
  // The level of the exit line (and its tail) when the child died while
  // starting; an exit after it became Running is a Warn.
  services::LogLevel start_failure_level = services::LogLevel::Warn;
  // How long a child that gave up, or what is left of its group once it
  // ended, gets between SIGTERM and SIGKILL: the service's stop grace.
  std::chrono::milliseconds stop_grace = services::process::kStopGrace;
  // The port the service listens on, recorded as started by PROJECT's
  // window once the child started (services/service_record.h), with STOP,
  // that window's own stop, for a stop another window asks for; 0: none.
  int port = 0;
  std::string project;
  services::service_record::Stop stop;
};

// Whether 127.0.0.1:PORT accepts a connection within BOUND (closed at once):
// the readiness probe of the local services.
rt::Task<bool> port_accepts(int port, std::chrono::milliseconds bound = std::chrono::milliseconds(500));

// How many lines of output the exit line of a failed start repeats.
inline constexpr std::size_t kStartFailureTail = 5;

// A child still held after its readiness watch gave up (or after it exited)
// is being stopped and reaped by its follower: waits for its end, at most
// GRACE and a margin, then briefly for the holder to let it go. A start
// awaits this first, so a Start clicked meanwhile starts again instead of
// being refused. Returns at once when nothing is held. HOLDER is held weakly.
rt::Task<void> until_released(std::weak_ptr<services::process::ManagedProcess> holder,
                              std::chrono::milliseconds grace);

// Starts CHILD in HOLDER. On failure: STATE Stopped, the refused line at
// Error, false. On success the follower is spawned, STATE is Running when
// CHILD has no readiness watch (else it stays as the caller set it, normally
// Starting), and true is returned.
bool start_service_child(ui::Signal<services::process::ServiceState> state,
                         const std::shared_ptr<services::process::ManagedProcess>& holder, utils::Console log,
                         ServiceChild child);

// A start that found SERVICE running on PORT as one of this program's own
// (another window's): PROJECT's window uses it while PRESENCE lives, STATE
// turns Running, and the console names the window that started it. A stop
// of it for all turns STATE Stopped again and says who asked.
void use_running(int port, const std::string& service, std::string project, services::service_record::Presence presence,
                 ui::Signal<services::process::ServiceState> state, utils::Console log);

}  // namespace handlers::detail
