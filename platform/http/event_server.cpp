#include "platform/http/event_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace http::detail {
namespace {

using Clock = std::chrono::steady_clock;

// A request head must arrive whole within this, counted from its first byte.
constexpr auto kHeadTimeout = std::chrono::seconds(10);
// A connection waiting for its next request is closed after this.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// A body or a reply that makes no progress for this long is given up.
constexpr auto kStallTimeout = std::chrono::seconds(30);
// Requests still being answered when stop() runs get this long to finish.
constexpr auto kDrainTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxConnections = 8192;
constexpr std::size_t kDefaultWorkers = 8;
constexpr std::size_t kReadChunk = 64 * 1024;

enum class ConnState { Reading, Handling, Writing };

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (iequals(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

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
std::string header_safe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

bool has_no_body(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string serialise(const ServerResponse& res, bool head_only, bool keep_alive, bool http10) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_of(res.status) + "\r\n";
  bool has_type = false;
  for (const auto& [name, value] : res.headers) {
    if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Transfer-Encoding")) continue;
    if (!is_token(name)) continue;
    has_type = has_type || iequals(name, "Content-Type");
    out += name + ": " + header_safe(value) + "\r\n";
  }
  const bool bodiless = has_no_body(res.status);
  if (!bodiless) {
    if (!has_type && !res.body.empty()) out += "Content-Type: text/plain\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  }
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (http10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  if (!head_only && !bodiless) out += res.body;
  return out;
}

std::string error_reply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// What is known of the request being read on one connection. The head is
// parsed once; a chunked body is decoded as it arrives, so a body sent in
// many small pieces is not scanned again from its start on every read.
struct Pending {
  std::size_t head_scan = 0;  // bytes of the buffer already searched for the end of the head
  bool head_done = false;
  std::size_t head_len = 0;
  ServerRequest request;
  bool keep_alive = true;
  bool http10 = false;
  bool expect_continue = false;
  bool continue_sent = false;
  bool chunked = false;
  std::size_t content_length = 0;
  std::size_t chunk_scan = 0;  // offset of the next chunk header in the buffer
  bool chunks_done = false;
};

}  // namespace

struct EventServer::Conn {
  int fd = -1;
  ConnState state = ConnState::Reading;
  std::string in;
  std::string out;
  std::size_t out_off = 0;
  bool close_after = false;
  std::size_t served = 0;
  Clock::time_point deadline;
  bool request_started = false;  // the first byte of the next request has arrived
  bool abandoned = false;        // the peer hung up while its request was being answered
  Pending pending;
};

namespace {

enum class Parse { NeedMore, Done, Bad };

struct ParseOutcome {
  Parse result = Parse::NeedMore;
  int status = 400;           // for Bad
  std::size_t consumed = 0;   // for Done: bytes of the buffer that made the request
};

ParseOutcome parse_head(std::string& buf, Pending& p, std::size_t max_body) {
  // Empty lines before a request line are tolerated.
  while (p.head_scan == 0 && (buf.starts_with("\r\n") || buf.starts_with("\n"))) {
    buf.erase(0, buf[0] == '\r' ? 2 : 1);
  }
  const std::size_t from = p.head_scan > 3 ? p.head_scan - 3 : 0;
  const std::size_t end = buf.find("\r\n\r\n", from);
  if (end == std::string::npos) {
    p.head_scan = buf.size();
    if (buf.size() > kMaxHeadBytes) return {Parse::Bad, 431, 0};
    return {};
  }
  if (end + 4 > kMaxHeadBytes) return {Parse::Bad, 431, 0};
  p.head_done = true;
  p.head_len = end + 4;
  std::string_view head(buf.data(), end);

  const std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return {Parse::Bad, 400, 0};
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return {Parse::Bad, 400, 0};
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return {Parse::Bad, 400, 0};
  }
  if (version == "HTTP/1.0") {
    p.http10 = true;
    p.keep_alive = false;
  } else if (version != "HTTP/1.1") {
    return {Parse::Bad, version.starts_with("HTTP/") ? 505 : 400, 0};
  }

  ServerRequest& req = p.request;
  req.method = std::string(method);
  req.target = std::string(target);
  const std::size_t q = target.find('?');
  req.path = percent_decode(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));

  std::optional<std::size_t> length;
  bool has_te = false;
  while (!rest.empty()) {
    const std::size_t e = rest.find("\r\n");
    std::string_view field = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return {Parse::Bad, 400, 0};
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim_ows(field.substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return {Parse::Bad, 400, 0};
    }
    req.headers.emplace_back(std::string(name), std::string(value));
    if (iequals(name, "Content-Length")) {
      if (value.empty() || value.size() > 19) return {Parse::Bad, value.size() > 19 ? 413 : 400, 0};
      std::size_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return {Parse::Bad, 400, 0};
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (length && *length != n) return {Parse::Bad, 400, 0};
      length = n;
    } else if (iequals(name, "Transfer-Encoding")) {
      // Only chunked is understood, and only as the last coding.
      has_te = true;
      std::string_view last = value.substr(value.rfind(',') == std::string_view::npos ? 0 : value.rfind(',') + 1);
      if (!iequals(trim_ows(last), "chunked") || p.http10) return {Parse::Bad, 400, 0};
      p.chunked = true;
    } else if (iequals(name, "Connection")) {
      if (contains_token(value, "close")) p.keep_alive = false;
      if (p.http10 && contains_token(value, "keep-alive")) p.keep_alive = true;
    } else if (iequals(name, "Expect")) {
      if (iequals(value, "100-continue") && !p.http10) p.expect_continue = true;
    }
  }
  // Both framings at once is how requests are smuggled past proxies.
  if (has_te && length) return {Parse::Bad, 400, 0};
  if (length && *length > max_body) return {Parse::Bad, 413, 0};
  p.content_length = length.value_or(0);
  p.chunk_scan = p.head_len;
  return {};
}

// Decodes the chunks that have arrived; Done once the last chunk and the
// trailers are in.
ParseOutcome parse_chunks(const std::string& buf, Pending& p, std::size_t max_body) {
  std::string& body = p.request.body;
  for (;;) {
    const std::size_t eol = buf.find("\r\n", p.chunk_scan);
    if (eol == std::string::npos) {
      if (buf.size() - p.chunk_scan > 1024) return {Parse::Bad, 400, 0};
      return {};
    }
    if (p.chunks_done) {
      // Trailer fields, up to an empty line; they are not kept.
      if (eol == p.chunk_scan) return {Parse::Done, 0, eol + 2};
      if (eol - p.chunk_scan > kMaxHeadBytes) return {Parse::Bad, 431, 0};
      p.chunk_scan = eol + 2;
      continue;
    }
    std::string_view size_line(buf.data() + p.chunk_scan, eol - p.chunk_scan);
    size_line = trim_ows(size_line.substr(0, size_line.find(';')));
    if (size_line.empty() || size_line.size() > 15) return {Parse::Bad, 400, 0};
    std::size_t n = 0;
    for (char c : size_line) {
      const int v = hex_value(c);
      if (v < 0) return {Parse::Bad, 400, 0};
      n = n * 16 + static_cast<std::size_t>(v);
    }
    if (n == 0) {
      p.chunks_done = true;
      p.chunk_scan = eol + 2;
      continue;
    }
    if (body.size() + n > max_body) return {Parse::Bad, 413, 0};
    const std::size_t data = eol + 2;
    if (buf.size() < data + n + 2) return {};
    if (buf.compare(data + n, 2, "\r\n") != 0) return {Parse::Bad, 400, 0};
    body.append(buf, data, n);
    p.chunk_scan = data + n + 2;
  }
}

ParseOutcome parse(std::string& buf, Pending& p, std::size_t max_body) {
  if (!p.head_done) {
    ParseOutcome head = parse_head(buf, p, max_body);
    if (head.result == Parse::Bad || !p.head_done) return head;
  }
  if (p.chunked) return parse_chunks(buf, p, max_body);
  if (buf.size() < p.head_len + p.content_length) return {};
  p.request.body = buf.substr(p.head_len, p.content_length);
  return {Parse::Done, 0, p.head_len + p.content_length};
}

}  // namespace

EventServer::EventServer(const Server::Handler& handler, const ServerOptions& options)
    : handler_(handler), options_(options) {}

EventServer::~EventServer() {
  stop();
  for (int fd : {listen_fd_, epoll_fd_, wake_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

Result<int> EventServer::start(const std::string& host, int port) {
  if (listen_fd_ >= 0) return Err("The server was already started");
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

  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) return fail(errno);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // the listener
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
  ev.data.u64 = 1;  // the wake-up
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);

  const std::size_t workers = options_.threads ? options_.threads : kDefaultWorkers;
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
  io_ = std::thread([this] { io_loop(); });
  return bound_port;
}

void EventServer::stop() {
  stopping_ = true;
  if (io_.joinable()) {
    wake();
    io_.join();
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

void EventServer::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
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
    ServerResponse answer;
    try {
      answer = handler_(job.request);
    } catch (const std::exception& e) {
      answer = ServerResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string("Internal error: ") + e.what()};
    } catch (...) {
      answer = ServerResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error"};
    }
    {
      std::lock_guard lock(done_mutex_);
      done_.push_back(Done{job.conn, std::move(answer), job.head_only});
    }
    wake();
  }
}

void EventServer::io_loop() {
  std::unordered_map<std::uint64_t, Conn> conns;
  std::uint64_t next_id = 2;  // 0 and 1 mark the listener and the wake-up
  const std::size_t max_body = options_.max_body_bytes ? options_.max_body_bytes : (std::size_t{100} << 20);
  bool listening = true;
  std::optional<Clock::time_point> drain_deadline;
  Clock::time_point last_sweep = Clock::now();

  auto interest = [&](std::uint64_t id, Conn& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd, &ev);
  };
  auto close_conn = [&](std::uint64_t id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    ::close(it->second.fd);
    conns.erase(it);
  };
  auto begin_write = [&](std::uint64_t id, Conn& c, std::string bytes) {
    c.out = std::move(bytes);
    c.out_off = 0;
    c.state = ConnState::Writing;
    c.deadline = Clock::now() + kStallTimeout;
    interest(id, c, EPOLLOUT);
  };
  auto reject = [&](std::uint64_t id, Conn& c, int status) {
    c.close_after = true;
    begin_write(id, c, error_reply(status));
  };
  auto wait_for_request = [&](std::uint64_t id, Conn& c) {
    c.state = ConnState::Reading;
    c.pending = Pending{};
    c.request_started = !c.in.empty();
    c.deadline = Clock::now() + (c.request_started ? kHeadTimeout : kIdleTimeout);
    interest(id, c, EPOLLIN);
  };
  // Parses what has arrived; hands a complete request to the workers.
  auto advance = [&](std::uint64_t id, Conn& c) {
    if (c.in.empty()) return;
    if (!c.request_started) {
      c.request_started = true;
      c.deadline = Clock::now() + kHeadTimeout;
    }
    const bool had_head = c.pending.head_done;
    ParseOutcome out = parse(c.in, c.pending, max_body);
    if (out.result == Parse::Bad) return reject(id, c, out.status);
    if (!had_head && c.pending.head_done) c.deadline = Clock::now() + kStallTimeout;
    if (out.result == Parse::NeedMore) {
      if (c.pending.head_done && c.pending.expect_continue && !c.pending.continue_sent) {
        c.pending.continue_sent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        // A fresh connection's send buffer takes these few bytes at once.
        (void)!::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
      }
      return;
    }
    Pending& p = c.pending;
    ++c.served;
    const bool last = options_.keep_alive_requests && c.served >= options_.keep_alive_requests;
    c.close_after = !p.keep_alive || last;
    c.in.erase(0, out.consumed);
    c.state = ConnState::Handling;
    interest(id, c, 0);
    Job job;
    job.conn = id;
    job.head_only = iequals(p.request.method, "HEAD");
    job.request = std::move(p.request);
    job.request.connection = id - 1;  // ids count from 2
    {
      std::lock_guard lock(jobs_mutex_);
      jobs_.push_back(std::move(job));
    }
    jobs_cv_.notify_one();
  };

  epoll_event events[256];
  for (;;) {
    if (stopping_ && listening) {
      listening = false;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
      ::close(listen_fd_);
      listen_fd_ = -1;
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

    const int n = ::epoll_wait(epoll_fd_, events, 256, 250);
    const auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = events[i].data.u64;
      if (id == 0) {
        for (;;) {
          const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) break;
          if (conns.size() >= kMaxConnections) {
            ::close(fd);
            continue;
          }
          int yes = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          const std::uint64_t cid = next_id++;
          Conn& c = conns[cid];
          c.fd = fd;
          c.deadline = now + kIdleTimeout;
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.u64 = cid;
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
        }
        continue;
      }
      if (id == 1) {
        std::uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
        continue;
      }
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      Conn& c = it->second;
      if (c.state == ConnState::Handling && (events[i].events & (EPOLLHUP | EPOLLERR))) {
        // Reported whatever the interest; stop watching until the answer is in.
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
        c.abandoned = true;
        continue;
      }
      if (c.state == ConnState::Reading && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        char buf[kReadChunk];
        const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
          close_conn(id);
          continue;
        }
        if (got > 0) {
          c.in.append(buf, static_cast<std::size_t>(got));
          if (c.pending.head_done) c.deadline = now + kStallTimeout;
          advance(id, c);
        }
      } else if (c.state == ConnState::Writing && (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
        const ssize_t sent = ::send(c.fd, c.out.data() + c.out_off, c.out.size() - c.out_off, MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
          close_conn(id);
          continue;
        }
        if (sent > 0) {
          c.out_off += static_cast<std::size_t>(sent);
          c.deadline = now + kStallTimeout;
        }
        if (c.out_off == c.out.size()) {
          c.out.clear();
          if (c.close_after || stopping_) {
            close_conn(id);
            continue;
          }
          wait_for_request(id, c);
          advance(id, c);  // a pipelined request may be buffered already
        }
      }
    }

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
        ::close(c.fd);
        conns.erase(it);
        continue;
      }
      if (stopping_) c.close_after = true;
      begin_write(d.conn, c, serialise(d.response, d.head_only, !c.close_after, c.pending.http10));
    }

    if (now - last_sweep >= std::chrono::milliseconds(100)) {
      last_sweep = now;
      std::vector<std::uint64_t> expired;
      for (auto& [cid, c] : conns) {
        if (c.state != ConnState::Handling && now >= c.deadline) expired.push_back(cid);
      }
      for (auto cid : expired) close_conn(cid);
    }
  }
  std::vector<std::uint64_t> left;
  for (auto& [cid, c] : conns) left.push_back(cid);
  for (auto cid : left) close_conn(cid);
}

}  // namespace http::detail
