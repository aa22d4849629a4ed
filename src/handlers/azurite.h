// Start, stop and reset of Azurite, the storage emulator the Functions host
// keeps its run history in. A start clears a stale Azurite from the blob port
// (another program there is named and left alone), empties the debug log,
// launches Azurite as the managed child (with its telemetry off when the
// installed release offers the switch), shows its output in the console
// (blank lines and the runtime's own polling dropped) and marks it Running
// once all three ports answer. An Azurite that exits by itself, or never
// binds, is reaped and Stopped, so the next start starts again
// (detail/service_child.h). The reset stops the Functions host and Azurite,
// wipes the data folder, and starts both again.
//
// UI thread. The start's task, its output pump and its readiness watch are
// followers of the Azurite process holder: a stop or a reset cancels them.
// Port kills, folder work and the wipe run on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "handlers/func_start.h"
#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/local_endpoints.h"
#include "services/process.h"
#include "services/runtime_manager.h"
#include "utils/utils.h"

namespace handlers::azurite {

using StateCell = ui::Signal<services::process::ServiceState>;

// Where a start finds its program, and how long a stop waits; tests point
// them elsewhere.
struct AzuriteSettings {
  std::optional<services::runtime_manager::ToolRoots> tool_roots;  // nullopt: default_roots()
  std::chrono::milliseconds stop_grace = services::process::kStopGrace;
  // How long `azurite --help` may take to say whether it offers the switch
  // that turns its telemetry off.
  std::chrono::milliseconds help_bound = std::chrono::seconds(10);
};
const AzuriteSettings& azurite_settings();
void set_azurite_settings(AzuriteSettings settings);  // UI thread

// Azurite's arguments after the program: "--location", the data folder,
// "--debug", its debug.log, "--skipApiVersionCheck", "--loose", then
// "--blobPort", "--queuePort" and "--tablePort" for ports other than the
// services' own (LocalEndpoints::kBlobPort and the others).
std::vector<std::string> azurite_args(const services::LocalEndpoints& endpoints);

// Starts the start task for Azurite at ENDPOINTS for the window of PROJECT
// (named to another window that uses it) and returns; the caller has set
// STATE to Starting. The state ends Running, or Stopped with an Error line.
void handle_start(const services::LocalEndpoints& endpoints, StateCell state, services::process::SharedProcess process,
                  utils::Console log, std::string project = {});

// Stops the child: Stopped with "Azurite stopped.", or "Error: {}" and the
// state left as it was. Down when it returns.
rt::Task<void> handle_stop(StateCell state, services::process::SharedProcess process, utils::Console log);

// Stops the Functions host and Azurite at ENDPOINTS (the host's state becomes
// Stopped), waits for the blob port to close, wipes the data folder, starts
// Azurite and, once it is Running, the Functions host. Every step says what
// it did; the first failure ends the reset. The caller owns the task (it
// outlives no one).
rt::Task<void> handle_reset(services::LocalEndpoints endpoints, StateCell azurite_state,
                            services::process::SharedProcess azurite_process, StateCell func_state,
                            services::process::SharedProcess func_process,
                            func_start::WorkflowsCell workflows, func_start::NamesCell workflows_with_runs,
                            func_start::MarksCell runs_since, utils::Console log, std::filesystem::path project,
                            func_start::ListingCell listing);

}  // namespace handlers::azurite
