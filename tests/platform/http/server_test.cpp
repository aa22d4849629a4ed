/*
 * Starts http::Server on a loopback port and checks it from outside with http::Client, several
 * handlers putting what they saw into the body so that the answer shows what reached them. The
 * later tests turn to the server's life: a port already taken, stop() while a request is running,
 * and a server destroyed right after start(). start() returns the port it bound, so it has to come
 * before a URL can be built.
 */
#include "platform/http/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

std::string url(int port, std::string_view path) { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }

// Only connects and sends nothing, so a probe brings no request to the handler. The kernel
// completes the connection for a listening socket by itself, even while the server's threads are
// busy.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(Server, OneHandlerSeesEveryPathIncludingLongOnes) {
  http::Server server([](const http::ServerRequest& req) {
    // Long paths are cut to four characters and the length tells the rest: "/" and 8000 a's come
    // back as "/aaa… 8001". The path arrives decoded, "/x%20y/z" as the 6 characters "/x y/z",
    // while the query keeps its "%2F".
    std::string shown = req.path.size() < 20 ? req.path : req.path.substr(0, 4) + "…";
    return http::ServerResponse{200, {}, req.method + " " + shown + " " + std::to_string(req.path.size()) + " " + req.query};
  });
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  http::Client client;
  std::string long_path = "/" + std::string(8000, 'a');
  struct Case {
    std::string path;
    long status;
    std::string body;
  } cases[] = {
      {"/", 200, "GET / 1 "},
      {"/x%20y/z?q=%2F&r", 200, "GET /x y/z 6 q=%2F&r"},
      {long_path, 200, "GET /aaa… 8001 "},
      // Past the library's request-line limit: refused, and the server lives on.
      {"/" + std::string(100000, 'b'), 414, ""},
      {"/after", 200, "GET /after 6 "},
  };
  for (const auto& c : cases) {
    auto r = client.send({.url = url(*port, c.path)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status) << c.path.substr(0, 20);
    if (c.status == 200) {
      EXPECT_EQ(r->body, c.body);
    }
  }
}

TEST(Server, RangeRequestsAreLeftToTheHandler) {
  http::Server server([](const http::ServerRequest& req) {
    std::string range;
    for (const auto& [name, value] : req.headers) {
      if (name == "Range") range = value;
    }
    return http::ServerResponse{200, {}, "0123456789 " + range};
  });
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  http::Client client;
  for (const char* range : {"bytes=2-4", "bytes=0-1,5-6"}) {
    auto r = client.send({.url = url(*port, "/blob"), .headers = {{"Range", range}}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    // A server that applied the range itself would answer 206 with part of the body; here the
    // whole body comes back, for one range and for two.
    EXPECT_EQ(r->body, std::string("0123456789 ") + range);
    EXPECT_EQ(r->header("Content-Range"), std::nullopt);
  }
}

TEST(Server, HandlerExceptionBecomesA500) {
  // The return type is spelled out because a lambda that only throws would be deduced as void.
  http::Server server([](const http::ServerRequest&) -> http::ServerResponse { throw std::runtime_error("boom"); });
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  auto r = http::Client().send({.url = url(*port, "/")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "Internal error: boom");
}

TEST(Server, SecondServerOnTheSamePortFails) {
  http::Server first([](const http::ServerRequest&) { return http::ServerResponse{}; });
  auto port = first.start();
  ASSERT_TRUE(port.ok()) << port.error();
  http::Server second([](const http::ServerRequest&) { return http::ServerResponse{}; });
  auto again = second.start("127.0.0.1", *port);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Could not listen on 127.0.0.1:" + std::to_string(*port) + ": Address already in use");
}

TEST(Server, StopLetsTheRequestInFlightFinish) {
  std::promise<void> entered;
  std::atomic<int> port{0};
  http::Server server([&](const http::ServerRequest&) {
    entered.set_value();
    // Answer only once stop() has closed the listening socket.
    auto give_up = std::chrono::steady_clock::now() + 20s;
    while (accepts_connections(port) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return http::ServerResponse{200, {}, "finished"};
  });
  auto bound = server.start();
  ASSERT_TRUE(bound.ok()) << bound.error();
  port = *bound;

  // launch::async is needed: a deferred call would not send the request until get(), and the wait
  // below would never end.
  auto reply = std::async(std::launch::async, [&] { return http::Client().send({.url = url(port, "/slow")}); });
  // Without this wait stop() could come before the request was in the handler, and nothing would
  // be in flight.
  entered.get_future().wait();
  server.stop();
  auto r = reply.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, "finished");
  EXPECT_FALSE(accepts_connections(port));
  // A second stop() on a server already stopped has to return too.
  server.stop();
}

// The library loses a stop() that comes before its listener began; start()
// waits for that, so a server stopped at once still ends.
TEST(Server, StartingAndStoppingAtOnceNeverHangs) {
  bool finished = test_env::finishes_within(test_env::kPatience, [] {
    for (int round = 0; round < 200; ++round) {
      // No stop() is called here: the end of each round destroys the server right after start()
      // has returned.
      http::Server server([](const http::ServerRequest&) { return http::ServerResponse{}; });
      if (!server.start().ok()) throw std::runtime_error("no loopback port");
    }
  });
  EXPECT_TRUE(finished) << "a server that was stopped at once never ended";
}

}  // namespace
