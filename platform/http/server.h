// A small HTTP server on cpp-httplib for loopback peers (mock servers, test
// hosts): one handler receives every request, whatever its method or path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/result.h"
#include "platform/http/client.h"

namespace httplib {
class Server;
}

namespace http {
namespace detail {
class EventServer;
}

struct ServerRequest {
  std::string method{};
  std::string path{};    // percent-decoded, without the query
  std::string query{};   // raw, without the '?'
  Headers headers{};     // names as sent; order grouped by name
  std::string body{};
  std::string target{};  // the raw request target: path and query as sent
  // The connection that carried it, numbered 1, 2, … in accepting order;
  // 0 from the thread-per-connection core, which does not tell.
  std::uint64_t connection = 0;
};

struct ServerResponse {
  int status = 200;
  Headers headers{};  // without Content-Type a non-empty body is sent as text/plain
  std::string body{};
};

// PEM files for serving HTTPS.
struct TlsFiles {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

// Tuning of a server; zero keeps the library's default.
struct ServerOptions {
  std::size_t max_body_bytes = 0;       // larger request bodies get 413
  std::size_t threads = 0;              // worker threads (each serves one connection at a time)
  std::size_t keep_alive_requests = 0;  // requests per connection before it is closed
  // Waiting connections (idle keep-alive, slow heads) hold no worker: one
  // thread reads every connection and only complete requests reach the
  // workers. Every token method reaches the handler; a request without a
  // body length has an empty body. Plain HTTP only.
  bool event_driven = false;
};

class Server {
 public:
  // Called on the server's worker threads, several at once: HANDLER must be
  // thread-safe and must not touch UI state (post to the UI thread instead).
  // An exception it throws becomes a 500 response. It must outlive stop().
  using Handler = std::function<ServerResponse(const ServerRequest&)>;

  explicit Server(Handler handler);
  Server(Handler handler, TlsFiles tls);
  Server(Handler handler, ServerOptions options);
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds HOST:PORT (PORT 0: a free port) and serves on background threads.
  // Returns the bound port, or a failure such as "Could not listen on
  // 127.0.0.1:7071: Address already in use". Any thread; once per Server.
  [[nodiscard]] Result<int> start(std::string host = "127.0.0.1", int port = 0);

  // Stops accepting, lets requests in flight finish, and returns once every
  // worker has ended (an idle keep-alive connection is dropped within about a
  // second). Blocks: worker threads or shutdown only. Safe to call twice.
  void stop();

  // The bound port; 0 before start().
  int port() const { return port_; }

 private:
  Handler handler_;
  std::optional<TlsFiles> tls_;
  ServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<detail::EventServer> events_;
  std::thread listener_;
  std::atomic<bool> listener_ended_{false};
  int port_ = 0;
};

}  // namespace http
