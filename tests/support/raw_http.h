// HTTP/1.1 spoken by hand over one loopback TCP connection, for tests that
// need what a client library hides: idle keep-alive connections held open,
// heads sent in pieces, odd methods and framings, pipelined requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace raw_http {

struct Reply {
  int status = 0;
  std::string head;  // status line and header fields, up to the empty line
  std::string body;
};

class Connection {
 public:
  // Connects to 127.0.0.1:PORT; every later send and read gives up after
  // 120 s, so a server that never answers fails the test instead of hanging it.
  explicit Connection(int port);
  ~Connection();
  Connection(Connection&& o) noexcept : fd_(o.fd_), buffered_(std::move(o.buffered_)) { o.fd_ = -1; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Sends every byte of DATA; false when the connection failed.
  bool send(std::string_view data);
  // The next reply (an interim 100 Continue included), framed by its
  // Content-Length or by the end of the connection (no body at all for the
  // reply to a HEAD request); nullopt on failure.
  std::optional<Reply> read_reply(bool to_head = false);
  // True when the peer has closed the connection (waits up to 120 s).
  bool closed_by_peer();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace raw_http
