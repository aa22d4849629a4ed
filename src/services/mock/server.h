// The mock HTTP server: answers the workflows' outbound calls on
// 127.0.0.1 at a port the system picks, with the stub replies of a contract,
// and publishes every request and reply on the run's event bus.
//
// Requests are handled on the server's worker threads, several at once;
// AppState is shared read-only. The UI side only starts and stops it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/http/server.h"
#include "platform/rt/task.h"
#include "services/mock/contract.h"
#include "services/mock/events.h"
#include "services/mock/router.h"

namespace services::mock {

// Request bodies above this are refused with 413 before handle_request runs.
inline constexpr std::size_t kMaxRequestBody = 16u << 20;

struct AppState {
  std::shared_ptr<const Router> router;
  EventBus bus;
  // Setting name → the path its value had before the rewrite ("/v1"), tried
  // in front of a sub-path that finds no route of its own.
  std::map<std::string, std::string> base_paths;
};

// Base paths of the contract's settings: of each URL setting's value, or of
// its marker's value when the setting already pointed at a mock. Settings
// whose value has no path of its own have none.
std::map<std::string, std::string> base_paths(const MockContract& contract);

// One request: METHOD and the raw TARGET (path and query, not
// percent-decoded), BODY as received. Any thread.
http::ServerResponse handle_request(const AppState& state, std::string_view method, std::string_view target,
                                    std::string_view body);

// Deletes an http::Server on a thread of its own: its stop() waits for the
// workers, which the UI thread must never do.
struct DetachedStop {
  void operator()(http::Server* server) const;
};
using ServerHandle = std::unique_ptr<http::Server, DetachedStop>;

class MockServer {
 public:
  // Dropping a server that was not stopped shuts it down without waiting.
  MockServer() = default;

  // Compiles the routes, binds 127.0.0.1:0 on the blocking pool, publishes
  // ServerStarted and serves. Fails with the system's text of the bind
  // error. UI thread; cancelled: a bound server is shut down off the thread.
  static rt::Task<Result<MockServer>> start(const MockContract& contract, EventBus bus);

  // Stops accepting, lets requests in flight finish and returns when every
  // worker has ended; the wait runs on the blocking pool. Safe to repeat.
  rt::Task<void> stop();

  std::uint16_t port() const { return port_; }
  bool running() const { return server_ != nullptr; }

 private:
  ServerHandle server_;
  std::uint16_t port_ = 0;
};

}  // namespace services::mock
