// Start, watch, stop and reset of the local Service Bus emulator, which runs
// as `docker compose up` on the generated files
// (services/sb_emulator_config.h): its output goes to the emulator's line
// list with repeated noise folded into one entry, a configuration folder
// Docker cannot see is explained once, and the emulator counts as Running
// once its AMQP port answers and the broker accepts a connection; the
// project's connection setting is then pointed at it.
// An `up` that exits (at once, when Docker cannot run it) ends the start with
// its exit code and Docker's last lines; a watch that gives up stops it; both
// leave the holder empty for the next start (detail/service_child.h), which
// waits for a child still being stopped. A Docker without the compose plugin
// is named as such. Closing the window or ending the program takes the
// containers down as Stop does.
//
// UI thread. Nothing here blocks it: file, compose and probe work runs on the
// blocking pool. The start's task, its line pump and its readiness watch are
// followers of the process holder, so a stop, a reset or the next start
// cancels them and an old watch never overwrites a newer state. The stop and
// the reset are tasks the caller awaits; the emulator is down when they return.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/local_endpoints.h"
#include "services/process.h"
#include "services/runtime_manager.h"
#include "services/sb_amqp.h"
#include "services/sb_emulator_config.h"
#include "utils/utils.h"

namespace handlers::sb_emulator {

using StateCell = ui::Signal<services::process::ServiceState>;
using LinesCell = ui::Signal<services::LineList>;

// Where the handlers find Docker and an older release's configuration, and
// their bounds; tests point them elsewhere.
struct EmulatorSettings {
  std::filesystem::path former = services::sb_emulator_config::former_config();
  std::optional<services::runtime_manager::ToolRoots> tool_roots;  // nullopt: default_roots()
  std::chrono::milliseconds probe_bound{800};  // one broker probe
  std::chrono::milliseconds compose_bound = std::chrono::minutes(3);  // one `compose down`
  // The `compose down` when the window closes or the program ends, which
  // waits for it only so long.
  std::chrono::milliseconds exit_down_bound = std::chrono::seconds(5);
  std::chrono::milliseconds stop_grace = services::process::kStopGrace;
};
const EmulatorSettings& emulator_settings();
void set_emulator_settings(EmulatorSettings settings);  // UI thread

// ---- folding of repeated lines ----

// The line pump's memory: the last distinct line, where it went in the list
// (-1: nowhere) and how often it repeated since.
struct EmuLineDeduper {
  std::optional<std::string> last;
  std::int64_t position = -1;
  std::uint32_t repeats = 0;
};
struct AppendLine {
  std::string text;
  bool operator==(const AppendLine&) const = default;
};
struct ReplaceLine {
  std::int64_t position = 0;
  std::string text;
  bool operator==(const ReplaceLine&) const = default;
};
using FeedResult = std::variant<AppendLine, ReplaceLine>;

// The line as the list shows it: a session receiver's idle time-out and the
// harmless tenant-cache failure become one short line each.
std::string normalise_emulator_line(std::string_view line);
// LINE (would go in at POSITION): a repeat of the last distinct line replaces
// that entry with "{}  (×{})"; anything else is appended.
FeedResult feed(EmuLineDeduper& deduper, std::string_view line, std::int64_t position);
// The list dropped its REMOVED oldest entries.
void entries_dropped(EmuLineDeduper& deduper, std::size_t removed);

// ---- the handlers ----

// Sets Starting and starts the start task for the emulator at ENDPOINTS
// (its work folder and AMQP port), then returns: queues and files,
// the earlier compose run taken down (a Docker without compose ends the
// start there), a child still held from a start that gave up waited for,
// `compose up` as the managed child, the line pump and the readiness watch.
// Outcomes are console lines and states.
void handle_start(const services::LocalEndpoints& endpoints, StateCell state,
                  services::process::SharedProcess process, utils::Console log, LinesCell lines,
                  std::filesystem::path project);

// Takes the compose project down (when the compose file exists), then stops
// the child: Stopped with "Service Bus emulator stopped.", or "Error stopping
// SB emulator: {}" and the state left as it was.
rt::Task<void> handle_stop(services::LocalEndpoints endpoints, StateCell state,
                           services::process::SharedProcess process, utils::Console log);

// Takes the compose project down with its volumes, stops the child (Stopped),
// removes "Config.json", waits 2 s and starts again.
rt::Task<void> handle_reset(services::LocalEndpoints endpoints, StateCell state,
                            services::process::SharedProcess process, utils::Console log, LinesCell lines,
                            std::filesystem::path project);

// "compose" followed by ARGS, run by the resolved docker.
proc::Command docker_compose_cmd(std::vector<std::string> args);

}  // namespace handlers::sb_emulator
