// A peer on loopback that sends what it is given, for readers behind a socket.
// serve() hands the next client exactly the given bytes and then ends its
// sending side, so the client sees those bytes and then the end of the
// stream, never a stall. It reads what the client sends meanwhile (closing
// with unread bytes would reset the connection and drop what is in flight),
// until finish(), called once the client is done.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/port_listener.h"

namespace peers {

class BytesPeer {
 public:
  BytesPeer() {
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) std::abort();
  }
  BytesPeer(const BytesPeer&) = delete;
  BytesPeer& operator=(const BytesPeer&) = delete;

  int port() const { return listener_.port(); }

  // Serves BYTES to the next connection, on a thread of its own.
  void serve(std::string bytes) {
    thread_ = std::thread([this, bytes = std::move(bytes)] {
      if (!wait_for(listener_.fd())) return;
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
          pollfd p[2] = {{fd, POLLOUT, 0}, {stop_, POLLIN, 0}};
          if (::poll(p, 2, -1) < 0 || p[1].revents) break;
          drain(fd);
        } else {
          break;
        }
      }
      ::shutdown(fd, SHUT_WR);
      while (wait_for(fd) && drain(fd)) {
      }
      ::close(fd);
    });
  }
  // The client is done with the connection (or never made one).
  void finish() {
    const std::uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) != sizeof one) std::abort();
    if (thread_.joinable()) thread_.join();
    std::uint64_t count = 0;
    if (::read(stop_, &count, sizeof count) != sizeof count) std::abort();
  }

 private:
  // Whether FD became readable before finish().
  bool wait_for(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    return ::poll(p, 2, -1) > 0 && !p[1].revents;
  }
  // Reads what is there; false at the end of the stream.
  static bool drain(int fd) {
    char sink[4096];
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    return n > 0 || (n < 0 && errno == EAGAIN);
  }

  PortListener listener_;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace peers
