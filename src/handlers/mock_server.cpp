/*
 * Starts and stops the mock server of a project and turns its events into console lines. The
 * public handlers only spawn tasks; start_task and stop_task do the work and meet in the shared
 * MockHandle, where start stores the running MockRuntime and stop takes it out, both under the
 * handle's mutex. Each start makes its own event bus and subscribes pump_events to it before the
 * runtime starts, so that early events already have a receiver. The pump sends events through
 * render until ServerStopped arrives or the bus ends.
 */
#include "handlers/mock_server.h"

#include "services/mock/contract.h"
#include "services/workflow_scan.h"

namespace handlers::mock_server {
namespace {

using services::LogLevel;
using services::mock::MockEvent;
using services::process::ServiceState;

LogLevel level_of(services::mock::WarningLevel level) {
  switch (level) {
    case services::mock::WarningLevel::Info: return LogLevel::Info;
    case services::mock::WarningLevel::Warn: return LogLevel::Warn;
    case services::mock::WarningLevel::Error: return LogLevel::Error;
  }
  return LogLevel::Info;
}

// The folder and the shared handles are taken by value so that they last across each co_await,
// while TASKS is a reference and must outlive the task. A failed start leaves the handle
// untouched.
rt::Task<void> start_task(std::filesystem::path folder, utils::Console console, services::mock::MockHandle handle,
                          StateCell state, rt::Scope& tasks) {
  const auto root = services::workflows::resolve_logic_apps_dir(folder);
  auto push = utils::make_push(console);
  std::optional<services::mock::EventBus> bus = services::mock::EventBus::create();
  // TASKS owns this task, so it stands while the task runs.
  tasks.spawn(pump_events(bus->subscribe(), console));
  push("🎭 Starting mock server — scanning workspace for outbound HTTP calls…", LogLevel::Info);

  auto started = co_await services::mock::MockRuntime::start(root, *bus);
  bus.reset();  // the runtime holds its own copy; a failed run's pump ends
  if (!started) {
    state.set(ServiceState::Stopped);
    push("❌ Mock server failed to start: " + services::mock::to_string(started.error()), LogLevel::Error);
    push("   local.settings.json was not modified. Check the folder is a Logic Apps workspace (local.settings.json "
         "+ */workflow.json).",
         LogLevel::Info);
    co_return;
  }
  // Read before the runtime is moved into the handle, because the port is still needed for the
  // line printed after the lock is released.
  const std::uint16_t port = started->port();
  {
    auto guard = co_await handle->mutex.lock();
    // A runtime still held is dropped: its server shuts down, nothing is restored.
    handle->runtime = std::move(*started);
  }
  state.set(ServiceState::Running);
  push("🎭 Mock server running on :" + std::to_string(port) + ".", LogLevel::Ok);
  push("   local.settings.json now points URL settings at the mock. Restart func so it picks them up — settings are "
       "read once at startup.",
       LogLevel::Warn);
}

rt::Task<void> stop_task(utils::Console console, services::mock::MockHandle handle, StateCell state) {
  auto push = utils::make_push(console);
  std::optional<services::mock::MockRuntime> runtime;
  {
    auto guard = co_await handle->mutex.lock();
    runtime = std::move(handle->runtime);
    // Moving out of an optional leaves it engaged with a moved-from value. Without this reset a
    // second stop would find a runtime here instead of reporting that none was running.
    handle->runtime.reset();
  }
  if (!runtime) {
    push("🎭 Mock server was not running.", LogLevel::Info);
  } else {
    // Awaited outside the lock, on a runtime that has already left the handle. The answer has
    // three cases: an error, false for no settings backup, and true for restored.
    auto restored = co_await services::mock::stop(*runtime);
    runtime.reset();
    if (restored && *restored) {
      push("🎭 Mock server stopped — local.settings.json restored.", LogLevel::Ok);
    } else {
      const std::string why = restored ? "no settings backup" : services::mock::to_string(restored.error());
      push("🎭 Mock server stopped — local.settings.json was not restored: " + why, LogLevel::Warn);
    }
    push("   Restart func to go back to the real endpoints.", LogLevel::Warn);
  }
  state.set(ServiceState::Stopped);
}

}  // namespace

void handle_start(const std::filesystem::path& folder, utils::Console console, services::mock::MockHandle handle,
                  StateCell state, rt::Scope& tasks) {
  state.set(ServiceState::Starting);
  tasks.spawn(start_task(folder, std::move(console), std::move(handle), state, tasks));
}

void handle_stop(utils::Console console, services::mock::MockHandle handle, StateCell state, rt::Scope& tasks) {
  tasks.spawn(stop_task(std::move(console), std::move(handle), std::move(state)));
}

std::optional<std::pair<std::string, LogLevel>> render(const MockEvent& event) {
  using namespace services::mock;
  if (const auto* req = std::get_if<RequestEvent>(&event)) {
    return std::pair{"🎭 → " + req->method + " " + mask_signed_query(req->uri, "***"), LogLevel::Info};
  }
  if (const auto* res = std::get_if<ResponseEvent>(&event)) {
    const bool matched = res->source == ResponseSource::AutoStub;
    std::string line = "🎭 ← " + std::to_string(res->status) + " (" + (matched ? "auto-stub" : "no match") + ") " +
                       std::to_string(res->latency_ms) + "ms" +
                       (matched ? "" : "  ← not in contract; add a fixture or re-scan");
    // Ok needs both a contract match and a status below 400: an auto-stub 200 is Ok, while an
    // auto-stub 404 and an unmatched 200 are both Warn.
    return std::pair{std::move(line), matched && res->status < 400 ? LogLevel::Ok : LogLevel::Warn};
  }
  if (const auto* rw = std::get_if<SettingsRewritten>(&event)) {
    return std::pair{"🎭 Rewrote " + std::to_string(rw->count) + " URL setting(s) → mock", LogLevel::Info};
  }
  if (const auto* log = std::get_if<LogEvent>(&event)) {
    return std::pair{"🎭 " + log->message, level_of(log->level)};
  }
  return std::nullopt;
}

rt::Task<void> pump_events(rt::BroadcastReceiver<services::mock::MockEventPtr> receiver, utils::Console console) {
  auto push = utils::make_push(console);
  for (;;) {
    auto msg = co_await receiver.recv();
    if (!msg) co_return;
    if (msg->missed > 0) {
      // The gap is reported first, then the event that came with it is still rendered below.
      push("🎭 … " + std::to_string(msg->missed) + " mock event(s) dropped (UI behind)", LogLevel::Warn);
    }
    const services::mock::MockEvent& event = *msg->value;
    if (std::holds_alternative<services::mock::ServerStopped>(event)) co_return;
    if (auto line = render(event)) push(std::move(line->first), line->second);
  }
}

}  // namespace handlers::mock_server
