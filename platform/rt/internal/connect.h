// The blocking half of tcp_connect, exposed for tests. Runs on a pool thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace rt::detail {

// An owned socket descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Tries ENDPOINTS in order before DEADLINE (real time), splitting what is left
// evenly over the endpoints still to try. LABEL ("host:port") names the peer in
// messages.
Result<UniqueFd> connect_any(const std::vector<Endpoint>& endpoints, const std::string& label,
                             std::chrono::steady_clock::time_point deadline,
                             std::chrono::milliseconds budget);

}  // namespace rt::detail
