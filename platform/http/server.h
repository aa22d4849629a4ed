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
#include "platform/http/message.h"

namespace httplib {
class Server;
}

namespace http {
namespace detail {
class EventServer;
}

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
  // With event_driven: the request bodies held at once, over every
  // connection (256 MiB when zero); a body that would pass it gets 503.
  std::size_t max_held_body_bytes = 0;
  // Waiting connections (idle keep-alive, slow heads) hold no worker: one
  // thread reads every connection and only complete requests reach the
  // workers. Every token method reaches the handler; a request without a
  // body length has an empty body. Plain HTTP only.
  bool event_driven = false;
  // With event_driven: the handler answers at once, never waiting on I/O, on
  // other requests or on a lock held for long. It then runs on the threads
  // that read the connections (`threads` of them, each serving its share)
  // and no request is handed between threads; a handler that waits would
  // hold up every connection of its thread.
  bool answers_at_once = false;
};

// Raises the process's soft limit on open files to its hard limit, so that a
// server's many connections do not starve the rest of the program. Call once
// at start, before other threads run.
void raise_open_file_limit();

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
