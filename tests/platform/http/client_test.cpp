/*
 * Drives the HTTP client over loopback sockets. Most tests talk to an in-process server whose
 * handler writes what it received into the reply, so comparing one body checks both the request as
 * sent and the response as read. Where exact bytes or an endless answer are needed, a scripted raw
 * socket peer takes the server's place. The charset cases need no connection and work on responses
 * built by hand.
 */
#include "platform/http/client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "platform/rt/loop.h"
#include "tests/support/free_port.h"

namespace {

using namespace std::chrono_literals;

// Names match without regard to case and the first match wins. The copy of name is needed because
// strcasecmp wants a terminated string, which a string_view does not promise. The marker for a
// missing header keeps it distinct from one sent empty.
std::string header_of(const http::ServerRequest& req, std::string_view name) {
  for (const auto& [key, value] : req.headers) {
    if (strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
  }
  return "<none>";
}

// Answers with what it received: method, path, query, body and a few headers.
http::ServerResponse echo(const http::ServerRequest& req) {
  // Only this path redirects; its target falls through to the echo below, so a followed redirect
  // is recognisable by status 201 and the new path.
  if (req.path == "/redirect") return {302, {{"Location", "/landed"}}, "moved"};
  // The question mark is written even when the query is empty, which is why expected bodies
  // contain "?" with nothing after it.
  std::string seen = req.method + " " + req.path + " ?" + req.query + " [" + req.body + "] x-test=" + header_of(req, "X-Test") +
                     " ct=" + header_of(req, "Content-Type") + " expect=" + header_of(req, "Expect");
  return {201, {{"X-Reply", "yes"}, {"Content-Type", "text/plain; charset=utf-8"}}, seen};
}

class ClientTest : public ::testing::Test {
 protected:
  // The server reports the port it got, so the base URL can be built only after start. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    auto port = server_.start();
    ASSERT_TRUE(port.ok()) << port.error();
    base_ = "http://127.0.0.1:" + std::to_string(*port);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result. On failure the caller
  // gets a default response, so its own checks fail without reading a value that is not there.
  http::Response send(http::Request req) {
    auto r = client_.send(req);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : http::Response{};
  }

  // Members are destroyed in reverse order, so the client is gone before the server is.
  http::Server server_{echo};
  http::Client client_;
  std::string base_;
};

TEST_F(ClientTest, SendsMethodHeadersAndBodyAndReadsTheResponse) {
  struct Case {
    const char* method;
    std::string body;
    std::string expected;
  } cases[] = {
      {"GET", "", "GET /p ?a=1&b=%20 [] x-test=v ct=<none> expect=<none>"},
      {"POST", "{\"k\":1}", "POST /p ?a=1&b=%20 [{\"k\":1}] x-test=v ct=<none> expect=<none>"},
      {"POST", std::string(200000, 'b'), "POST /p ?a=1&b=%20 [" + std::string(200000, 'b') + "] x-test=v ct=<none> expect=<none>"},
      {"PUT", "", "PUT /p ?a=1&b=%20 [] x-test=v ct=<none> expect=<none>"},
      {"PATCH", "x", "PATCH /p ?a=1&b=%20 [x] x-test=v ct=<none> expect=<none>"},
      {"DELETE", "", "DELETE /p ?a=1&b=%20 [] x-test=v ct=<none> expect=<none>"},
      {"OPTIONS", "", "OPTIONS /p ?a=1&b=%20 [] x-test=v ct=<none> expect=<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto r = send({.method = c.method, .url = base_ + "/p?a=1&b=%20", .headers = {{"X-Test", "v"}}, .body = c.body});
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, c.expected);
    EXPECT_EQ(r.header("x-REPLY"), "yes");
    EXPECT_EQ(r.header("X-Missing"), std::nullopt);
  }
  auto typed = send({.method = "POST", .url = base_ + "/", .headers = {{"Content-Type", "application/json"}}, .body = "{}"});
  EXPECT_NE(typed.body.find("ct=application/json"), std::string::npos) << typed.body;
}

TEST_F(ClientTest, HeadReturnsHeadersWithoutBody) {
  auto r = send({.method = "HEAD", .url = base_ + "/thing"});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("X-Reply"), "yes");
  // A direct call to the handler gives the length a body would have had, here 54 bytes. This works
  // because the client sends none of the headers that the echo prints.
  EXPECT_EQ(r.header("Content-Length"), std::to_string(echo({.method = "HEAD", .path = "/thing"}).body.size()));
}

TEST_F(ClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  auto stay = send({.url = base_ + "/redirect"});
  EXPECT_EQ(stay.status, 302);
  EXPECT_EQ(stay.header("Location"), "/landed");
  auto go = send({.url = base_ + "/redirect", .follow_redirects = true});
  EXPECT_EQ(go.status, 201);
  EXPECT_EQ(go.body.substr(0, 11), "GET /landed");
  EXPECT_EQ(go.header("Location"), std::nullopt);  // headers are the final response's
}

TEST_F(ClientTest, PathAsIsKeepsDotSegments) {
  // By default the dot segments are resolved before sending, so "/a/../b" goes out as "/b".
  EXPECT_EQ(send({.url = base_ + "/a/../b"}).body.substr(0, 6), "GET /b");
  EXPECT_EQ(send({.url = base_ + "/a/../b", .path_as_is = true}).body.substr(0, 11), "GET /a/../b");
}

// The last three cases aim at the running server, so a dead address cannot be what makes them
// fail. A line break in a method or value would start a new header line, and a colon would end the
// name early.
TEST_F(ClientTest, RefusesMalformedRequests) {
  const http::Request bad[] = {
      {.url = "file:///etc/passwd"},
      {.url = "ftp://127.0.0.1/"},
      {.method = "GET /x HTTP/1.1\r\nX:", .url = base_},
      {.url = base_, .headers = {{"X-Test", "v\r\nInjected: 1"}}},
      {.url = base_, .headers = {{"Bad:Name", "v"}}},
  };
  for (const auto& req : bad) EXPECT_FALSE(client_.send(req).ok()) << req.url << " " << req.method;
}

// Every request carries its own body, so an answer handed to the wrong thread is not counted. The
// brackets matter: "1-1" also occurs in "1-10", but "[1-1]" does not occur in "[1-10]". The lock
// is taken after the send, so requests can overlap.
TEST_F(ClientTest, ManyThreadsShareOneClient) {
  std::vector<std::thread> threads;
  std::mutex mutex;
  int good = 0;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string body = std::to_string(t) + "-" + std::to_string(i);
        auto r = http::shared_client().send({.method = "POST", .url = base_ + "/", .body = body});
        std::lock_guard lock(mutex);
        if (r.ok() && r->body.find("[" + body + "]") != std::string::npos) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 6 * 15);
}

TEST_F(ClientTest, FetchRunsOnThePoolAndResumesWithTheResponse) {
  rt::TestLoop loop;
  // block_on runs the loop until the fetch has finished and hands back its result.
  auto r = loop.block_on(client_.fetch({.method = "PUT", .url = base_ + "/f", .body = "b"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body.substr(0, 13), "PUT /f ? [b] ");
}

TEST(Client, TimesOutOnAStalledHandler) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  http::Server server([released](const http::ServerRequest&) {
    released.wait();
    return http::ServerResponse{200, {}, "late"};
  });
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();

  http::Client client;
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(*port) + "/", .timeout = 100ms});
  // The handler is released before the first assertion on the result. An early return would
  // otherwise destroy the server while its handler still waits, since the promise is declared
  // earlier and outlives it.
  release.set_value();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Operation timed out after"), std::string::npos) << r.error();
}

TEST(Client, ConnectionFailureKeepsCurlsWording) {
  int port = peers::free_port();
  auto r = http::Client().send({.url = "http://127.0.0.1:" + std::to_string(port) + "/secret?sig=abc"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos) << r.error();
  // The query may hold a signature, so it must stay out of the error text.
  EXPECT_EQ(r.error().find("sig=abc"), std::string::npos) << r.error();
}

// Without a charset, or with an unknown one, the bytes are taken as UTF-8, and each invalid byte
// becomes U+FFFD (EF BF BD). Latin-1 widens: E9 becomes C3 A9. The parameter is found in mixed
// case, quoted and followed by others. The UTF-16 body needs its explicit length because it
// contains NULs.
TEST(ResponseText, DecodesByTheContentTypeCharset) {
  struct Case {
    const char* content_type;
    std::string body;
    std::string text;
  } cases[] = {
      {nullptr, "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"text/html;Charset=\"latin1\" ;q=1", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"application/json; charset=utf-8", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},  // BOM dropped
      {"text/plain", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"text/plain; charset=no-such-charset", "ok\xFF", "ok\xEF\xBF\xBD"},
      {"text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
  };
  for (const auto& c : cases) {
    http::Response r{.status = 200, .body = c.body};
    if (c.content_type) r.headers = {{"content-type", c.content_type}};
    EXPECT_EQ(r.text(), c.text) << (c.content_type ? c.content_type : "no content type");
  }
}

TEST_F(ClientTest, Latin1BodyDecodesOverTheWire) {
  http::Server latin1([](const http::ServerRequest&) {
    return http::ServerResponse{200, {{"Content-Type", "text/plain; charset=iso-8859-1"}}, "gr\xFC\xDF"};
  });
  auto port = latin1.start();
  ASSERT_TRUE(port.ok()) << port.error();
  auto r = send({.url = "http://127.0.0.1:" + std::to_string(*port) + "/"});
  // The body keeps the bytes as received; only text() converts them, FC to C3 BC and DF to C3 9F.
  EXPECT_EQ(r.body, "gr\xFC\xDF");
  EXPECT_EQ(r.text(), "gr\xC3\xBC\xC3\x9F");
}

}  // namespace

namespace {

// A peer on loopback that answers one request with HEAD and then BODY,
// repeated until the client goes away (or a gigabyte has gone, so that a
// client without a bound fails the test instead of filling the machine).
class ScriptedPeer {
 public:
  // The address has port zero, so the kernel picks a free port and getsockname reads it back. If
  // setup fails, no thread is started and the port stays 0.
  ScriptedPeer(std::string head, std::string body, bool endless) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // Starting after listen means a client can connect right away; the backlog holds it until
    // accept runs.
    thread_ = std::thread([this, head = std::move(head), body = std::move(body), endless] {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      timeval patience{120, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      std::string request;
      char buf[4096];
      // The whole request head is read before answering, because closing a socket with unread
      // input can reset the connection and lose the answer.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a departed client
      // an error return instead of a SIGPIPE that would kill the test process. The count covers
      // what the kernel accepted, not what the client read.
      auto put = [&](std::string_view bytes) {
        for (std::size_t off = 0; off < bytes.size();) {
          const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
          if (n <= 0) return false;
          off += static_cast<std::size_t>(n);
          sent_ += static_cast<std::size_t>(n);
        }
        return true;
      };
      if (put(head)) {
        do {
          if (!put(body)) break;
        } while (endless && sent_ < (std::size_t{1} << 30));
      }
      ::close(fd);
    });
  }
  // The join waits for the peer to finish, so each peer needs a client that connects to it.
  ~ScriptedPeer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/list?sig=secret"; }
  // Bytes it sent; final once the client has its answer and the peer ended.
  std::size_t sent() {
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// The size line is in hex: 65536 gives "10000". A size of zero would produce the chunk that ends
// the body.
std::string chunk_of(std::size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return line + std::string(size, 'x') + "\r\n";
}

// The body a request accepts is bounded, however the peer frames it: past
// the bound the transfer ends with an error naming the host and the bound,
// and what the peer got out stays within a few socket buffers of it.
TEST(Client, TheBodyAnAnswerMayCarryIsBounded) {
  constexpr std::size_t kBound = 1 << 20;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBound) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    bool endless;
    bool to_sink;
    std::optional<std::size_t> received;  // the body's size when it is accepted
  } cases[] = {
      {"chunks without end", chunked, chunk_of(64 * 1024), true, false, std::nullopt},
      {"chunks without end, to a sink", chunked, chunk_of(64 * 1024), true, true, std::nullopt},
      {"a length over the bound", "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n", std::string(64 * 1024, 'x'),
       true, false, std::nullopt},
      {"one byte past it, then the end", chunked, chunk_of(kBound) + chunk_of(1) + "0\r\n\r\n", false, false, std::nullopt},
      {"the bound exactly", sized, std::string(kBound, 'x'), false, false, kBound},
      {"the bound exactly, to a sink", sized, std::string(kBound, 'x'), false, true, kBound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.head, c.body, c.endless);
    std::size_t sunk = 0;
    http::Request req{.url = peer.url(), .timeout = 120s, .max_body = kBound};
    // The comma expression adds up the bytes and yields true, so the sink accepts every piece.
    if (c.to_sink) req.body_sink = [&sunk](std::string_view bytes) { return (sunk += bytes.size(), true); };
    // The temporary client is destroyed at the end of this statement, which closes its connection
    // and lets an endless peer stop.
    auto r = http::Client().send(req);
    if (c.received) {
      ASSERT_TRUE(r.ok()) << r.error();
      // With a sink the bytes go there and the response body stays empty; without one it is the
      // other way round.
      EXPECT_EQ(c.to_sink ? sunk : r->body.size(), *c.received);
      EXPECT_EQ(r->body.size(), c.to_sink ? 0 : *c.received);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "The answer from 127.0.0.1 is larger than 1 MiB");
      EXPECT_LE(sunk, kBound);
      // sent() joins the peer first, so the count is final. The 64 MiB allowance leaves room for
      // bytes that sat in socket buffers unread.
      EXPECT_LT(peer.sent(), std::size_t{64} << 20);
    }
  }
}

}  // namespace

namespace {

// A request made after others reads its answer as a first one does: here an
// answer whose first header line is folded, which a handle that made a
// request before read through a pointer into that request's freed headers.
TEST(Client, AnAnswerReadsTheSameWhateverWasSentBefore) {
  const std::string folded = "HTTP/1.1 200 OK\r\n x-folded: 1\r\nContent-Length: 2\r\n\r\n";
  // Flattens status, body and headers, or the error, into one string, so a single comparison
  // covers everything the caller can observe.
  auto outcome = [](const Result<http::Response>& r) {
    if (!r) return "error: " + r.error();
    std::string out = std::to_string(r->status) + " [" + r->body + "]";
    for (const auto& [name, value] : r->headers) out += " " + name + "=" + value;
    return out;
  };
  // The reference is whatever a fresh client makes of the folded answer, be it a response or an
  // error; the test demands only that later requests agree with it.
  std::string first;
  {
    ScriptedPeer peer(folded, "ok", false);
    first = outcome(http::Client().send({.url = peer.url()}));
  }
  http::Client client;
  for (int i = 0; i < 3; ++i) {
    ScriptedPeer before("HTTP/1.1 200 OK\r\nX-Before: a long enough header value\r\nContent-Length: 2\r\n\r\n", "no", false);
    // Each peer serves one connection on its own port, so what carries over between these requests
    // is the client itself.
    ASSERT_TRUE(client.send({.url = before.url()}));
    ScriptedPeer peer(folded, "ok", false);
    EXPECT_EQ(outcome(client.send({.url = peer.url()})), first);
  }
}

}  // namespace
