/*
 * Speaks AMQP 1.0 as a blocking client, with Qpid Proton's connection driver as the protocol
 * engine and a non-blocking TCP socket beneath it. A network operation queues its frames in the
 * engine and then runs pump, which moves bytes both ways until a condition holds, a deadline
 * passes or the connection fails. The calls go open, begin_session, attach one link, then send, or
 * receive and settle, and at last close. No thread runs in between, so nothing is read or written
 * outside these calls. The first failure is kept and ends later network operations.
 */
#include "platform/amqp/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <proton/condition.h>
#include <proton/connection.h>
#include <proton/connection_driver.h>
#include <proton/delivery.h>
#include <proton/disposition.h>
#include <proton/event.h>
#include <proton/link.h>
#include <proton/session.h>
#include <proton/terminus.h>
#include <proton/transport.h>

namespace amqp {
namespace {

using Clock = std::chrono::steady_clock;
// The length is given because the text holds NUL bytes, at which a plain literal would be cut to
// "AMQP".
constexpr std::string_view kAmqpHeader{"AMQP\x00\x01\x00\x00", 8};

std::string errno_text(int err) { return std::strerror(err); }

std::string ms_text(milliseconds d) { return std::to_string(d.count()) + " ms"; }

// Any family but AF_INET is read as IPv6. Its brackets keep the port apart from the address's own
// colons, as in [::1]:5672.
std::string address_text(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
  inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
  port = ntohs(in6->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

// Rounds up, so that 0.3 ms left becomes 1 and not 0, which would make the caller spin. A past
// deadline gives 0, and the cap of a minute keeps the value within an int.
int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Connects to one resolved address before DEADLINE; -1 with ERROR set on failure.
int connect_one(const addrinfo* ai, Clock::time_point deadline, std::string& error) {
  const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) {
    error = errno_text(errno);
    return -1;
  }
  const std::string where = address_text(ai->ai_addr);
  // On a non-blocking socket EINPROGRESS is the normal answer; the result is picked up below, once
  // the socket turns writable.
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
    error = "connect to " + where + ": " + errno_text(errno);
    ::close(fd);
    return -1;
  }
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, poll_ms(deadline));
    // A signal only restarts the wait; poll_ms works out the time left anew, so the deadline does
    // not move.
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      error = "connect to " + where + ": timed out";
      ::close(fd);
      return -1;
    }
    break;
  }
  // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
  int so_error = 0;
  socklen_t len = sizeof so_error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
  if (so_error != 0) {
    error = "connect to " + where + ": " + errno_text(so_error);
    ::close(fd);
    return -1;
  }
  // Sends small frames at once, rather than letting Nagle's algorithm hold them back for an
  // acknowledgement.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Tries the resolved addresses in order under one shared deadline, and the first that connects
// wins. The caller owns the descriptor. If all fail, the error joins each address's text with ";
// ".
Result<int> tcp_connect(const Address& address, milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(address.port);
  const int rc = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return Err("cannot resolve '" + address.host + "': " + gai_strerror(rc));
  std::string errors;
  int fd = -1;
  for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    if (Clock::now() >= deadline) {
      if (errors.empty()) errors = "connect: timed out after " + ms_text(bound);
      break;
    }
    std::string error;
    fd = connect_one(ai, deadline, error);
    if (fd < 0) errors += (errors.empty() ? "" : "; ") + error;
  }
  freeaddrinfo(found);
  if (fd < 0) return Err(errors.empty() ? "no address for '" + address.host + "'" : errors);
  return fd;
}

// Gives "name: description", or the one of them that is present. A null, unset or empty condition
// gives the fallback, so an error text is not left blank.
std::string condition_text(pn_condition_t* c, std::string_view fallback) {
  if (!c || !pn_condition_is_set(c)) return std::string(fallback);
  const char* name = pn_condition_get_name(c);
  const char* desc = pn_condition_get_description(c);
  std::string out = name ? name : "";
  if (desc && *desc) out += (out.empty() ? "" : ": ") + std::string(desc);
  return out.empty() ? std::string(fallback) : out;
}

std::string hex_bytes(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // unsigned char keeps bytes from 0x80 up from turning into negative indexes. "AMQP" comes out as
  // "41 4d 51 50".
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

Result<Address> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "amqp://";
  if (url.substr(0, kScheme.size()) != kScheme) return Err("not an amqp:// URL");
  std::string_view rest = url.substr(kScheme.size());
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  Address out;
  std::string_view host = rest;
  std::string_view port;
  // An IPv6 host in brackets: [::1]:5673 gives ::1 and 5673. After the closing bracket only a
  // colon or the end is accepted.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return Err("bad host in URL");
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return Err("bad host in URL");
      port = rest.substr(close + 2);
    }
  } else if (const auto colon = rest.rfind(':');
             colon != std::string_view::npos && rest.find(':') == colon) {
    // Reached only with exactly one colon. A bare ::1 has several, so it stays whole as the host
    // instead of losing its last part as a port.
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return Err("no host in URL");
  out.host = std::string(host);
  if (!port.empty()) {
    int value = 0;
    for (char c : port) {
      // Testing value before it grows bounds it to 655359, so a long run of digits cannot overflow
      // the int. 65536 itself passes the loop and is refused after it.
      if (c < '0' || c > '9' || value > 65535) return Err("bad port in URL");
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return Err("bad port in URL");
    out.port = value;
  }
  return out;
}

struct Connection::Impl {
  // Failed implies that failure holds a text; failed_or and receive read it without a check.
  enum class Pump { Done, TimedOut, Failed };

  Limits limits;
  int fd = -1;
  pn_connection_driver_t driver{};
  // Set once the driver's init has succeeded; the destructor destroys the driver only then.
  bool driver_ready = false;
  pn_session_t* session = nullptr;
  pn_link_t* link = nullptr;
  // The credit that collect_deliveries tops up to; 0 turns the top-up off and leaves credit to
  // add_credit.
  uint32_t credit_window = 0;
  uint64_t max_message = 0;  // the receiver link's bound on one delivery; 0: none
  std::string peer;          // "host:port", for errors
  // Deliveries handed out but not yet settled, by the id in Received. The engine owns the
  // pointers, so they are valid only while the driver lives.
  std::map<uint64_t, pn_delivery_t*> unsettled;
  // Messages decoded while some operation was pumping, waiting for receive to hand them out.
  std::deque<Received> ready;
  uint64_t next_id = 1;
  uint64_t next_tag = 1;
  std::optional<std::string> failure;  // sticky: the connection is unusable
  std::string header;                  // the first bytes the peer sent
  // Set by close(): from then on the peer's own close is expected and not recorded as a failure.
  bool closing = false;

  // Frees the engine and the socket without a goodbye to the peer; the closing frames are sent by
  // Connection::close.
  ~Impl() {
    if (driver_ready) pn_connection_driver_destroy(&driver);
    if (fd >= 0) ::close(fd);
  }

  pn_connection_t* conn() { return driver.connection; }

  // Keeps the first text, because later errors tend to be consequences of it.
  void fail(std::string text) {
    if (!failure) failure = std::move(text);
  }

  // Moves each complete delivery from the engine to ready. One that is still arriving stays the
  // link's current delivery, and the next PN_DELIVERY event brings control back here.
  void collect_deliveries() {
    if (!link || !pn_link_is_receiver(link)) return;
    while (pn_delivery_t* d = pn_link_current(link)) {
      // The engine holds an unfinished delivery's bytes: past the bound the
      // connection ends rather than waiting for the rest.
      if (max_message > 0 && pn_delivery_pending(d) > max_message) {
        fail("message larger than " + std::to_string(max_message) + " bytes from " + peer);
        return;
      }
      if (!pn_delivery_readable(d) || pn_delivery_partial(d)) break;
      std::string bytes;
      char buf[16384];
      for (;;) {
        const ssize_t n = pn_link_recv(link, buf, sizeof buf);
        if (n <= 0) break;  // PN_EOS or an error: the delivery is complete
        bytes.append(buf, static_cast<size_t>(n));
      }
      // Steps the link past this delivery, so that the loop sees the next one. The delivery itself
      // lives on until it is settled.
      pn_link_advance(link);
      auto message = decode_message(bytes);
      if (!message) {
        // Nobody will settle it; give it back before failing.
        pn_delivery_update(d, PN_RELEASED);
        pn_delivery_settle(d);
        fail(message.error());
        return;
      }
      const uint64_t id = next_id++;
      unsettled[id] = d;
      ready.push_back(Received{id, std::move(message).value()});
      if (credit_window > 0) {
        const int credit = pn_link_credit(link);
        // Tops up only once half the window is used, which saves a flow frame per message. With a
        // window of 10, nothing happens at credit 6; at 5, five more are granted.
        if (credit <= static_cast<int>(credit_window / 2)) pn_link_flow(link, static_cast<int>(credit_window) - credit);
      }
    }
  }

  // Handles just the events that need action here. Other changes are not lost: the done conditions
  // read the state of the connection, session, link or delivery directly.
  void process_events() {
    while (pn_event_t* ev = pn_connection_driver_next_event(&driver)) {
      switch (pn_event_type(ev)) {
        case PN_DELIVERY: collect_deliveries(); break;
        case PN_TRANSPORT_ERROR:
          if (!closing) fail(condition_text(pn_transport_condition(driver.transport), "transport error"));
          break;
        default: break;
      }
    }
    if (!closing && (pn_connection_state(conn()) & PN_REMOTE_CLOSED)) {
      fail("the peer closed the connection: " +
           condition_text(pn_connection_remote_condition(conn()), "no error given"));
    }
  }

  // Checks the peer's first eight bytes, which may come in several reads, against the expected
  // header. Comparing the part received so far reports a wrong peer at its first wrong byte:
  // "HTTP" fails at once, while "AMQP" followed by a non-zero protocol id gets the text about a
  // security layer.
  void on_bytes(const char* data, size_t n) {
    if (header.size() >= kAmqpHeader.size()) return;
    header.append(data, std::min(n, kAmqpHeader.size() - header.size()));
    const size_t have = header.size();
    if (header != kAmqpHeader.substr(0, have)) {
      if (header.substr(0, 4) == "AMQP" && have >= 5 && header[4] != '\0') {
        fail("AMQP header exchange failed: the peer asked for a security layer this client does not use (" +
             hex_bytes(header) + ")");
      } else {
        fail("AMQP header exchange failed: the peer sent " + hex_bytes(header) +
             " instead of the AMQP 1.0 protocol header");
      }
    }
  }

  void read_some() {
    pn_rwbytes_t rb = pn_connection_driver_read_buffer(&driver);
    if (rb.size == 0) return;
    const ssize_t n = recv(fd, rb.start, rb.size, 0);
    if (n > 0) {
      // Runs before the engine sees the bytes: fail keeps the first text, so this clearer message
      // wins over the engine's own transport error.
      on_bytes(rb.start, static_cast<size_t>(n));
      pn_connection_driver_read_done(&driver, static_cast<size_t>(n));
      return;
    }
    if (n == 0) {
      // The end of the stream is in order only when we are closing and the peer's close frame has
      // arrived; otherwise the text tells whether the peer ever sent a full header.
      if (!(closing && (pn_connection_state(conn()) & PN_REMOTE_CLOSED))) {
        if (header.size() < kAmqpHeader.size()) {
          fail("AMQP header exchange failed: the peer closed the connection before sending its protocol header");
        } else {
          fail("UnexpectedEof: the peer closed the connection");
        }
      }
      pn_connection_driver_read_close(&driver);
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    fail(errno_text(errno));
    pn_connection_driver_read_close(&driver);
  }

  // Writes what the engine has; true when bytes are left for a later POLLOUT.
  bool flush() {
    for (;;) {
      const pn_bytes_t wb = pn_connection_driver_write_buffer(&driver);
      if (wb.size == 0) return false;
      // MSG_NOSIGNAL turns a write to a broken connection into EPIPE; without it SIGPIPE would by
      // default end the process.
      const ssize_t n = ::send(fd, wb.start, wb.size, MSG_NOSIGNAL);
      if (n > 0) {
        pn_connection_driver_write_done(&driver, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      // A send that returns 0 sets no errno, so EPIPE stands in for it.
      fail(errno_text(n < 0 ? errno : EPIPE));
      pn_connection_driver_write_close(&driver);
      return false;
    }
  }

  // Drives the connection until done() holds. Events are handled before the first test, so a
  // condition that is already met returns without touching the socket, and again after flush,
  // since writing can raise events. Done can therefore return with frames still queued; callers
  // that need them written test the write buffer in done. With a deadline already past it flushes
  // once but does not read.
  Pump pump(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
      process_events();
      if (failure) return Pump::Failed;
      if (done()) return Pump::Done;
      const bool want_write = flush();
      process_events();
      if (failure) return Pump::Failed;
      if (done()) return Pump::Done;
      // The engine stops reading, with no error, at a frame it cannot take
      // (an unknown frame type); with nothing left to write, nothing more
      // can happen, and polling a socket it will not read would spin.
      const bool reading = pn_transport_capacity(driver.transport) >= 0;
      if (pn_connection_driver_finished(&driver) || (!reading && !want_write)) {
        fail("UnexpectedEof: the connection ended");
        return Pump::Failed;
      }
      if (Clock::now() >= deadline) return Pump::TimedOut;
      // POLLOUT is asked for only when flush left bytes behind; an idle socket is nearly always
      // writable, and poll would return at once each turn.
      pollfd p{fd, static_cast<short>((reading ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0};
      const int r = poll(&p, 1, poll_ms(deadline));
      if (r < 0 && errno != EINTR) {
        fail(errno_text(errno));
        return Pump::Failed;
      }
      // A hang-up or socket error also goes to read_some, where recv yields the end of the stream
      // or the errno to report.
      if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) read_some();
    }
  }

  Pump pump_for(const std::function<bool()>& done, milliseconds bound) {
    return pump(done, Clock::now() + bound);
  }

  Result<void> failed_or(Pump p, std::string timeout_text) {
    if (p == Pump::Failed) return Err(*failure);
    if (p == Pump::TimedOut) return Err(std::move(timeout_text));
    return Ok();
  }

  static bool remote(pn_state_t state, pn_state_t flag) { return (state & flag) != 0; }

  // Opens the link and waits for the peer's answer. A peer refuses by answering with an attach
  // that has no source or target and then a detach carrying the reason. So an active link alone is
  // not yet success: the wait goes on until the terminus is there or the detach arrives.
  Result<void> attach(pn_link_t* l) {
    link = l;
    pn_link_open(link);
    const bool sender = pn_link_is_sender(link);
    auto terminus_present = [&] {
      pn_terminus_t* t = sender ? pn_link_remote_target(link) : pn_link_remote_source(link);
      return pn_terminus_get_type(t) != PN_UNSPECIFIED;
    };
    const Pump p = pump_for(
        [&] {
          const pn_state_t s = pn_link_state(link);
          return remote(s, PN_REMOTE_CLOSED) || (remote(s, PN_REMOTE_ACTIVE) && terminus_present());
        },
        limits.attach);
    // The peer answered without a terminus, and the detach that would explain it did not come in
    // time.
    if (p == Pump::TimedOut && remote(pn_link_state(link), PN_REMOTE_ACTIVE)) {
      return Err("the peer refused the link");
    }
    if (auto r = failed_or(p, "the peer did not answer the attach within " + ms_text(limits.attach)); !r) return r;
    if (remote(pn_link_state(link), PN_REMOTE_CLOSED)) {
      return Err(condition_text(pn_link_remote_condition(link), "the peer detached the link"));
    }
    return Ok();
  }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Result<std::unique_ptr<Connection>> Connection::open(std::string_view url, std::string_view container_id,
                                                     const Limits& limits) {
  // One deadline covers connecting and the wait for the peer's open frame; connecting gets the
  // smaller of the two limits.
  const auto open_deadline = Clock::now() + limits.open;
  auto address = parse_url(url);
  if (!address) return address.failure();
  auto fd = tcp_connect(*address, std::min(limits.connect, limits.open));
  if (!fd) return fd.failure();
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  // From here on Impl owns the descriptor, so each early return closes it.
  impl->fd = *fd;
  impl->peer = address->host.find(':') == std::string::npos ? address->host : "[" + address->host + "]";
  impl->peer += ":" + std::to_string(address->port);
  if (pn_connection_driver_init(&impl->driver, pn_connection(), pn_transport()) != 0) {
    return Err("cannot start the AMQP engine");
  }
  impl->driver_ready = true;
  const std::string id(container_id);
  pn_connection_set_container(impl->conn(), id.c_str());
  pn_connection_open(impl->conn());
  const Impl::Pump p = impl->pump(
      [&] { return Impl::remote(pn_connection_state(impl->conn()), PN_REMOTE_ACTIVE); }, open_deadline);
  if (auto r = impl->failed_or(p, "the peer sent no open frame within " + ms_text(limits.open)); !r) {
    return r.failure();
  }
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

// The wait ends on a closed session too, so that a peer which refuses gives its reason at once
// instead of a timeout.
Result<void> Connection::begin_session() {
  auto& m = *impl_;
  if (m.failure) return Err(*m.failure);
  m.session = pn_session(m.conn());
  pn_session_open(m.session);
  const Impl::Pump p = m.pump_for(
      [&] { return pn_session_state(m.session) & (PN_REMOTE_ACTIVE | PN_REMOTE_CLOSED); }, m.limits.begin);
  if (auto r = m.failed_or(p, "the peer did not begin the session within " + ms_text(m.limits.begin)); !r) return r;
  if (Impl::remote(pn_session_state(m.session), PN_REMOTE_CLOSED)) {
    return Err(condition_text(pn_session_remote_condition(m.session), "the peer ended the session"));
  }
  return Ok();
}

// Replaces the link that send, receive and close work on; a connection tracks one link at a time.
Result<void> Connection::attach_sender(std::string_view name, std::string_view target) {
  auto& m = *impl_;
  if (m.failure) return Err(*m.failure);
  if (!m.session) return Err("no session");
  pn_link_t* l = pn_sender(m.session, std::string(name).c_str());
  pn_terminus_set_address(pn_link_target(l), std::string(target).c_str());
  return m.attach(l);
}

Result<void> Connection::attach_receiver(std::string_view name, std::string_view source, uint32_t credit,
                                         uint64_t max_message_bytes) {
  auto& m = *impl_;
  if (m.failure) return Err(*m.failure);
  if (!m.session) return Err("no session");
  pn_link_t* l = pn_receiver(m.session, std::string(name).c_str());
  pn_terminus_set_address(pn_link_source(l), std::string(source).c_str());
  // The window and the bound must be set before attach: its pump may already collect the first
  // deliveries, and collect_deliveries reads both.
  m.credit_window = credit;
  m.max_message = max_message_bytes;
  pn_link_set_max_message_size(l, max_message_bytes);
  if (credit > 0) pn_link_flow(l, static_cast<int>(credit));
  return m.attach(l);
}

// Grants credit on top of what is left, without changing the window. Success means that the flow
// frame was handed to the socket, not that the peer has acted on it.
Result<void> Connection::add_credit(uint32_t credit) {
  auto& m = *impl_;
  if (m.failure) return Err(*m.failure);
  if (!m.link || !pn_link_is_receiver(m.link)) return Err("no receiver link");
  if (credit > 0) pn_link_flow(m.link, static_cast<int>(std::min<uint32_t>(credit, INT32_MAX)));
  const Impl::Pump p = m.pump_for([&] { return pn_connection_driver_write_buffer(&m.driver).size == 0; },
                                  m.limits.settle);
  return m.failed_or(p, "the credit could not be written within " + ms_text(m.limits.settle));
}

// Asks the peer to use up the outstanding credit or give it back, and waits until none is left.
// Messages that still arrive meanwhile land in ready for receive. The window stays 0 afterwards,
// so new credit then comes only from add_credit.
Result<void> Connection::drain() {
  auto& m = *impl_;
  if (m.failure) return Err(*m.failure);
  if (!m.link || !pn_link_is_receiver(m.link)) return Err("no receiver link");
  if (pn_link_credit(m.link) <= 0) return Ok();
  m.credit_window = 0;  // no top-up while the credit runs out
  pn_link_drain(m.link, 0);
  auto link_closed = [&] { return Impl::remote(pn_link_state(m.link), PN_REMOTE_CLOSED); };
  const Impl::Pump p = m.pump_for([&] { return pn_link_credit(m.link) <= 0 || link_closed(); }, m.limits.settle);
  // Done before the result is looked at, so that drain mode does not outlast this call even when
  // it fails.
  pn_link_set_drain(m.link, false);
  if (auto r = m.failed_or(p, "the peer did not drain the credit within " + ms_text(m.limits.settle)); !r) return r;
  if (link_closed()) return Err(condition_text(pn_link_remote_condition(m.link), "the peer detached the link"));
  return Ok();
}

// Sends the payload bytes as they are and waits for the peer's verdict. The wait for credit and
// the wait for the outcome share one deadline. A rejection is a normal Outcome; errors are kept
// for a failed connection, a lost link or a timeout.
Result<Outcome> Connection::send(std::string_view payload) {
  auto& m = *impl_;
  if (m.failure) return Err(*m.failure);
  if (!m.link || !pn_link_is_sender(m.link)) return Err("no sender link");
  const auto deadline = Clock::now() + m.limits.send;
  auto link_closed = [&] { return Impl::remote(pn_link_state(m.link), PN_REMOTE_CLOSED); };
  Impl::Pump p = m.pump([&] { return pn_link_credit(m.link) > 0 || link_closed(); }, deadline);
  if (auto r = m.failed_or(p, "the peer granted no credit within " + ms_text(m.limits.send)); !r) return r.failure();
  if (link_closed()) return Err(condition_text(pn_link_remote_condition(m.link), "the peer detached the link"));

  const uint64_t tag = m.next_tag++;
  // The tag is the raw bytes of a counter, which keeps it unique among the deliveries of this
  // connection.
  pn_delivery_t* d = pn_delivery(m.link, pn_dtag(reinterpret_cast<const char*>(&tag), sizeof tag));
  pn_link_send(m.link, payload.data(), payload.size());
  pn_link_advance(m.link);
  p = m.pump([&] { return pn_delivery_remote_state(d) != 0 || pn_delivery_settled(d) || link_closed(); },
             deadline);
  if (auto r = m.failed_or(p, "no outcome for the message within " + ms_text(m.limits.send)); !r) return r.failure();

  Outcome out;
  pn_disposition_t* disp = pn_delivery_remote(d);
  switch (pn_delivery_remote_state(d)) {
    case PN_ACCEPTED:
      out = {OutcomeKind::Accepted, "Accepted"};
      break;
    case PN_REJECTED:
      out = {OutcomeKind::Rejected, "Rejected { " +
                                        condition_text(pn_disposition_condition(disp), "no error given") + " }"};
      break;
    case PN_RELEASED:
      out = {OutcomeKind::Released, "Released"};
      break;
    case PN_MODIFIED:
      out = {OutcomeKind::Modified,
             std::string("Modified { delivery_failed: ") + (pn_disposition_is_failed(disp) ? "true" : "false") +
                 ", undeliverable_here: " + (pn_disposition_is_undeliverable(disp) ? "true" : "false") + " }"};
      break;
    default:
      // The link went away before a verdict, so what became of the message is unknown: that is an
      // error and not an Outcome. A delivery the peer settled without a state falls through to
      // Other.
      if (link_closed() && !pn_delivery_settled(d)) {
        const std::string why = condition_text(pn_link_remote_condition(m.link), "the peer detached the link");
        pn_delivery_settle(d);
        return Err(why);
      }
      out = {OutcomeKind::Other, "Settled without an outcome"};
      break;
  }
  // The engine may free the delivery from here on, so its state and disposition are read above.
  pn_delivery_settle(d);
  return out;
}

// Hands out queued messages first, even after a failure, so those decoded before it are not lost.
// An empty optional means that the wait passed without a message, which is no error.
Result<std::optional<Received>> Connection::receive(milliseconds wait) {
  auto& m = *impl_;
  if (!m.ready.empty()) {
    Received r = std::move(m.ready.front());
    m.ready.pop_front();
    return std::optional<Received>(std::move(r));
  }
  if (m.failure) return Err(*m.failure);
  if (!m.link || !pn_link_is_receiver(m.link)) return Err("no receiver link");
  auto link_closed = [&] { return Impl::remote(pn_link_state(m.link), PN_REMOTE_CLOSED); };
  const Impl::Pump p = m.pump_for([&] { return !m.ready.empty() || link_closed(); }, wait);
  if (p == Impl::Pump::Failed) return Err(*m.failure);
  if (!m.ready.empty()) {
    Received r = std::move(m.ready.front());
    m.ready.pop_front();
    return std::optional<Received>(std::move(r));
  }
  if (link_closed()) return Err(condition_text(pn_link_remote_condition(m.link), "the peer detached the link"));
  return std::optional<Received>();
}

// Answers a delivery from receive, once: its id is erased first, so a second call for it gets an
// error even if the first could not be written. Success means that the disposition left for the
// socket; the peer's confirmation is not awaited.
Result<void> Connection::settle(const Received& delivery, Settle outcome) {
  auto& m = *impl_;
  const auto it = m.unsettled.find(delivery.id);
  if (it == m.unsettled.end()) return Err("the delivery is settled already");
  pn_delivery_t* d = it->second;
  m.unsettled.erase(it);
  if (m.failure) return Err(*m.failure);
  switch (outcome) {
    case Settle::Accept: pn_delivery_update(d, PN_ACCEPTED); break;
    case Settle::Release: pn_delivery_update(d, PN_RELEASED); break;
    case Settle::Return: {
      // Both flags false give the message back without counting a failed attempt and without
      // barring this receiver from getting it again. They are set before the update, which puts
      // the disposition in line for sending.
      pn_disposition_t* local = pn_delivery_local(d);
      pn_disposition_set_failed(local, false);
      pn_disposition_set_undeliverable(local, false);
      pn_delivery_update(d, PN_MODIFIED);
      break;
    }
  }
  pn_delivery_settle(d);
  const Impl::Pump p = m.pump_for([&] { return pn_connection_driver_write_buffer(&m.driver).size == 0; },
                                  m.limits.settle);
  return m.failed_or(p, "the disposition could not be written within " + ms_text(m.limits.settle));
}

// Closes link, session and connection in that order, each waiting up to limits.close for the
// peer's answer. Timeouts are ignored, so the whole can take three times that limit; a failure
// skips the remaining steps. The socket itself is closed by the destructor.
void Connection::close() {
  auto& m = *impl_;
  if (m.failure) return;
  m.closing = true;
  if (m.link) {
    pn_link_close(m.link);
    (void)m.pump_for([&] { return Impl::remote(pn_link_state(m.link), PN_REMOTE_CLOSED); }, m.limits.close);
  }
  if (m.session && !m.failure) {
    pn_session_close(m.session);
    (void)m.pump_for([&] { return Impl::remote(pn_session_state(m.session), PN_REMOTE_CLOSED); },
                     m.limits.close);
  }
  if (!m.failure) {
    pn_connection_close(m.conn());
    (void)m.pump_for(
        [&] {
          // The peer's close may have arrived before ours was written. As pump tests done before
          // it flushes, the empty write buffer is needed too, or our close frame could stay
          // unsent.
          return Impl::remote(pn_connection_state(m.conn()), PN_REMOTE_CLOSED) &&
                 pn_connection_driver_write_buffer(&m.driver).size == 0;
        },
        m.limits.close);
  }
}

}  // namespace amqp
