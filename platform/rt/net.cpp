// tcp_connect: resolution and non-blocking connect attempts on the pool.
#include "platform/rt/net.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rt/blocking.h"
#include "platform/rt/internal/connect.h"
#include "platform/rt/time.h"

namespace rt::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::string within(const std::string& label, std::chrono::milliseconds budget) {
  return "Could not connect to " + label + " within " + std::to_string(budget.count()) + " ms";
}

// One attempt; an empty fd with ERR set on failure, ERR = ETIMEDOUT when the
// slice ran out.
UniqueFd attempt(const Endpoint& ep, Clock::time_point until, int& err) {
  // The socket is non-blocking so that connect returns at once and the wait happens in poll, where
  // the slice can end it. UniqueFd owns it from here on, so each failure return below also closes
  // it.
  UniqueFd fd(::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    err = errno;
    return {};
  }
  // Zero means the connection was made at once, and the wait is skipped. EINPROGRESS means it is
  // still under way; another errno ends this attempt immediately, leaving its unused time to the
  // next address.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0) {
    if (errno != EINPROGRESS) {
      err = errno;
      return {};
    }
    for (;;) {
      // Rounding up matters because poll counts whole milliseconds: with 0.4 ms left, rounding
      // down would give 0 and report a time-out early, while this waits 1 ms. The time left is
      // worked out anew each round, so an interrupted poll does not extend the slice.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        err = ETIMEDOUT;
        return {};
      }
      pollfd p{fd.get(), POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        return {};
      }
      if (n == 0) continue;  // re-check the clock
      int so_error = 0;
      socklen_t len = sizeof so_error;
      // Writable only means that the connect has ended, well or badly; SO_ERROR tells which. A
      // getsockopt that itself fails is treated as a failed connect.
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
      if (so_error != 0) {
        err = so_error;
        return {};
      }
      break;
    }
  }
  // Callers are promised a blocking socket, so the flag needed for the timed wait is cleared and
  // the other flags are kept.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The old descriptor is closed first, and the source is left at -1 so that its destructor does
    // not close the one taken over.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Tries the endpoints in list order and returns the first connected socket. last_err starts as
// ETIMEDOUT, so an empty list or a deadline already past gives the "within" message.
Result<UniqueFd> connect_any(const std::vector<Endpoint>& endpoints, const std::string& label,
                             Clock::time_point deadline, std::chrono::milliseconds budget) {
  int last_err = ETIMEDOUT;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Time left is divided by addresses left, so what one does not use goes to the rest. With 900
    // ms and three addresses the first gets 300 ms; if it is refused at once, the second gets
    // about 450 ms.
    const auto slice = (deadline - now) / static_cast<long>(endpoints.size() - i);
    int err = 0;
    UniqueFd fd = attempt(endpoints[i], now + slice, err);
    if (fd.get() >= 0) return fd;
    // A refusal says more than a time-out on another address.
    if (err != ETIMEDOUT || last_err == ETIMEDOUT) last_err = err;
  }
  if (last_err == ETIMEDOUT) return Err(within(label, budget));
  return Err("Could not connect to " + label + ": " + std::strerror(last_err));
}

namespace {

Result<UniqueFd> resolve_and_connect(const std::string& host, int port, Clock::time_point deadline,
                                     std::chrono::milliseconds budget) {
  const std::string label = host + ":" + std::to_string(port);
  // Both IPv4 and IPv6 are accepted, but AI_ADDRCONFIG leaves out a family this machine has no
  // address for. Fixing the socket type avoids getting each address once per type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the reason is in errno; the other codes have their own text from
    // gai_strerror.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return Err("Could not resolve host '" + host + "': " + why);
  }
  std::vector<Endpoint> endpoints;
  for (addrinfo* a = list; a; a = a->ai_next) {
    // An address larger than the storage is skipped, since the copy below would overrun it.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint ep;
    std::memcpy(&ep.addr, a->ai_addr, a->ai_addrlen);
    ep.len = a->ai_addrlen;
    endpoints.push_back(ep);
  }
  ::freeaddrinfo(list);
  if (endpoints.empty()) return Err("Could not resolve host '" + host + "': no address");
  return connect_any(endpoints, label, deadline, budget);
}

}  // namespace
}  // namespace rt::detail

namespace rt {

Task<Result<int>> tcp_connect(std::string host, int port, std::chrono::milliseconds budget) {
  if (host.empty()) co_return Err("Could not connect: no host name given");
  if (port < 1 || port > 65535) {
    co_return Err("Could not connect to " + host + ":" + std::to_string(port) +
                  ": the port must be between 1 and 65535");
  }
  // The deadline is fixed before the job is queued, so time spent waiting for a pool thread counts
  // against the budget. The job captures copies because it can outlive this coroutine's frame.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  // The pool side keeps to the budget on its own; the loop-side timeout also
  // bounds a name lookup that hangs.
  auto job = blocking([host, port, deadline, budget] {
    return detail::resolve_and_connect(host, port, deadline, budget);
  });
  auto outcome = co_await timeout(budget, std::move(job));
  if (!outcome) co_return Err("Could not connect to " + host + ":" + std::to_string(port) +
                              " within " + std::to_string(budget.count()) + " ms");
  // There are two layers of failure: an empty outcome means the loop-side time ran out, a failed
  // Result carries the message from the pool.
  if (!outcome->ok()) co_return outcome->failure();
  // Until this release the UniqueFd would close the socket; afterwards the caller must.
  co_return outcome->value().release();
}

}  // namespace rt
