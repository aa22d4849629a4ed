// What a mock server run does, as events on one broadcast bus per run:
// request handlers on the server's worker threads and the start and stop
// sequences publish; one console pump on the UI thread reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/json/json.h"
#include "platform/rt/broadcast.h"
#include "services/mock/contract.h"

namespace services::mock {

enum class ResponseSource { AutoStub, NoMatch };

struct ServerStarted {
  std::uint16_t port = 0;
};
struct ServerStopped {};
struct SettingsRewritten {
  std::string backup;
  std::uint64_t count = 0;
};
struct SettingsRestored {};
struct RequestEvent {
  std::string id;
  std::string method;
  std::string uri;  // the request target as received
  std::optional<std::string> via;
  std::optional<Json> body;
};
struct ResponseEvent {
  std::string id;
  std::optional<std::string> preview;
  std::uint64_t latency_ms = 0;
  std::uint16_t status = 0;
  ResponseSource source = ResponseSource::AutoStub;
};
struct LogEvent {
  std::string message;
  WarningLevel level = WarningLevel::Info;
};

using MockEvent =
    std::variant<ServerStarted, ServerStopped, SettingsRewritten, SettingsRestored, RequestEvent, ResponseEvent, LogEvent>;

// The sending side of a run's bus. Copies send into the same channel; when
// the last copy goes, receivers read what is buffered and then the end.
class EventBus {
 public:
  static constexpr std::size_t kSlots = 1024;

  // A new bus with kSlots slots and no receiver yet.
  static EventBus create();

  // A receiver of every later event; it is told how many it missed when it
  // falls more than kSlots behind. Any thread; read it on the UI thread.
  rt::BroadcastReceiver<MockEvent> subscribe() { return tx_.subscribe(); }

  // Sends EVENT; without receivers it is dropped. Never waits. Any thread.
  void publish(MockEvent event) const { (void)tx_.send(std::move(event)); }

 private:
  mutable rt::BroadcastSender<MockEvent> tx_;  // sending is thread-safe
};

inline EventBus EventBus::create() {
  EventBus bus;
  bus.tx_ = rt::broadcast<MockEvent>(kSlots).first;
  return bus;
}

}  // namespace services::mock
