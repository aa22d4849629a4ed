/*
 * Speaks HTTP over a blocking loopback socket and cuts replies out of the byte stream. Received
 * bytes gather in one buffer; reading a reply takes its head and body from the front and leaves
 * the rest for the next call, so pipelined replies come out one by one. The caller reads them in
 * request order and says which one answers a HEAD, since the bytes alone do not show it.
 */
#include "tests/support/raw_http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace raw_http {

Connection::Connection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval limit{120, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Each send leaves as it was cut, so a test decides how its bytes are split.
  int yes = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::send(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default would end the test process.
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connection::fill() {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(buf, static_cast<size_t>(n));
    return true;
  }
}

std::optional<Reply> Connection::read_reply(bool to_head) {
  if (fd_ < 0) return std::nullopt;
  size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  Reply reply;
  reply.head = buffered_.substr(0, end);
  buffered_.erase(0, end + 4);
  // In "HTTP/1.1 200" the status digits sit at offsets 9 to 11, so a usable head has at least 12
  // bytes.
  if (reply.head.size() < 12 || reply.head.compare(0, 5, "HTTP/") != 0) return std::nullopt;
  reply.status = std::atoi(reply.head.c_str() + 9);
  std::optional<size_t> length;
  size_t pos = reply.head.find("\r\n");
  while (pos != std::string::npos) {
    const size_t next = reply.head.find("\r\n", pos + 2);
    const std::string field = reply.head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    if (strncasecmp(field.c_str(), "Content-Length:", 15) == 0) length = std::strtoull(field.c_str() + 15, nullptr, 10);
    pos = next;
  }
  // These statuses have no body even when a Content-Length is present; waiting for one would block
  // or swallow the start of the next reply.
  const bool bodiless = (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;
  if (bodiless || to_head) return reply;
  if (length) {
    while (buffered_.size() < *length) {
      if (!fill()) return std::nullopt;
    }
    reply.body = buffered_.substr(0, *length);
    buffered_.erase(0, *length);
    return reply;
  }
  while (fill()) {
  }
  reply.body = std::move(buffered_);
  buffered_.clear();
  return reply;
}

bool Connection::closed_by_peer() {
  if (fd_ < 0) return true;
  char c;
  for (;;) {
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    // A reset counts as closed, while a receive timeout gives false.
    if (n < 0) return errno == ECONNRESET;
    // Bytes that arrive before the close are kept for a later read_reply().
    buffered_.push_back(c);
  }
}

}  // namespace raw_http
