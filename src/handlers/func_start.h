// Starting and stopping the local Functions host (`func start`), the spine
// of the local services: a start checks its preconditions, waits for
// Azurite's ports, clears a stale host from the management port, then
// prepares the project's connection files for local running (so a refused
// start leaves them as committed), launches the host as the
// managed child of FUNC_PROCESS, turns its output into console lines with
// explanations of the failures it is known to print, and hands over to the
// readiness watch (func_readiness.h). A stop ends the host and puts the
// committed connections.json back.
//
// UI thread. The start's task, its output pump and its readiness watch are
// followers of FUNC_PROCESS (ManagedProcess::followers): they outlive the
// component that clicked, and a stop or the next start cancels them. File,
// process and port work runs on the blocking pool. A host that exits by
// itself is reaped: the state becomes Stopped and connections.json is
// restored; so is it when the holder goes (the screen closed) or the program
// ends while the host runs. Every outcome is a console line or a state change.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/local_endpoints.h"
#include "services/process.h"
#include "services/runtime_manager.h"
#include "services/workflow_records.h"
#include "utils/utils.h"

namespace handlers::func_start {

using StateCell = ui::Signal<services::process::ServiceState>;
using WorkflowsCell = ui::Signal<std::vector<services::workflows::WorkflowItem>>;
using NamesCell = ui::Signal<std::set<std::string>>;
using MarksCell = ui::Signal<std::map<std::string, std::string>>;
using ListingCell = ui::Signal<services::workflows::WorkflowListing>;

inline constexpr const char* kInstallCommand = "npm install -g azure-functions-core-tools@4";

// Where a start finds its program, and how long a stop waits; tests point
// them elsewhere.
struct HostSettings {
  std::optional<services::runtime_manager::ToolRoots> tool_roots;  // nullopt: default_roots()
  std::chrono::milliseconds stop_grace = services::process::kStopGrace;
};
const HostSettings& host_settings();
void set_host_settings(HostSettings settings);  // UI thread

// The folder the host runs in: PROJECT when it holds host.json, else its
// "logic_apps", else its "logic-apps" sub-folder when that holds host.json,
// else PROJECT. Blocking (stats).
std::filesystem::path application_folder(const std::filesystem::path& project);

// Refuses while Azurite is not Running ("⚠ Start Azurite first — …") or a
// live host is held; otherwise starts the start task and returns. The task
// refuses a missing local.settings.json or func, waits for Azurite's ports,
// clears the management port (both at ENDPOINTS), then prepares and
// launches; FUNC_STATE goes Starting, then Running or Stopped. LISTING goes
// Waiting with Starting; the readiness watch ends it.
void handle_start(const services::LocalEndpoints& endpoints, StateCell azurite_state, StateCell func_state,
                  services::process::SharedProcess func_process, WorkflowsCell workflows,
                  NamesCell workflows_with_runs, MarksCell runs_since, utils::Console log,
                  const std::filesystem::path& project, ListingCell listing);

// Stops the host (SIGTERM to its group, a grace period, SIGKILL, reaped),
// then sets Stopped with "func start stopped.", or "Error: {}" and the state
// left as it was; then restores connections.json. Down when it returns.
rt::Task<void> handle_stop(StateCell func_state, services::process::SharedProcess func_process, utils::Console log,
                           std::filesystem::path project);

}  // namespace handlers::func_start
