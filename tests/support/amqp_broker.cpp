/*
 * Runs a Python AMQP broker as a child process and steers it over a second TCP connection that
 * carries one JSON object per line. The constructor starts the process, reads both port numbers
 * from its ready line and opens the control connection. After that the queue, fault, message and
 * disposition methods build a request, pass it to control() and turn the answer into plain
 * structs. control() holds a mutex for the whole exchange, because the socket and the buffer of
 * unread bytes are shared by these callers.
 */
#include "tests/support/amqp_broker.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace peers {
namespace {

constexpr auto kStartBound = test_env::kPatience;
// In milliseconds, for a single wait: each chunk that arrives without completing the answer starts
// a new one.
constexpr int kControlBoundMs = 30000;

const char* mode_name(FaultMode mode) {
  switch (mode) {
    case FaultMode::None:
      return "none";
    case FaultMode::Refuse:
      return "refuse";
    case FaultMode::Reset:
      return "reset";
    case FaultMode::EarlyEof:
      return "eof";
    case FaultMode::Silent:
      return "silent";
    case FaultMode::Endless:
      return "endless";
  }
  // Reached only for a value that is none of the enumerators; without a default case the compiler
  // can warn when a new mode has no name here.
  return "none";
}

// Keeps an absent or non-string field apart from an empty string: both of the former give nullopt,
// while "" comes back as a value.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::string error = std::strerror(errno);
    close(fd);
    throw std::runtime_error("cannot reach the broker's control port: " + error);
  }
  return fd;
}

}  // namespace

AmqpBroker::AmqpBroker(std::vector<std::string> queues, int port) {
  PeerProcess::Options options;
  options.argv = {"/usr/bin/python3", std::string(VEK_PEERS_DIR) + "/amqp_broker.py", "--port", std::to_string(port)};
  for (const auto& queue : queues) {
    // The flag is repeated for each name, so {"a", "b"} becomes --queue a --queue b.
    options.argv.push_back("--queue");
    options.argv.push_back(queue);
  }
  // Python buffers a pipe's output; the ready line must arrive at once.
  options.env_set = {{"PYTHONUNBUFFERED", "1"}};
  if (const char* trace = getenv("VEK_BROKER_TRACE")) options.env_set.emplace_back("PN_TRACE_FRM", trace);
  process_ = std::make_unique<PeerProcess>(std::move(options));
  auto ready = process_->wait_for_line([](const std::string& line) { return line.rfind("READY ", 0) == 0; },
                                       kStartBound);
  // The ports are learned here, which is what makes a requested port of 0 usable: "READY amqp=5001
  // control=5002" fills both fields and sscanf returns 2. The destructor does not run when a
  // constructor throws, so the failure path stops the process itself, after taking its output for
  // the message.
  if (!ready || sscanf(ready->c_str(), "READY amqp=%d control=%d", &port_, &control_port_) != 2) {
    std::string output = process_->output();
    process_->stop();
    throw std::runtime_error("the AMQP test broker did not start:\n" + output);
  }
  control_fd_ = connect_loopback(control_port_);
}

AmqpBroker::~AmqpBroker() {
  if (control_fd_ >= 0) close(control_fd_);
  process_->stop();
}

nlohmann::json AmqpBroker::control(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  // dump() without an indent writes one line and escapes newlines inside strings, so the added one
  // is the only line end in the request.
  std::string line = request.dump() + "\n";
  for (size_t sent = 0; sent < line.size();) {
    // send() may take only part of the line: if 60 of 100 bytes go out, the next turn sends 40
    // from offset 60. MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that
    // would end the test program.
    ssize_t n = ::send(control_fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("broker control: ") + std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
  size_t newline;
  // The buffer is searched before polling, so a line that is already complete is used without
  // waiting.
  while ((newline = pending_.find('\n')) == std::string::npos) {
    pollfd p{control_fd_, POLLIN, 0};
    int ready = poll(&p, 1, kControlBoundMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("the broker did not answer " + request.dump());
    char buffer[65536];
    ssize_t n = recv(control_fd_, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the broker closed its control connection:\n" + process_->output());
    pending_.append(buffer, static_cast<size_t>(n));
  }
  // With exceptions off, malformed text parses to a discarded value, which is no object and fails
  // the check below. The line is erased before that check, so a failed answer is not left for the
  // next request to read. For {"ok":true} the newline is at 11: 11 characters are parsed and 12
  // erased.
  auto answer = nlohmann::json::parse(pending_.substr(0, newline), nullptr, false);
  pending_.erase(0, newline + 1);
  if (!answer.is_object() || !answer.value("ok", false)) {
    throw std::runtime_error("broker control " + request.dump() + " failed: " + answer.dump());
  }
  return answer;
}

std::string AmqpBroker::log() const { return process_->output(); }

void AmqpBroker::add_queue(const std::string& name) { control({{"op", "add_queue"}, {"name", name}}); }

void AmqpBroker::set_fault(FaultMode mode) { control({{"op", "fault"}, {"mode", mode_name(mode)}}); }

QueueDepth AmqpBroker::depth(const std::string& queue) {
  auto answer = control({{"op", "depth"}, {"name", queue}});
  return {answer.value("available", 0), answer.value("in_flight", 0)};
}

std::vector<BrokerMessage> AmqpBroker::messages(const std::string& queue) {
  auto answer = control({{"op", "messages"}, {"name", queue}});
  std::vector<BrokerMessage> result;
  // On a missing key, operator[] inserts null, and looping over null does nothing, so the result
  // is then empty.
  for (const auto& m : answer["messages"]) {
    BrokerMessage message;
    message.state = m.value("state", "");
    message.body = m.value("body", "");
    message.body_type = m.value("body_type", "");
    message.content_type = optional_text(m, "content_type");
    message.message_id = optional_text(m, "message_id");
    message.correlation_id = optional_text(m, "correlation_id");
    message.subject = optional_text(m, "subject");
    message.application_properties = m.value("application_properties", nlohmann::json::object());
    message.delivery_count = m.value("delivery_count", 0);
    // The default's type decides the type value() returns, hence 0LL for the long long field.
    message.sequence = m.value("sequence", 0LL);
    result.push_back(std::move(message));
  }
  return result;
}

void AmqpBroker::send(const std::string& queue, const nlohmann::json& message) {
  nlohmann::json request = message;
  // Set after the copy, so these two keys win over any of the same name in the message.
  request["op"] = "send";
  request["name"] = queue;
  control(request);
}

std::vector<Disposition> AmqpBroker::dispositions() {
  auto answer = control({{"op", "dispositions"}});
  std::vector<Disposition> result;
  for (const auto& d : answer["dispositions"]) {
    Disposition disposition{d.value("queue", ""), d.value("outcome", ""), optional_text(d, "message_id"),
                            d.value("delivery_count", 0)};
    // Stays empty unless the answer holds a boolean, which keeps "not sent" distinct from false.
    if (auto it = d.find("delivery_failed"); it != d.end() && it->is_boolean()) disposition.delivery_failed = *it;
    if (auto it = d.find("undeliverable_here"); it != d.end() && it->is_boolean()) {
      disposition.undeliverable_here = *it;
    }
    result.push_back(std::move(disposition));
  }
  return result;
}

nlohmann::json AmqpBroker::connections() {
  auto answer = control({{"op", "connections"}});
  answer.erase("ok");
  return answer;
}

}  // namespace peers
