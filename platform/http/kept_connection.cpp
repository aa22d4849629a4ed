#include "platform/http/kept_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/http/answer_reader.h"
#include "platform/text/ascii.h"
#include "platform/text/strings.h"

namespace http {
// Named apart from the other sources of the module, which a unity build joins.
namespace kept {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto npos = std::string_view::npos;

constexpr std::chrono::milliseconds kDefaultBound{30000};

struct Target {
  std::string origin;  // "host[:port]" as written
  std::string host;    // without brackets
  std::string port;
  std::string path;  // path and query as written, at least "/"
};

// An http:// URL split; nothing that could end or reshape the request line.
std::optional<Target> target_of(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !text::ascii_iequals(url.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  Target t;
  const std::size_t end = url.find_first_of("/?#");
  t.origin = std::string(url.substr(0, end));
  // The fragment is cut off here and never sent. When the URL goes straight from authority to "?"
  // or "#", the piece lacks its leading slash, which the next line supplies.
  t.path = end == npos ? "/" : std::string(url.substr(end, url.find('#') == npos ? npos : url.find('#') - end));
  if (t.path.empty() || t.path.front() != '/') t.path.insert(0, "/");
  std::string_view authority = t.origin;
  std::string_view port = "80";
  if (authority.empty() || authority.find('@') != npos) return std::nullopt;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == npos) return std::nullopt;
    t.host = std::string(authority.substr(1, close - 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != npos) port = authority.substr(colon + 1);
  }
  if (t.host.empty() || port.empty() || port.find_first_not_of("0123456789") != npos) return std::nullopt;
  t.port = std::string(port);
  return t;
}

// Rounds up, so 0.3 ms left becomes 1 and poll does not spin through the last fraction. A passed
// deadline gives 0, since a negative timeout would make poll wait forever.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// The events of FD that came before DEADLINE; 0 when none did.
short wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms_left(deadline));
    if (n > 0) return p.revents;
    if (n == 0 || errno != EINTR) return 0;
  }
}

// Tries the resolved addresses in order until one connects, all against the same deadline. On
// failure the message carries the reason of the last address tried.
Result<int> connect_to(const Target& t, Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found); rc != 0) {
    return Err("Could not resolve host " + t.host + ": " + ::gai_strerror(rc));
  }
  std::string why = "no address";
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) {
      why = std::strerror(errno);
      continue;
    }
    int error = 0;
    if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        socklen_t len = sizeof error;
        // Becoming writable only means the attempt has ended, so SO_ERROR tells whether it
        // succeeded; 0 there means connected.
        error = (wait_for(s, POLLOUT, deadline) == 0) ? ETIMEDOUT
                : ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 ? error
                                                                           : errno;
      }
    }
    if (error != 0) {
      why = std::strerror(error);
      ::close(s);
      continue;
    }
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd = s;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return Err("Failed to connect to " + t.host + " port " + t.port + ": " + why);
  return fd;
}

std::string request_text(const Target& t) {
  return "GET " + t.path + " HTTP/1.1\r\nHost: " + t.origin + "\r\nAccept: */*\r\n\r\n";
}

// One GET of T over FD (or a new connection when FD is -1), which stays
// open for the next when the peer keeps it and is -1 otherwise.
Result<Response> exchange(int& fd, const Target& t, std::chrono::milliseconds bound, std::size_t max_body) {
  const auto deadline = Clock::now() + bound;
  const std::string request = request_text(t);
  const std::string& host = t.host;
  auto drop = [&fd] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  // Runs at most twice: a second turn follows only a kept connection that closed without sending a
  // byte, and by then drop has set fd to -1, so the new one counts as fresh. Both turns share the
  // deadline.
  for (;;) {
    const bool kept = fd >= 0;  // it answered before: its peer may have closed it since
    if (!kept) {
      auto connected = connect_to(t, deadline);
      if (!connected.ok()) return connected.failure();
      fd = *connected;
    }
    std::size_t written = 0;
    bool can_write = true;
    detail::AnswerReader reader(max_body);
    std::string in;  // read and not yet taken by the reader
    bool received = false;
    bool eof = false;
    for (;;) {
      // Bytes that arrive before the request is fully sent stay in the buffer, so an early answer
      // cannot end the exchange with half a request on the wire. Once sending has failed, nothing
      // more will go out and they are read anyway.
      if (written == request.size() || !can_write) {
        in.erase(0, reader.feed(in));
        if (eof) reader.end_of_input();
      }
      switch (reader.state()) {
        case detail::AnswerReader::State::More:
          break;
        case detail::AnswerReader::State::Done:
          // Bytes beyond the answer belong to no request, and on a reused connection they would be
          // taken for the start of the next answer.
          if (reader.closes() || !in.empty()) drop();
          return std::move(reader.response());
        case detail::AnswerReader::State::TooLong:
          drop();
          return Err("The answer from " + host + " is larger than " + text::size_text(max_body));
        case detail::AnswerReader::State::Bad:
          drop();
          return Err("The answer from " + host + " is not HTTP");
      }
      if (eof) {
        drop();
        // Once any byte has arrived, the request is not repeated and the close is reported as a
        // failure.
        if (kept && !received) break;  // closed while idle: ask again on a new connection
        return Err("The connection to " + host + " closed before its answer");
      }
      if (can_write && written < request.size()) {  // a socket almost always takes it at once
        const ssize_t n = ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          continue;
        }
        if (errno != EAGAIN && errno != EINTR) can_write = false;  // the peer is gone; its answer may still be read
      }
      // POLLOUT is asked for only while request bytes remain; an idle socket is nearly always
      // writable, and poll would return at once over and over.
      const short events =
          wait_for(fd, static_cast<short>(POLLIN | (can_write && written < request.size() ? POLLOUT : 0)), deadline);
      if (events == 0) {
        drop();
        return Err("Operation timed out after " + std::to_string(bound.count()) + " milliseconds");
      }
      if (events & (POLLIN | POLLHUP | POLLERR)) {  // (POLLOUT alone: the send above goes on)
        char buffer[64 * 1024];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          in.append(buffer, static_cast<std::size_t>(n));
          received = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          // A hard receive error counts as the end of input just like an orderly close; the next
          // turn picks between answer, retry and failure.
          eof = true;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kept

KeptConnection::~KeptConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<Result<Response>> KeptConnection::get_each(const std::vector<std::string>& urls,
                                                       std::chrono::milliseconds bound, std::size_t max_body,
                                                       const std::function<bool()>& stop) {
  if (bound.count() <= 0) bound = kept::kDefaultBound;
  std::vector<Result<Response>> answers;
  answers.reserve(urls.size());
  std::lock_guard lock(mutex_);
  for (const auto& url : urls) {
    // Asked only between URLs, so an exchange under way runs to its end or deadline. Stopping
    // leaves fewer answers than URLs; otherwise answer i belongs to URL i, as refused URLs get an
    // entry too.
    if (stop && stop()) break;
    auto target = kept::target_of(url);
    if (!target) {
      answers.push_back(Err(std::string("Not an http:// URL")));
      continue;
    }
    // Must run before origin_ is overwritten, or a request could go to the previous host. Origins
    // are compared as written, ignoring case: "a.test" and "a.test:80" count as different and cost
    // a new connection.
    if (fd_ >= 0 && !text::ascii_iequals(origin_, target->origin)) {
      ::close(fd_);
      fd_ = -1;
    }
    origin_ = target->origin;
    answers.push_back(kept::exchange(fd_, *target, bound, max_body));
  }
  return answers;
}

}  // namespace http
