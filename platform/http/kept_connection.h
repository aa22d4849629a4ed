// GETs one after another over one kept-alive HTTP/1.1 connection, for a poll
// that asks one loopback host dozens of small questions at a time: a
// transfer library's setup per request costs several times the answer, this
// costs little more than the socket calls. Plain http:// only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace http {

class KeptConnection {
 public:
  KeptConnection() = default;
  ~KeptConnection();  // closes the connection
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  // One answer per URL, in order, until STOP (asked before each request)
  // says to end; any HTTP status is an answer. The connection is used again
  // while its peer keeps it, from one call to the next; one the peer closed
  // while idle is replaced and the question asked again there. Each request
  // has BOUND, connecting included; an answer longer than MAX_BODY fails
  // with the client's wording, a URL that is not http:// without being sent.
  // Blocking, worker threads only (rt::blocking); calls take turns.
  std::vector<Result<Response>> get_each(const std::vector<std::string>& urls, std::chrono::milliseconds bound,
                                         std::size_t max_body = kAnswerBodyBound,
                                         const std::function<bool()>& stop = {});

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string origin_;  // of fd_
};

}  // namespace http
