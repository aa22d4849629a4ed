// The event-driven server through http::Server, over loopback: framing as
// clients send it, and connections that wait costing no worker.
#include "platform/http/event_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/server.h"
#include "tests/support/raw_http.h"

namespace {

// Echoes what the handler received: method, path, query and body size.
http::ServerResponse echo(const http::ServerRequest& req) {
  return http::ServerResponse{200, {{"Content-Type", "text/plain"}},
                              req.method + " " + req.path + " ?" + req.query + " " + std::to_string(req.body.size()) + ":" +
                                  req.body.substr(0, 16)};
}

http::ServerOptions event_options(std::size_t threads = 2) {
  http::ServerOptions o;
  o.event_driven = true;
  o.threads = threads;
  o.max_body_bytes = 1 << 20;
  return o;
}

TEST(EventServer, FramingAsClientsSendIt) {
  http::Server server(echo, event_options());
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // of a 200
  } cases[] = {
      {"extension method", "PROPFIND /a HTTP/1.1\r\nHost: h\r\n\r\n", 200, "PROPFIND /a ? 0:"},
      {"lower-case method", "get /b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200, "get /b ?x=1 0:"},
      {"POST without a length", "POST /c HTTP/1.1\r\nHost: h\r\n\r\n", 200, "POST /c ? 0:"},
      {"Content-Length", "PUT /d HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 200, "PUT /d ? 5:hello"},
      {"chunked with extension and trailer",
       "POST /e HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n", 200,
       "POST /e ? 13:abc0123456789"},
      {"percent-decoded path", "GET /x%20y%2Fz HTTP/1.1\r\n\r\n", 200, "GET /x y/z ? 0:"},
      {"HTTP/1.0", "GET /f HTTP/1.0\r\n\r\n", 200, "GET /f ? 0:"},
      {"no version", "GET /g\r\n\r\n", 400, ""},
      {"space in method", "GE T /g HTTP/1.1\r\n\r\n", 400, ""},
      {"unknown version", "GET /g HTTP/2.0\r\n\r\n", 505, ""},
      {"bad header", "GET /g HTTP/1.1\r\nno colon\r\n\r\n", 400, ""},
      {"two lengths", "POST /g HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, ""},
      {"length and chunked", "POST /g HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, ""},
      {"body over the limit", "POST /g HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", 413, ""},
      {"chunks over the limit", "POST /g HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n", 413, ""},
      {"bad chunk size", "POST /g HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
      {"head too large", "GET /g HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n", 431, ""},
  };
  for (const auto& c : cases) {
    raw_http::Connection conn(*port);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(c.request)) << c.name;
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(reply->body, c.body) << c.name;
    } else {
      EXPECT_TRUE(conn.closed_by_peer()) << c.name;
    }
  }
}

TEST(EventServer, KeepAlivePipeliningHeadAndContinue) {
  http::Server server(
      [](const http::ServerRequest& req) {
        if (req.path == "/empty") return http::ServerResponse{204, {}, "ignored"};
        return echo(req);
      },
      event_options());
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  raw_http::Connection conn(*port);
  // Two requests in one write are answered in order on the same connection.
  ASSERT_TRUE(conn.send("GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n"));
  auto first = conn.read_reply();
  auto second = conn.read_reply();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "GET /1 ? 0:");
  EXPECT_EQ(second->body, "GET /2 ? 0:");
  // HEAD gets the length of the body it would have had, and no body.
  ASSERT_TRUE(conn.send("HEAD /3 HTTP/1.1\r\n\r\nGET /empty HTTP/1.1\r\n\r\n"));
  auto head = conn.read_reply(true);
  ASSERT_TRUE(head);
  EXPECT_NE(head->head.find("Content-Length: 12"), std::string::npos) << head->head;
  auto empty = conn.read_reply();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->head.find("Content-Length"), std::string::npos) << empty->head;
  // A client that waits for 100 Continue gets it before it sends the body.
  ASSERT_TRUE(conn.send("PUT /4 HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = conn.read_reply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(conn.send("xyz"));
  auto put = conn.read_reply();
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body, "PUT /4 ? 3:xyz");
  // Connection: close is honoured.
  ASSERT_TRUE(conn.send("GET /5 HTTP/1.1\r\nConnection: close\r\n\r\n"));
  auto last = conn.read_reply();
  ASSERT_TRUE(last);
  EXPECT_NE(last->head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(conn.closed_by_peer());
}

TEST(EventServer, HandlerHeadersCannotSplitTheReply) {
  http::Server server(
      [](const http::ServerRequest&) {
        return http::ServerResponse{200, {{"X-A", "1\r\nX-Injected: 2"}}, "b"};
      },
      event_options());
  auto port = server.start();
  ASSERT_TRUE(port.ok());
  http::Client client;
  auto r = client.send({.url = "http://127.0.0.1:" + std::to_string(*port) + "/"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->header("X-Injected"));
  EXPECT_EQ(r->header("X-A"), "1X-Injected: 2");
}

// One worker, a thousand idle keep-alive connections and forty clients
// stuck half-way through their heads: a new request is still answered, and
// the idle connections are still open and usable afterwards.
TEST(EventServer, WaitingConnectionsHoldNoWorker) {
  http::Server server(echo, event_options(1));
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  std::vector<raw_http::Connection> idle;
  idle.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(*port);
    ASSERT_TRUE(idle.back().ok()) << i;
    ASSERT_TRUE(idle.back().send("GET /idle HTTP/1.1\r\n\r\n"));
    auto reply = idle.back().read_reply();
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->status, 200);
  }
  std::vector<raw_http::Connection> slow;
  for (int i = 0; i < 40; ++i) {
    slow.emplace_back(*port);
    ASSERT_TRUE(slow.back().send("POST /slow HTTP/1.1\r\nX-Line: 1\r\n"));
  }
  // Slow body too: the head is in, the body never finishes.
  raw_http::Connection stalled_body(*port);
  ASSERT_TRUE(stalled_body.send("POST /big HTTP/1.1\r\nContent-Length: 100000\r\n\r\nabc"));

  http::Client client;
  http::Request req{.url = "http://127.0.0.1:" + std::to_string(*port) + "/new"};
  req.timeout = std::chrono::seconds(120);
  auto fresh = client.send(req);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(fresh->body, "GET /new ? 0:");

  for (size_t i = 0; i < idle.size(); i += 97) {
    ASSERT_TRUE(idle[i].send("GET /again HTTP/1.1\r\n\r\n"));
    auto again = idle[i].read_reply();
    ASSERT_TRUE(again) << i;
    EXPECT_EQ(again->body, "GET /again ? 0:");
  }
  ASSERT_TRUE(stalled_body.send(std::string(100000 - 3, 'x')));
  auto big = stalled_body.read_reply();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body, "POST /big ? 100000:abcxxxxxxxxxxxxx");
}

// Stop answers what is in flight, closes connections that only wait, and
// returns with every thread ended.
TEST(EventServer, StopAnswersTheRequestInFlightAndClosesIdleConnections) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> first{true};
  http::Server server(
      [&](const http::ServerRequest& req) {
        if (first.exchange(false)) {
          entered.set_value();
          released.wait();
        }
        return echo(req);
      },
      event_options());
  auto port = server.start();
  ASSERT_TRUE(port.ok());
  raw_http::Connection busy(*port), idle(*port);
  ASSERT_TRUE(busy.send("GET /busy HTTP/1.1\r\n\r\n"));
  entered.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { server.stop(); });
  EXPECT_TRUE(idle.closed_by_peer());
  release.set_value();
  auto reply = busy.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /busy ? 0:");
  EXPECT_TRUE(busy.closed_by_peer());
  stopped.wait();
  EXPECT_FALSE(raw_http::Connection(*port).ok());
}

}  // namespace
