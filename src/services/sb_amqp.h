// AMQP 1.0 access to the local Service Bus emulator: send a text body to a
// queue (with retries on transport failures), peek messages without consuming
// them, drain a queue, probe whether the emulator answers, and the text shown
// for a received body.
//
// Every call opens its own connection, session and one link and closes them
// in that order when done: plain TCP, no TLS, no SASL layer, the queue name
// verbatim as the link address. The blocking AMQP work runs on the blocking
// pool; the tasks are awaited on the UI thread and take their arguments by
// value. Cancelling a task abandons its pool job, which still ends within the
// bounds of AmqpOptions::limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/amqp/connection.h"
#include "platform/base/result.h"
#include "platform/rt/task.h"

namespace services::sb_amqp {

// One message seen by a peek.
struct PeekedMessage {
  std::string body;             // as body_to_string makes it
  uint32_t delivery_count = 0;  // from the header; 0 without one
  bool operator==(const PeekedMessage&) const = default;
};

// Where the emulator listens and how long the calls wait; the defaults are
// the product's. Tests point the port at their broker.
struct AmqpOptions {
  int port = 5672;
  std::chrono::milliseconds peek_wait{1500};   // per message
  std::chrono::milliseconds drain_wait{1200};  // after the last message
  std::chrono::milliseconds probe_bound{800};  // the whole open of a probe
  amqp::Limits limits{};                       // every other phase
  // The most one received message may hold: a peek only shows its text; a
  // drain takes what the Service Bus allows at most.
  uint64_t peek_max_message = 1ull << 20;
  uint64_t drain_max_message = 100ull << 20;
  bool operator==(const AmqpOptions&) const = default;
};

inline constexpr uint64_t kDrainLimit = 1'000'000;

// "amqp://{host}:{port}".
std::string amqp_url(std::string_view host, int port = 5672);

// True when ERROR names a failure worth another attempt: it contains "header
// exchange", "UnexpectedEof", "Connection refused" or "reset by peer".
bool is_transient(std::string_view error);

// send_amqp_message_with_type with the content type "application/json".
rt::Task<Result<void>> send_amqp_message(std::string host, std::string queue, std::string body,
                                         AmqpOptions options = {});

// Up to five attempts of try_send; a transient failure is tried again after
// 800, 1600, 3200 and 6400 ms (rt::sleep, so tests run them on the virtual
// clock). Other failures, and the fifth, are returned unchanged.
rt::Task<Result<void>> send_amqp_message_with_type(std::string host, std::string queue, std::string body,
                                                   std::string content_type, AmqpOptions options = {});

// One send attempt to an already built URL: a message with only the content
// type in its properties and BODY as one data section, which must be accepted.
// Failures: "AMQP connect to {url}: …", "AMQP session: …", "AMQP attach to
// queue '{queue}': …", "AMQP send: …", "message not accepted: {outcome}".
rt::Task<Result<void>> try_send(std::string url, std::string queue, std::string body, std::string content_type,
                                amqp::Limits limits = {});

// Grants MAX credits once and holds every delivery it sees until it stops,
// after MAX messages or when a wait of options.peek_wait passes without one;
// then drains the link's credit and gives every message back unmodified, so
// each is seen once and keeps its delivery count. Failures:
// "AMQP connect: …", "AMQP session: …", "AMQP attach receiver on '{queue}': …",
// "set_credit: …", "AMQP receive: …".
rt::Task<Result<std::vector<PeekedMessage>>> peek_amqp_messages(std::string host, std::string queue, uint32_t max,
                                                                 AmqpOptions options = {});

// Accepts every message (credit 50, renewed) until options.drain_wait passes
// without one or kDrainLimit were taken; returns the count. A receive failure
// is an error that says how many were removed before it; "AMQP accept: …"
// when settling fails.
rt::Task<Result<uint64_t>> drain_queue(std::string host, std::string queue, AmqpOptions options = {});

// True when an AMQP connection to the host opens within options.probe_bound
// (container id "vek-runner-probe"); it is closed again, close errors ignored.
rt::Task<bool> probe_amqp(std::string host, AmqpOptions options = {});

// The text shown for a body: data sections joined and decoded as UTF-8 (bad
// bytes become U+FFFD), a text value as AmqpValue("…"), sequences in a
// diagnostic form, no body as "". Text that is one JSON value is returned
// pretty-printed with two-space indents, keys in their order.
std::string body_to_string(const amqp::Body& body);

// The blocking bodies of the tasks above, for callers already on a worker thread.
[[nodiscard]] Result<void> try_send_sync(const std::string& url, const std::string& queue, const std::string& body,
                                         const std::string& content_type, const amqp::Limits& limits = {});
[[nodiscard]] Result<std::vector<PeekedMessage>> peek_sync(const std::string& host, const std::string& queue,
                                                           uint32_t max, const AmqpOptions& options = {});
[[nodiscard]] Result<uint64_t> drain_sync(const std::string& host, const std::string& queue,
                                          const AmqpOptions& options = {});
bool probe_sync(const std::string& host, const AmqpOptions& options = {});

}  // namespace services::sb_amqp
