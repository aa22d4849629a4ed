#include "platform/http/event_server.h"
#include "platform/text/ascii.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace http {
namespace {

using detail::is_token;

using Clock = std::chrono::steady_clock;

// A request head must arrive whole within this, counted from its first byte.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
// A connection waiting for its next request is closed after this.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// A body or a reply that makes no progress for this long is given up.
constexpr auto kStallTimeout = std::chrono::seconds(30);
// Requests still being answered when stop() runs get this long to finish.
constexpr auto kDrainTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxConnections = 8192;
constexpr std::size_t kDefaultWorkers = 8;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kDefaultHeldBodies = std::size_t{256} << 20;
// While accepting waits for a descriptor, it is tried again this often:
// one freed elsewhere in the process sends no event.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

enum class ConnState { Reading, Handling, Writing };

const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

// Header values from a handler go on the wire without line breaks, so a
// value can never start a header of its own.
void append_header_safe(std::string& out, std::string_view s) {
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string serialise(const ServerResponse& res, bool head_only, bool keep_alive, bool http10) {
  const bool bodiless = has_no_body(res.status);
  const bool with_body = !head_only && !bodiless;
  std::size_t size = 96 + (with_body ? res.body.size() : 0);
  for (const auto& [name, value] : res.headers) size += name.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out.append("HTTP/1.1 ").append(std::to_string(res.status)).append(" ").append(reason_of(res.status)).append("\r\n");
  bool has_type = false;
  for (const auto& [name, value] : res.headers) {
    if (text::ascii_iequals(name, "Content-Length") || text::ascii_iequals(name, "Connection") ||
        text::ascii_iequals(name, "Transfer-Encoding")) {
      continue;
    }
    if (!is_token(name)) continue;
    has_type = has_type || text::ascii_iequals(name, "Content-Type");
    out.append(name).append(": ");
    append_header_safe(out, value);
    out.append("\r\n");
  }
  if (!bodiless) {
    if (!has_type && !res.body.empty()) out.append("Content-Type: text/plain\r\n");
    out.append("Content-Length: ").append(std::to_string(res.body.size())).append("\r\n");
  }
  if (!keep_alive) {
    out.append("Connection: close\r\n");
  } else if (http10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
  if (with_body) out.append(res.body);
  return out;
}

std::string error_reply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Connections held at once: half of the descriptors the process may open,
// so that the rest of the program still has its share.
std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 1, kMaxConnections);
}

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

namespace detail {

struct EventServer::Conn {
  explicit Conn(std::size_t max_body) : parser(max_body) {}
  int fd = -1;
  ConnState state = ConnState::Reading;
  std::uint32_t watching = EPOLLIN;  // the events its epoll entry asks for
  std::string in;
  std::string out;
  std::size_t out_off = 0;
  bool close_after = false;
  bool http10 = false;  // of the request being answered
  std::size_t served = 0;
  Clock::time_point deadline;
  bool request_started = false;  // the first byte of the next request has arrived
  bool continue_sent = false;
  bool abandoned = false;        // the peer hung up while its request was being answered
  std::size_t charged = 0;       // of the budget of every body: what its body holds
  RequestParser parser;
};

EventServer::EventServer(const Server::Handler& handler, const ServerOptions& options)
    : handler_(handler),
      options_(options),
      body_budget_(options.max_held_body_bytes ? options.max_held_body_bytes : kDefaultHeldBodies) {}

EventServer::~EventServer() {
  stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (auto& loop : loops_) {
    for (int fd : {loop->epoll_fd, loop->wake_fd}) {
      if (fd >= 0) ::close(fd);
    }
  }
}

Result<int> EventServer::start(const std::string& host, int port) {
  if (listen_fd_ >= 0 || !loops_.empty()) return Err("The server was already started");
  auto fail = [&](int err) -> Result<int> {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return Err("Could not listen on " + host + ":" + std::to_string(port) + ": " +
               (err ? std::system_category().message(err) : std::string("the address is not available")));
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return fail(0);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addrs(found, &::freeaddrinfo);
  listen_fd_ = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  if (listen_fd_ < 0) return fail(errno);
  // Rebinding over TIME_WAIT only; no SO_REUSEPORT, so a second server on
  // the same port fails instead of sharing it.
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listen_fd_, found->ai_addr, found->ai_addrlen) != 0) return fail(errno);
  if (::listen(listen_fd_, SOMAXCONN) != 0) return fail(errno);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail(errno);
  const int bound_port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  const std::size_t threads = options_.threads ? options_.threads : kDefaultWorkers;
  const std::size_t loops = options_.answers_at_once ? threads : 1;
  // Several loops share the listener; each connection arrival wakes one of
  // those that wait, and each keeps the connections it accepted.
  const std::uint32_t listen_events = loops > 1 ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN;
  for (std::size_t i = 0; i < loops; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const bool made = loop->epoll_fd >= 0 && loop->wake_fd >= 0;
    const int err = errno;
    loops_.push_back(std::move(loop));
    if (!made) return fail(err);
    epoll_event ev{};
    ev.events = listen_events;
    ev.data.u64 = 0;  // the listener
    ::epoll_ctl(loops_.back()->epoll_fd, EPOLL_CTL_ADD, listen_fd_, &ev);
    ev.events = EPOLLIN;
    ev.data.u64 = 1;  // the wake-up
    ::epoll_ctl(loops_.back()->epoll_fd, EPOLL_CTL_ADD, loops_.back()->wake_fd, &ev);
  }
  listening_loops_ = loops;

  if (!options_.answers_at_once) {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { worker_loop(); });
  }
  for (auto& loop : loops_) {
    loop->thread = std::thread([this, l = loop.get()] { io_loop(*l); });
    ::pthread_setname_np(loop->thread.native_handle(), "http-io");  // named before start() returns
  }
  return bound_port;
}

void EventServer::stop() {
  stopping_ = true;
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) wake(*loop);
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  {
    std::lock_guard lock(jobs_mutex_);
    workers_quit_ = true;
  }
  jobs_cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

void EventServer::wake(const Loop& loop) {
  const std::uint64_t one = 1;
  (void)!::write(loop.wake_fd, &one, sizeof one);
}

ServerResponse EventServer::answer(const ServerRequest& request) const {
  try {
    return handler_(request);
  } catch (const std::exception& e) {
    return ServerResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string("Internal error: ") + e.what()};
  } catch (...) {
    return ServerResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error"};
  }
}

void EventServer::worker_loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_cv_.wait(lock, [&] { return !jobs_.empty() || workers_quit_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    ServerResponse reply = answer(job.request);
    {
      std::lock_guard lock(done_mutex_);
      done_.push_back(Done{job.conn, std::move(reply), job.head_only});
    }
    wake(*loops_.front());
  }
}

void EventServer::io_loop(Loop& loop) {
  const int epoll_fd = loop.epoll_fd;
  const bool inline_answers = options_.answers_at_once;
  std::unordered_map<std::uint64_t, Conn> conns;
  const std::size_t max_body = options_.max_body_bytes ? options_.max_body_bytes : (std::size_t{100} << 20);
  const std::size_t max_conns = connection_cap();
  const std::uint32_t listen_events = loops_.size() > 1 ? EPOLLIN | EPOLLEXCLUSIVE : EPOLLIN;
  bool listening = true;
  // Accepting stops while no descriptor or connection slot is free, instead
  // of waking for a listener that stays readable.
  bool accept_paused = false;
  std::optional<Clock::time_point> drain_deadline;
  Clock::time_point last_retry = Clock::now();
  // No deadline of a connection is earlier than this: the loop sleeps until
  // then, or for good while it holds no connection.
  Clock::time_point next_expiry = Clock::time_point::max();

  auto set_deadline = [&](Conn& c, Clock::time_point at) {
    c.deadline = at;
    next_expiry = std::min(next_expiry, at);
  };
  auto release_body = [&](Conn& c) {
    held_bodies_ -= c.charged;
    c.charged = 0;
  };
  // Charges what C's body holds now against the budget of every body;
  // false, and nothing charged, when it does not fit.
  auto charge_body = [&](Conn& c) {
    const std::size_t holds = c.parser.request().body.capacity();
    if (holds <= c.charged) return true;
    const std::size_t more = holds - c.charged;
    if (held_bodies_.fetch_add(more) + more > body_budget_) {
      held_bodies_ -= more;
      return false;
    }
    c.charged = holds;
    return true;
  };

  auto interest = [&](std::uint64_t id, Conn& c, std::uint32_t events) {
    if (c.watching == events) return;
    c.watching = events;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
  };
  // An exclusive entry cannot be modified, only removed and added again.
  auto pause_accepting = [&](bool paused) {
    if (accept_paused == paused || !listening) return;
    accept_paused = paused;
    if (paused) last_retry = Clock::now();
    epoll_event ev{};
    ev.events = listen_events;
    ev.data.u64 = 0;
    ::epoll_ctl(epoll_fd, paused ? EPOLL_CTL_DEL : EPOLL_CTL_ADD, listen_fd_, &ev);
  };
  auto forget = [&](std::unordered_map<std::uint64_t, Conn>::iterator it) {
    release_body(it->second);
    ::close(it->second.fd);
    conns.erase(it);
    --open_conns_;
    pause_accepting(false);
  };
  auto close_conn = [&](std::uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    forget(it);
  };
  auto wait_for_request = [&](std::uint64_t id, Conn& c) {
    c.state = ConnState::Reading;
    c.continue_sent = false;
    c.request_started = !c.in.empty();
    set_deadline(c, Clock::now() + (c.request_started ? kHeadTimeout : kIdleTimeout));
    interest(id, c, EPOLLIN);
  };
  // Sends what C has to send; what the socket does not take now waits for
  // it to be writable. True when everything went and C reads again; false
  // when it waits, or was closed (C is gone then).
  auto flush = [&](std::uint64_t id, Conn& c) {
    bool moved = false;
    while (c.out_off < c.out.size()) {
      const ssize_t sent = ::send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off, MSG_NOSIGNAL);
      if (sent > 0) {
        c.out_off += static_cast<std::size_t>(sent);
        moved = true;
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && errno != EAGAIN) {
        close_conn(id);
        return false;
      }
      if (moved) set_deadline(c, Clock::now() + kStallTimeout);
      interest(id, c, EPOLLOUT);
      return false;
    }
    c.out.clear();
    if (c.close_after || stopping_) {
      close_conn(id);
      return false;
    }
    wait_for_request(id, c);
    return true;
  };
  auto begin_write = [&](std::uint64_t id, Conn& c, std::string bytes) {
    c.out = std::move(bytes);
    c.out_off = 0;
    c.state = ConnState::Writing;
    set_deadline(c, Clock::now() + kStallTimeout);
    return flush(id, c);
  };
  auto reject = [&](std::uint64_t id, Conn& c, int status) {
    c.close_after = true;
    c.in.clear();
    c.parser.reset();
    release_body(c);
    begin_write(id, c, error_reply(status));
  };
  // Parses what has arrived and what C kept, request after request: each
  // complete one is answered here, or handed to the workers (then C waits
  // for their answer).
  auto advance = [&](std::uint64_t id, Conn& c, std::string_view fresh) {
    for (;;) {
      if (c.in.empty() && fresh.empty()) return;
      if (!c.request_started) {
        c.request_started = true;
        set_deadline(c, Clock::now() + kHeadTimeout);
      }
      RequestParser& p = c.parser;
      const bool had_head = p.head_done();
      // Bytes are parsed where they arrived; only what the request did not take is kept.
      if (c.in.empty()) {
        fresh.remove_prefix(p.feed(fresh));
        c.in.assign(fresh);
      } else {
        c.in.append(fresh);
        c.in.erase(0, p.feed(c.in));
      }
      fresh = {};
      if (p.state() == RequestParser::State::Bad) return reject(id, c, p.status());
      if (!charge_body(c)) return reject(id, c, 503);
      if (!had_head && p.head_done()) set_deadline(c, Clock::now() + kStallTimeout);
      if (p.state() == RequestParser::State::NeedMore) {
        if (p.head_done() && p.expect_continue() && !c.continue_sent) {
          c.continue_sent = true;
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          // A fresh connection's send buffer takes these few bytes at once.
          (void)!::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
        }
        return;
      }
      ++c.served;
      const bool last = options_.keep_alive_requests && c.served >= options_.keep_alive_requests;
      c.close_after = !p.keep_alive() || last;
      c.http10 = p.http10();
      const bool head_only = text::ascii_iequals(p.request().method, "HEAD");
      p.request().connection = id - 1;  // ids count from 2
      if (inline_answers) {
        const ServerResponse reply = answer(p.request());
        p.reset();
        release_body(c);
        if (!begin_write(id, c, serialise(reply, head_only, !c.close_after, c.http10))) return;
        continue;  // a pipelined request may be buffered already
      }
      c.state = ConnState::Handling;
      interest(id, c, 0);
      Job job;
      job.conn = id;
      job.head_only = head_only;
      job.request = std::move(p.request());
      p.reset();
      {
        std::lock_guard lock(jobs_mutex_);
        jobs_.push_back(std::move(job));
      }
      jobs_cv_.notify_one();
      return;
    }
  };
  auto accept_all = [&](Clock::time_point now) {
    // With several loops each takes one connection per wake-up, so that
    // connections arriving together spread over the loops.
    // At the cap, or out of descriptors or memory, the listener leaves the
    // epoll set and the backlog holds the rest until a connection closes:
    // accepting only to close would keep the clients reconnecting.
    for (std::size_t taken = 0; !accept_paused && (loops_.size() == 1 || taken < 1);) {
      if (open_conns_ >= max_conns) {
        pause_accepting(true);
        break;
      }
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        pause_accepting(true);
        break;
      }
      ++taken;
      ++open_conns_;
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      const std::uint64_t cid = next_id_++;
      Conn& c = conns.try_emplace(cid, max_body).first->second;
      c.fd = fd;
      set_deadline(c, now + kIdleTimeout);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = cid;
      ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    }
  };

  const auto read_buf = std::make_unique<char[]>(kReadChunk);
  epoll_event events[256];
  for (;;) {
    if (stopping_ && listening) {
      listening = false;
      if (!accept_paused) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, listen_fd_, nullptr);
      // No loop touches the listener once it left its epoll set.
      if (--listening_loops_ == 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
      }
      drain_deadline = Clock::now() + kDrainTimeout;
    }
    if (stopping_) {
      std::vector<std::uint64_t> waiting;
      for (auto& [id, c] : conns) {
        if (c.state == ConnState::Reading) waiting.push_back(id);
        else c.close_after = true;
      }
      for (auto id : waiting) close_conn(id);
      if (conns.empty() || Clock::now() >= *drain_deadline) break;
    }

    // Asleep until an event, the next deadline, the next try at accepting
    // or the end of the drain.
    Clock::time_point until = conns.empty() ? Clock::time_point::max() : next_expiry;
    if (accept_paused && listening) until = std::min(until, last_retry + kAcceptRetry);
    if (drain_deadline) until = std::min(until, *drain_deadline);
    int timeout_ms = -1;
    if (until != Clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int n = ::epoll_wait(epoll_fd, events, 256, timeout_ms);
    const auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == 0) {
        if (listening) accept_all(now);
        continue;
      }
      if (id == 1) {
        std::uint64_t count;
        (void)!::read(loop.wake_fd, &count, sizeof count);
        continue;
      }
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      Conn& c = it->second;
      if (c.state == ConnState::Handling && (events[i].events & (EPOLLHUP | EPOLLERR))) {
        // Reported whatever the interest; stop watching until the answer is in.
        ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
        c.abandoned = true;
        continue;
      }
      if (c.state == ConnState::Reading && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        const ssize_t got = ::recv(c.fd, read_buf.get(), kReadChunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          close_conn(id);
          continue;
        }
        if (got > 0) {
          if (c.parser.head_done()) set_deadline(c, now + kStallTimeout);
          advance(id, c, std::string_view(read_buf.get(), static_cast<std::size_t>(got)));
        }
      } else if (c.state == ConnState::Writing && (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
        if (flush(id, c)) advance(id, c, {});  // a pipelined request may be buffered already
      }
    }

    if (!inline_answers) {
      std::deque<Done> done;
      {
        std::lock_guard lock(done_mutex_);
        done.swap(done_);
      }
      for (auto& d : done) {
        auto it = conns.find(d.conn);
        if (it == conns.end()) continue;
        Conn& c = it->second;
        if (c.abandoned) {
          forget(it);
          continue;
        }
        release_body(c);
        if (stopping_) c.close_after = true;
        if (begin_write(d.conn, c, serialise(d.response, d.head_only, !c.close_after, c.http10))) advance(d.conn, c, {});
      }
    }

    if (now >= next_expiry) {
      next_expiry = Clock::time_point::max();
      std::vector<std::uint64_t> expired;
      for (auto& [cid, c] : conns) {
        if (c.state == ConnState::Handling) continue;
        if (now >= c.deadline) {
          expired.push_back(cid);
        } else {
          next_expiry = std::min(next_expiry, c.deadline);
        }
      }
      for (auto cid : expired) close_conn(cid);
    }
    if (accept_paused && now - last_retry >= kAcceptRetry) {
      last_retry = now;
      // Descriptors freed elsewhere in the process let accepting resume too.
      if (open_conns_ < max_conns) {
        pause_accepting(false);
        if (listening) accept_all(now);
      }
    }
  }
  std::vector<std::uint64_t> left;
  for (auto& [cid, c] : conns) left.push_back(cid);
  for (auto cid : left) close_conn(cid);
}

}  // namespace detail
}  // namespace http
