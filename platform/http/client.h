// HTTP client on libcurl: one request in, status, headers and body out. TLS
// peers are verified unless a request says otherwise (loopback emulators with
// self-signed certificates); redirects are followed only when asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/message.h"
#include "platform/rt/task.h"

namespace http {

// The most body an answer may carry unless its request says otherwise (the
// JSON reader's own bound), and the most a download to a file may carry.
inline constexpr std::size_t kAnswerBodyBound = std::size_t{32} << 20;
inline constexpr std::size_t kDownloadBodyBound = std::size_t{4} << 30;

struct Request {
  std::string method = "GET";  // any token: GET, HEAD, POST, PUT, PATCH, DELETE, …
  std::string url;             // http:// or https:// only
  Headers headers{};           // sent in this order; an empty value sends "Name:" with no value
  std::string body{};
  // Whole-request limit, connecting included; non-positive means 30 s.
  std::chrono::milliseconds timeout{30000};
  bool verify_tls = true;
  // Sends "/a/../b" and "%2F" as written instead of normalising the path.
  bool path_as_is = false;
  bool follow_redirects = false;  // at most 10 hops when set
  // A longer body (declared or sent) ends the transfer with an error naming
  // the URL's host and this bound.
  std::size_t max_body = kAnswerBodyBound;
  // When set, a 2xx answer's body goes here as it arrives instead of into
  // Response::body (another answer's, the peer's account of its error, is
  // kept there); false from it ends the transfer with an error.
  std::function<bool(std::string_view)> body_sink{};
};

struct Response {
  long status = 0;
  Headers headers{};  // of the final response, in arrival order
  std::string body{};

  // The first header called NAME (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The body as UTF-8, decoded from the Content-Type charset (UTF-8 when
  // none is given; bytes that do not decode become U+FFFD; a UTF-8 BOM is dropped).
  std::string text() const;
};

// Thread-safe and shareable: any number of threads may send at once. Idle
// connections, DNS answers and TLS sessions are reused between requests.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs REQUEST, blocking until the response has arrived or the time-out.
  // Any HTTP status is a success; failure means no response, with curl's
  // wording ("Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't
  // connect to server", "Operation timed out after 50 milliseconds with 0
  // bytes received"). The URL is not repeated in the text, as it may carry
  // secrets. Worker threads only (rt::blocking).
  [[nodiscard]] Result<Response> send(const Request& request) const;

  // send() on the blocking pool, resuming on the UI thread. Await it on the
  // UI thread; this Client must outlive the task (shared_client() always
  // does). A cancelled fetch lets the request run to its end (at most its
  // time-out) and drops the response.
  rt::Task<Result<Response>> fetch(Request request) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide client, made on first use.
Client& shared_client();

}  // namespace http
