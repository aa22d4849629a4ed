// A running mock: its server, the folder it was scanned from, the run's
// event bus and what the settings rewrite did; and the project's shared
// handle that holds it between start and stop.
//
// UI thread. The scan, the rewrite and the restore run on the blocking pool;
// the handle's mutex is held only to put a runtime in or take it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/rt/exit_work.h"
#include "platform/rt/mutex.h"
#include "platform/rt/task.h"
#include "services/mock/events.h"
#include "services/mock/rewrite.h"
#include "services/mock/scan_error.h"
#include "services/mock/server.h"

namespace services::mock {

struct MockRuntime {
  std::optional<MockServer> server;
  std::filesystem::path root;
  EventBus bus;
  rewrite::Rewritten rewritten;

  std::uint16_t port() const { return server ? server->port() : 0; }

  // Scans ROOT, starts the server and points the URL settings at it,
  // publishing each step on BUS. On a failed rewrite the server is shut down
  // again. Errors: the scan's, Io of the bind, the rewrite's.
  static rt::Task<ScanResult<MockRuntime>> start(std::filesystem::path root, EventBus bus);
};

// Stops RUNTIME's server (waiting for its workers off the UI thread), then
// restores the settings file; publishes SettingsRestored, or a Log of the
// missing backup or the failure, then ServerStopped. The restore's outcome:
// true restored, false no backup, or its error.
rt::Task<ScanResult<bool>> stop(MockRuntime& runtime);

// The project's mock handle: one per opened project. A runtime still held
// when the slot goes (the project closed) or the program ends has its
// settings put back on an exit work thread, which the end of the program
// waits for.
struct MockSlot {
  MockSlot();
  ~MockSlot();
  MockSlot(const MockSlot&) = delete;
  MockSlot& operator=(const MockSlot&) = delete;

  rt::Mutex mutex;
  std::optional<MockRuntime> runtime;

 private:
  void restore_in_background();
  rt::ExitHook at_exit_;
};
using MockHandle = std::shared_ptr<MockSlot>;

// An empty handle.
inline MockHandle new_handle() { return std::make_shared<MockSlot>(); }

}  // namespace services::mock
