// The event-driven core behind http::Server for servers that must stay
// answerable under many connections: one thread reads and writes every
// connection with epoll, and only a complete request takes a worker. An idle
// keep-alive connection or a client dripping its head a line at a time
// therefore costs a buffer, never a thread; a head that takes too long, an
// idle connection and a stalled transfer are closed after their own limits.
// A handler that answers at once (ServerOptions::answers_at_once) runs on
// the reading threads instead, several of them, each serving its share of
// the connections, so that no request is handed between threads.
//
// Use it through http::Server with ServerOptions::event_driven.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/request_parser.h"
#include "platform/http/server.h"

namespace http::detail {

class EventServer {
 public:
  // HANDLER must outlive stop(); it runs on the worker threads.
  EventServer(const Server::Handler& handler, const ServerOptions& options);
  ~EventServer();  // stop()
  EventServer(const EventServer&) = delete;
  EventServer& operator=(const EventServer&) = delete;

  // Binds HOST:PORT (0: a free port) and serves on background threads; the
  // bound port or the system's text of the failure. Once per server.
  [[nodiscard]] Result<int> start(const std::string& host, int port);

  // Stops accepting, closes connections that wait for a request, lets the
  // requests in flight be answered, and returns when every thread has
  // ended. Blocks. Safe to call twice.
  void stop();

  struct Conn;
  struct Job {
    std::uint64_t conn = 0;
    ServerRequest request;
    bool head_only = false;
  };
  struct Done {
    std::uint64_t conn = 0;
    ServerResponse response;
    bool head_only = false;
  };

 private:
  // One reading thread: its epoll set (the listener and its connections)
  // and the eventfd that wakes it.
  struct Loop {
    int epoll_fd = -1;
    int wake_fd = -1;
    std::thread thread;
  };

  void io_loop(Loop& loop);  // the threads are named "http-io"
  void worker_loop();
  static void wake(const Loop& loop);
  ServerResponse answer(const ServerRequest& request) const;  // an exception becomes a 500

  const Server::Handler& handler_;
  ServerOptions options_;
  int listen_fd_ = -1;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> listening_loops_{0};  // the last to let go closes the listener
  std::atomic<std::uint64_t> next_id_{2};        // 0 and 1 mark the listener and the wake-up
  std::atomic<std::size_t> open_conns_{0};       // of every loop
  // Bytes the request bodies of every loop hold, against their budget.
  const std::size_t body_budget_;
  std::atomic<std::size_t> held_bodies_{0};

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<Job> jobs_;
  bool workers_quit_ = false;

  std::mutex done_mutex_;
  std::deque<Done> done_;
};

}  // namespace http::detail
