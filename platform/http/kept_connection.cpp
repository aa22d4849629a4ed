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
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/http/fields.h"
#include "platform/text/ascii.h"
#include "platform/text/strings.h"

namespace http {
// Named apart from the other sources of the module, which a unity build joins.
namespace kept {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto npos = std::string_view::npos;

constexpr std::chrono::milliseconds kDefaultBound{30000};
// The most a status line with its headers, or a chunk's size line, may take.
constexpr std::size_t kHeadBound = 64 * 1024;
constexpr std::size_t kLineBound = 1024;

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

template <class N>
bool parse_number(std::string_view text, N& out, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

enum class Parsed { More, Done, Bad, TooLong };

struct Answer {
  Response response;
  std::size_t used = 0;  // bytes of the input it took
  bool closes = false;   // the peer ends the connection after it
};

// The body of a chunked answer starting at IN[AT]: its chunks' spans, and
// where the answer ends.
Parsed walk_chunks(std::string_view in, std::size_t at, std::size_t max_body, std::string& body, std::size_t& end) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t total = 0;
  for (;;) {
    const std::size_t line_end = in.find("\r\n", at);
    if (line_end == npos) return in.size() - at > kLineBound ? Parsed::Bad : Parsed::More;
    std::uint64_t size = 0;
    if (!parse_number(trim_ows(in.substr(at, std::min(line_end, in.find(';', at)) - at)), size, 16)) return Parsed::Bad;
    at = line_end + 2;
    if (size == 0) break;
    if (size > max_body - total) return Parsed::TooLong;
    if (in.size() - at < size + 2) return Parsed::More;
    if (in.substr(at + size, 2) != "\r\n") return Parsed::Bad;
    spans.emplace_back(at, size);
    total += size;
    at += size + 2;
  }
  for (;;) {  // trailers, up to the empty line
    const std::size_t line_end = in.find("\r\n", at);
    if (line_end == npos) return in.size() - at > kHeadBound ? Parsed::Bad : Parsed::More;
    const bool empty = line_end == at;
    at = line_end + 2;
    if (empty) break;
  }
  body.clear();
  body.reserve(total);
  for (const auto& [from, size] : spans) body.append(in.substr(from, size));
  end = at;
  return Parsed::Done;
}

// The answer at the start of IN, after any interim (1xx) answers. EOF: the
// peer has closed, so a body without a length ends with the input.
Parsed parse_answer(std::string_view in, bool eof, std::size_t max_body, Answer& out) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t head_end = in.find("\r\n\r\n", at);
    if (head_end == npos) return in.size() - at > kHeadBound ? Parsed::Bad : Parsed::More;
    if (head_end - at > kHeadBound) return Parsed::Bad;
    std::string_view head = in.substr(at, head_end - at);
    const std::size_t body_at = head_end + 4;
    const std::size_t line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    head = line_end == npos ? std::string_view{} : head.substr(line_end + 2);
    int status = 0;
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ' ||
        (status_line.size() > 12 && status_line[12] != ' ') || !parse_number(status_line.substr(9, 3), status) ||
        status < 100) {
      return Parsed::Bad;
    }
    Response response;
    response.status = status;
    std::optional<std::size_t> length;
    bool chunked = false;
    bool closes = status_line.starts_with("HTTP/1.0");
    while (!head.empty()) {
      const std::size_t end = head.find("\r\n");
      const std::string_view line = head.substr(0, end);
      head = end == npos ? std::string_view{} : head.substr(end + 2);
      const std::size_t colon = line.find(':');
      if (colon == npos || colon == 0) return Parsed::Bad;
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = trim_ows(line.substr(colon + 1));
      if (text::ascii_iequals(name, "content-length")) {
        std::size_t n = 0;
        if (!parse_number(value, n) || (length && *length != n)) return Parsed::Bad;
        length = n;
      } else if (text::ascii_iequals(name, "transfer-encoding")) {
        chunked = contains_token(value, "chunked");
      } else if (text::ascii_iequals(name, "connection")) {
        if (contains_token(value, "close")) closes = true;
        if (contains_token(value, "keep-alive")) closes = false;
      }
      response.headers.emplace_back(std::string(name), std::string(value));
    }
    if (status < 200) {  // interim: the answer follows
      at = body_at;
      continue;
    }
    std::size_t end = body_at;
    if (status == 204 || status == 304) {
    } else if (chunked) {
      const Parsed walked = walk_chunks(in, body_at, max_body, response.body, end);
      if (walked != Parsed::Done) return walked;
    } else if (length) {
      if (*length > max_body) return Parsed::TooLong;
      if (in.size() - body_at < *length) return Parsed::More;
      response.body = std::string(in.substr(body_at, *length));
      end = body_at + *length;
    } else {  // up to the end of the connection
      if (in.size() - body_at > max_body) return Parsed::TooLong;
      if (!eof) return Parsed::More;
      response.body = std::string(in.substr(body_at));
      end = in.size();
      closes = true;
    }
    out = Answer{std::move(response), end, closes};
    return Parsed::Done;
  }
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
  for (;;) {
    const bool kept = fd >= 0;  // it answered before: its peer may have closed it since
    if (!kept) {
      auto connected = connect_to(t, deadline);
      if (!connected.ok()) return connected.failure();
      fd = *connected;
    }
    std::size_t written = 0;
    bool can_write = true;
    std::string in;
    bool eof = false;
    for (;;) {
      Answer answer;
      const Parsed parsed = written == request.size() || !can_write ? parse_answer(in, eof, max_body, answer)
                                                                    : Parsed::More;
      if (parsed == Parsed::Done) {
        if (answer.closes || answer.used != in.size()) drop();
        return std::move(answer.response);
      }
      if (parsed == Parsed::TooLong) {
        drop();
        return Err("The answer from " + host + " is larger than " + text::size_text(max_body));
      }
      if (parsed == Parsed::Bad) {
        drop();
        return Err("The answer from " + host + " is not HTTP");
      }
      if (eof) {
        drop();
        if (kept && in.empty()) break;  // closed while idle: ask again on a new connection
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
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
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
    if (stop && stop()) break;
    auto target = kept::target_of(url);
    if (!target) {
      answers.push_back(Err(std::string("Not an http:// URL")));
      continue;
    }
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
