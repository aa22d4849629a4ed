// What a mock server run does, as events on one broadcast bus per run:
// request handlers on the server's worker threads and the start and stop
// sequences publish; one console pump on the UI thread reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// Events carry only what the console shows, each field bounded, so the
// ring's worst case is kSlots × kMaxEventBytes whatever the requests were.
inline constexpr std::size_t kMaxShownBytes = 2048;  // a target or a message, cut beyond
inline constexpr std::size_t kPreviewBytes = 240;    // a body preview, cut beyond
inline constexpr std::size_t kMaxEventBytes = 8192;  // every field of one event together

struct RequestEvent {
  std::string id;
  std::string method;
  std::string uri;  // the request target as received, cut at kMaxShownBytes
  std::optional<std::string> via;
  std::uint64_t body_bytes = 0;          // the size of the body received
  std::optional<std::string> preview;    // its first bytes as text; none for an empty body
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

// Bytes an event holds in its fields; at most kMaxEventBytes for the
// events the server and the run publish.
std::size_t footprint(const MockEvent& event);

// Events travel shared: a receiver copies the pointer, never the event, so
// reading holds the channel's lock for a reference count only.
using MockEventPtr = std::shared_ptr<const MockEvent>;

// The sending side of a run's bus. Copies send into the same channel; when
// the last copy goes, receivers read what is buffered and then the end.
class EventBus {
 public:
  static constexpr std::size_t kSlots = 1024;

  // A new bus with kSlots slots and no receiver yet.
  static EventBus create();

  // A receiver of every later event; it is told how many it missed when it
  // falls more than kSlots behind. Any thread; read it on the UI thread.
  rt::BroadcastReceiver<MockEventPtr> subscribe() { return tx_.subscribe(); }

  // Sends EVENT; without receivers it is dropped. Never waits. Any thread.
  void publish(MockEvent event) const {
    (void)tx_.send(std::make_shared<const MockEvent>(std::move(event)));
  }

 private:
  mutable rt::BroadcastSender<MockEventPtr> tx_;  // sending is thread-safe
};

inline std::size_t footprint(const MockEvent& event) {
  struct Size {
    static std::size_t of(const std::string& s) { return s.size(); }
    static std::size_t of(const std::optional<std::string>& s) { return s ? s->size() : 0; }
    std::size_t operator()(const ServerStarted&) const { return 0; }
    std::size_t operator()(const ServerStopped&) const { return 0; }
    std::size_t operator()(const SettingsRewritten& e) const { return of(e.backup); }
    std::size_t operator()(const SettingsRestored&) const { return 0; }
    std::size_t operator()(const RequestEvent& e) const {
      return of(e.id) + of(e.method) + of(e.uri) + of(e.via) + of(e.preview);
    }
    std::size_t operator()(const ResponseEvent& e) const { return of(e.id) + of(e.preview); }
    std::size_t operator()(const LogEvent& e) const { return of(e.message); }
  };
  return std::visit(Size{}, event);
}

inline EventBus EventBus::create() {
  EventBus bus;
  bus.tx_ = rt::broadcast<MockEventPtr>(kSlots).first;
  return bus;
}

}  // namespace services::mock
