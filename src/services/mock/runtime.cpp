/*
 * Takes a mock through its life: scan the workspace, start the server, point the settings at it,
 * and later undo that. The order matters, since the rewrite needs the port of a server already
 * listening, and a failed scan or bind returns before the settings are touched. What the rewrite
 * did travels in the runtime, because both ways of ending, the awaited stop and the slot's
 * background restore, hand it to the restore.
 */
#include "services/mock/runtime.h"

#include "platform/rt/blocking.h"
#include "platform/rt/exit_work.h"
#include "platform/text/unicode.h"
#include "services/mock/scanner.h"

namespace services::mock {
namespace {

std::string shown_path(const std::filesystem::path& path) { return text::lossy_utf8(path.string()); }

}  // namespace

rt::Task<ScanResult<MockRuntime>> MockRuntime::start(std::filesystem::path root, EventBus bus) {
  bus.publish(LogEvent{"scanning workspace: " + shown_path(root), WarningLevel::Info});
  auto scan_job = rt::blocking([root] { return scan_workspace(root); });
  ScanResult<ScanOutput> scanned = co_await std::move(scan_job);
  if (!scanned) co_return scanned.failure();
  const MockContract& contract = scanned->contract;
  bus.publish(LogEvent{"scan complete — " + std::to_string(contract.endpoints.size()) + " endpoints, " +
                           std::to_string(contract.warnings.size()) + " warnings (cached → " +
                           shown_path(scanned->contract_file) + ")",
                       WarningLevel::Info});
  for (const auto& w : contract.warnings) {
    // Reads "orders/Get_item: message", or "?: message" when the warning names neither workflow
    // nor action.
    bus.publish(LogEvent{w.workflow.value_or("?") + (w.action ? "/" + *w.action : std::string()) + ": " + w.message,
                         w.level});
  }

  auto started = co_await MockServer::start(contract, bus);
  if (!started) co_return ScanError::io(started.error());
  MockRuntime runtime;
  runtime.root = root;
  runtime.bus = bus;
  runtime.server.emplace(std::move(*started));
  const std::uint16_t port = runtime.port();
  bus.publish(LogEvent{"mock server listening on :" + std::to_string(port), WarningLevel::Info});

  auto rewrite_job = rt::blocking([root, contract, port] { return rewrite::rewrite(root, contract, port); });
  ScanResult<rewrite::Rewritten> rewritten = co_await std::move(rewrite_job);
  if (!rewritten) {
    // The settings were not switched over, so the server must not outlive this failure.
    co_await runtime.server->stop();
    co_return rewritten.failure();
  }
  bus.publish(SettingsRewritten{shown_path(rewritten->backup), rewritten->count});
  bus.publish(LogEvent{"rewrote " + std::to_string(rewritten->count) + " URL settings → backup: " +
                           shown_path(rewritten->backup),
                       WarningLevel::Info});
  runtime.rewritten = std::move(*rewritten);
  co_return std::move(runtime);
}

rt::Task<ScanResult<bool>> stop(MockRuntime& runtime) {
  // Remembered here because the reset below empties the optional, and ServerStopped is published
  // only after the restore, for a runtime that had a server.
  const bool had_server = runtime.server.has_value();
  if (had_server) {
    co_await runtime.server->stop();
    runtime.server.reset();
  }
  // The job owns copies of the root and the record, so it does not reach into the runtime from the
  // pool thread.
  auto job = rt::blocking([root = runtime.root, rewritten = runtime.rewritten] { return rewrite::restore(root, rewritten); });
  ScanResult<bool> restored = co_await std::move(job);
  if (!restored) {
    runtime.bus.publish(LogEvent{"failed to restore settings: " + to_string(restored.error()), WarningLevel::Error});
  } else if (*restored) {
    runtime.bus.publish(SettingsRestored{});
  } else {
    runtime.bus.publish(LogEvent{"no settings backup to restore", WarningLevel::Warn});
  }
  if (had_server) runtime.bus.publish(ServerStopped{});
  co_return restored;
}

MockSlot::MockSlot() : at_exit_([this] { restore_in_background(); }) {}

MockSlot::~MockSlot() { restore_in_background(); }

void MockSlot::restore_in_background() {
  // Both the exit hook and the destructor come here. The reset below empties the slot, so the
  // second call finds nothing and the restore is started once.
  if (!runtime) return;
  // Copies again, as the runtime is destroyed right below while this work may still be running.
  // The result is dropped because nobody is left to report it to.
  rt::start_exit_work([root = runtime->root, rewritten = runtime->rewritten] { (void)rewrite::restore(root, rewritten); });
  // The server shuts down with the runtime; nothing is published any more.
  runtime.reset();
}

}  // namespace services::mock
