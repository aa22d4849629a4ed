// A synchronous AMQP 1.0 client connection: one TCP connection, one session
// and one link, driven on the calling thread. Plain TCP without TLS and
// without a SASL layer.
//
// Every phase waits at most its bound in Limits, so a peer that accepts TCP
// and then stays silent gives an error, never a hang. The error texts name
// what the transport saw in words that callers may test for: a refused
// connection contains "Connection refused", a reset "reset by peer", a stream
// that ends before the peer closed the connection "UnexpectedEof", and a
// failed protocol-header exchange "header exchange".
//
// Threads: a Connection blocks; use it from one thread at a time (the
// blocking pool). Destroying it closes the socket without the orderly close.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/amqp/message.h"
#include "platform/base/result.h"

namespace amqp {

using std::chrono::milliseconds;

struct Limits {
  milliseconds connect{5000};  // TCP connect, every resolved address within it
  milliseconds open{10000};    // the whole open: TCP connect, protocol headers, open frames
  milliseconds begin{10000};
  milliseconds attach{10000};
  milliseconds send{30000};    // credit from the peer, then the delivery's outcome
  milliseconds settle{5000};   // the disposition written to the socket
  milliseconds close{3000};    // each of detach, end and close
  bool operator==(const Limits&) const = default;
};

enum class OutcomeKind { Accepted, Rejected, Released, Modified, Other };

struct Outcome {
  OutcomeKind kind = OutcomeKind::Other;
  std::string diagnostic;  // e.g. "Rejected { condition: amqp:not-found, description: … }"
};

// One received delivery, not yet settled.
struct Received {
  uint64_t id = 0;
  Message message;
};

enum class Settle {
  Accept,
  Release,
  // The modified outcome with delivery-failed and undeliverable-here both
  // false: the message goes back as it was, its delivery count unchanged.
  Return,
};

// "amqp://HOST:PORT" (PORT defaults to 5672; an IPv6 literal may be bracketed).
struct Address {
  std::string host;
  int port = 5672;
};
[[nodiscard]] Result<Address> parse_url(std::string_view url);

class Connection {
 public:
  // Connects to URL and exchanges the open frames with CONTAINER_ID.
  [[nodiscard]] static Result<std::unique_ptr<Connection>> open(std::string_view url,
                                                                std::string_view container_id,
                                                                const Limits& limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] Result<void> begin_session();
  // The peer refusing the link (an attach without terminus, or a detach with
  // an error) is a failure carrying the peer's condition.
  [[nodiscard]] Result<void> attach_sender(std::string_view name, std::string_view target);
  // CREDIT 0: manual credit (none granted at attach). Otherwise CREDIT is granted
  // at attach and topped up again whenever half of it has been used.
  // MAX_MESSAGE_BYTES is announced to the peer and bounds each delivery,
  // finished or not: one past it fails the connection with "message larger
  // than {n} bytes from {host}:{port}". 0 sets no bound.
  [[nodiscard]] Result<void> attach_receiver(std::string_view name, std::string_view source, uint32_t credit,
                                             uint64_t max_message_bytes);
  [[nodiscard]] Result<void> add_credit(uint32_t credit);
  // Asks the peer to use up or give back the credit it still holds (a flow
  // with drain) and waits until none is left, at most limits.settle.
  // Deliveries that arrive meanwhile are kept for receive(). A peer that does
  // not answer the drain within the bound is a failure; the connection stays
  // usable.
  [[nodiscard]] Result<void> drain();

  // Transfers PAYLOAD (an encoded message) unsettled once the peer has granted
  // credit, and waits for the peer's outcome.
  [[nodiscard]] Result<Outcome> send(std::string_view payload);

  // The next complete delivery, or none when WAIT passed without one.
  [[nodiscard]] Result<std::optional<Received>> receive(milliseconds wait);
  // Settles a received delivery and waits until the disposition is written.
  [[nodiscard]] Result<void> settle(const Received& delivery, Settle outcome);

  // Detaches the link, ends the session and closes the connection, each
  // awaited within its bound; their errors are ignored.
  void close();

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace amqp
