// The AMQP 1.0 test broker (tests/peers/amqp_broker.py) started on loopback
// ports (free ones unless a test names its AMQP port), with its control
// interface: queues, fault modes, queue contents and the dispositions
// consumers sent. Connections use no SASL.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace peers {

class PeerProcess;

// How the broker meets new connections; existing ones are not affected.
enum class FaultMode {
  None,      // normal AMQP
  Refuse,    // accepted, then closed at once (the client reads end of file)
  Reset,     // accepted, then reset (the client sees ECONNRESET)
  EarlyEof,  // the AMQP protocol header is sent, then the connection is closed
  Silent,    // accepted and never answered
  Endless,   // normal, but a consumer's first delivery never ends
};

struct QueueDepth {
  int available = 0;  // waiting to be delivered
  int in_flight = 0;  // delivered, not yet settled
};

struct BrokerMessage {
  std::string state;      // "available" or "locked"
  std::string body;       // text, or base64 when body_type is "binary-base64"
  std::string body_type;  // "string", "binary", "binary-base64" or "other"
  std::optional<std::string> content_type;
  std::optional<std::string> message_id;
  std::optional<std::string> correlation_id;
  std::optional<std::string> subject;
  nlohmann::json application_properties;  // an object
  int delivery_count = 0;
  long long sequence = 0;
};

struct Disposition {
  std::string queue;
  std::string outcome;  // accepted, rejected, released, modified, settled (pre-settled send), lost
  std::optional<std::string> message_id;
  int delivery_count = 0;  // the count the message had when it was delivered
  // For "modified" only: the flags the consumer sent.
  std::optional<bool> delivery_failed{};
  std::optional<bool> undeliverable_here{};
};

class AmqpBroker {
 public:
  // Starts the broker with QUEUES known, listening for AMQP on PORT (0: a
  // free one), and waits (bounded) until it listens. Throws
  // std::runtime_error with the broker's output when it cannot start.
  explicit AmqpBroker(std::vector<std::string> queues = {"queue1"}, int port = 0);
  ~AmqpBroker();
  AmqpBroker(const AmqpBroker&) = delete;
  AmqpBroker& operator=(const AmqpBroker&) = delete;

  int port() const { return port_; }
  int control_port() const { return control_port_; }
  std::string url() const { return "amqp://127.0.0.1:" + std::to_string(port_); }

  // All of these talk to the broker's control port and throw
  // std::runtime_error when it answers with an error or not within 30 s.
  void add_queue(const std::string& name);
  void set_fault(FaultMode mode);
  QueueDepth depth(const std::string& queue);
  std::vector<BrokerMessage> messages(const std::string& queue);
  // Puts a message on QUEUE as if a client had sent it. MESSAGE may hold
  // "body", "body_type" ("string" or "binary" as an AMQP value, "data" as one
  // data section), "content_type", "message_id",
  // "correlation_id", "subject", "application_properties" and "delivery_count"
  // (the count it reads as, as if delivered that often before).
  void send(const std::string& queue, const nlohmann::json& message);
  std::vector<Disposition> dispositions();
  // {"accepted": {mode: count}, "open": n, "refused_attaches": [...]}.
  nlohmann::json connections();

  // What the broker wrote so far (stdout and stderr), for failure messages.
  std::string log() const;

  // One raw control request; returns the answer (with "ok": true).
  nlohmann::json control(const nlohmann::json& request);

 private:
  std::unique_ptr<PeerProcess> process_;
  int port_ = 0;
  int control_port_ = 0;
  int control_fd_ = -1;
  std::string pending_;
  std::mutex mutex_;
};

}  // namespace peers
