#include "platform/http/client.h"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "platform/rt/loop.h"
#include "tests/support/free_port.h"

namespace {

using namespace std::chrono_literals;

std::string header_of(const http::ServerRequest& req, std::string_view name) {
  for (const auto& [key, value] : req.headers) {
    if (strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return value;
  }
  return "<none>";
}

// Answers with what it received: method, path, query, body and a few headers.
http::ServerResponse echo(const http::ServerRequest& req) {
  if (req.path == "/redirect") return {302, {{"Location", "/landed"}}, "moved"};
  std::string seen = req.method + " " + req.path + " ?" + req.query + " [" + req.body + "] x-test=" + header_of(req, "X-Test") +
                     " ct=" + header_of(req, "Content-Type") + " expect=" + header_of(req, "Expect");
  return {201, {{"X-Reply", "yes"}, {"Content-Type", "text/plain; charset=utf-8"}}, seen};
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto port = server_.start();
    ASSERT_TRUE(port.ok()) << port.error();
    base_ = "http://127.0.0.1:" + std::to_string(*port);
  }
  http::Response send(http::Request req) {
    auto r = client_.send(req);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : http::Response{};
  }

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
  EXPECT_EQ(send({.url = base_ + "/a/../b"}).body.substr(0, 6), "GET /b");
  EXPECT_EQ(send({.url = base_ + "/a/../b", .path_as_is = true}).body.substr(0, 11), "GET /a/../b");
}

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
  release.set_value();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Operation timed out after"), std::string::npos) << r.error();
}

TEST(Client, ConnectionFailureKeepsCurlsWording) {
  int port = peers::free_port();
  auto r = http::Client().send({.url = "http://127.0.0.1:" + std::to_string(port) + "/secret?sig=abc"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("sig=abc"), std::string::npos) << r.error();
}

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
  EXPECT_EQ(r.body, "gr\xFC\xDF");
  EXPECT_EQ(r.text(), "gr\xC3\xBC\xC3\x9F");
}

}  // namespace
