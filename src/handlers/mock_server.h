// The mock server as a local service of the main screen: start scans the
// workflows, serves the contract and points the URL settings at it; stop
// shuts the server down and restores the settings file. A pump per run turns
// the run's events into console lines.
//
// UI thread. Each handler returns at once; its task goes to TASKS (the
// session's scope, so it outlives the toolbar block). Cancelled with that
// scope, a task stops quietly at its current step. The cells and the handle are shared handles,
// copied into the task.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/rt/broadcast.h"
#include "platform/rt/scope.h"
#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/log_line.h"
#include "services/mock/events.h"
#include "services/mock/runtime.h"
#include "services/process.h"
#include "utils/utils.h"

namespace handlers::mock_server {

using StateCell = ui::Signal<services::process::ServiceState>;

// Sets STATE to Starting and spawns the start task for the project FOLDER.
void handle_start(const std::filesystem::path& folder, utils::Console console, services::mock::MockHandle handle,
                  StateCell state, rt::Scope& tasks);

// Spawns the stop task; STATE becomes Stopped when it ends.
void handle_stop(utils::Console console, services::mock::MockHandle handle, StateCell state, rt::Scope& tasks);

// The console line of EVENT, or nothing for events without one.
std::optional<std::pair<std::string, services::LogLevel>> render(const services::mock::MockEvent& event);

// Appends the lines of the events RECEIVER gets until ServerStopped or the
// end of the run's bus; a gap reads "🎭 … {} mock event(s) dropped (UI behind)".
rt::Task<void> pump_events(rt::BroadcastReceiver<services::mock::MockEventPtr> receiver, utils::Console console);

}  // namespace handlers::mock_server
