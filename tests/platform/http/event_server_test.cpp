// The event-driven server through http::Server, over loopback: framing as
// clients send it, and connections that wait costing no worker.
#include "platform/http/event_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/server.h"
#include "tests/support/raw_http.h"

namespace {

// Echoes what the handler received: method, path, query and body size.
http::ServerResponse event_server_echo(const http::ServerRequest& req) {
  return http::ServerResponse{200, {{"Content-Type", "text/plain"}},
                              req.method + " " + req.path + " ?" + req.query + " " + std::to_string(req.body.size()) + ":" +
                                  req.body.substr(0, 16)};
}

http::ServerOptions event_options(std::size_t threads = 2, bool answers_at_once = false) {
  http::ServerOptions o;
  o.event_driven = true;
  o.threads = threads;
  o.max_body_bytes = 1 << 20;
  o.answers_at_once = answers_at_once;
  return o;
}

// The handler handed to workers, and answering on the reading threads.
constexpr bool kAnswerModes[] = {false, true};
const char* mode_name(bool at_once) { return at_once ? "answered at once" : "answered by a worker"; }

TEST(EventServer, FramingAsClientsSendIt) {
  for (bool at_once : kAnswerModes) {
    SCOPED_TRACE(mode_name(at_once));
    http::Server server(event_server_echo, event_options(2, at_once));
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
}

TEST(EventServer, KeepAlivePipeliningHeadAndContinue) {
  for (bool at_once : kAnswerModes) {
    SCOPED_TRACE(mode_name(at_once));
    http::Server server(
        [](const http::ServerRequest& req) {
          if (req.path == "/empty") return http::ServerResponse{204, {}, "ignored"};
          return event_server_echo(req);
        },
        event_options(2, at_once));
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
  http::Server server(event_server_echo, event_options(1));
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

// Answered on four reading threads: connections opened together, each
// with a hundred requests in one write and a reply larger than the socket
// takes at once, get every answer in order, and each request tells the
// connection it came on.
TEST(EventServer, AnsweredAtOnceOnSeveralThreads) {
  const std::string big(16u << 20, 'b');
  http::Server server(
      [&](const http::ServerRequest& req) {
        if (req.path == "/big") return http::ServerResponse{200, {}, big};
        return http::ServerResponse{200, {}, req.path + " " + std::to_string(req.connection)};
      },
      event_options(4, true));
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  constexpr int kConnections = 16, kRequests = 100;
  std::vector<raw_http::Connection> conns;
  for (int i = 0; i < kConnections; ++i) {
    conns.emplace_back(*port);
    ASSERT_TRUE(conns.back().ok()) << i;
  }
  for (int i = 0; i < kConnections; ++i) {
    std::string burst;
    for (int r = 0; r < kRequests; ++r) burst += "GET /" + std::to_string(i) + "." + std::to_string(r) + " HTTP/1.1\r\n\r\n";
    if (i % 4 == 0) burst += "GET /big HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(conns[i].send(burst)) << i;
  }
  std::set<std::string> numbers;
  for (int i = 0; i < kConnections; ++i) {
    std::string number;
    for (int r = 0; r < kRequests; ++r) {
      auto reply = conns[i].read_reply();
      ASSERT_TRUE(reply) << i << "." << r;
      const std::string path = "/" + std::to_string(i) + "." + std::to_string(r) + " ";
      ASSERT_TRUE(reply->body.starts_with(path)) << reply->body;
      if (r == 0) number = reply->body.substr(path.size());
      ASSERT_EQ(reply->body, path + number);
    }
    EXPECT_TRUE(numbers.insert(number).second) << "connection " << i << " has the number of another";
    if (i % 4 != 0) continue;
    auto whole = conns[i].read_reply();
    ASSERT_TRUE(whole) << i;
    EXPECT_EQ(whole->body.size(), big.size());
    EXPECT_EQ(whole->body, big);
    auto after = conns[i].read_reply();
    ASSERT_TRUE(after) << i;
    EXPECT_EQ(after->body, "/after " + number);
  }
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
        return event_server_echo(req);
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

// What a connection answered to BYTES sent in two writes cut at SPLIT: each
// reply as "status body", up to the server's closing the connection.
std::string answers(int port, const std::string& bytes, std::size_t split, std::size_t expected) {
  raw_http::Connection conn(port);
  if (!conn.ok()) return "no connection";
  if (!conn.send(std::string_view(bytes).substr(0, split)) || !conn.send(std::string_view(bytes).substr(split))) {
    return "send failed";
  }
  std::string out;
  for (std::size_t i = 0; i < expected; ++i) {
    auto reply = conn.read_reply();
    if (!reply) return out + "[closed]";
    out += std::to_string(reply->status) + " " + reply->body + "\n";
    if (reply->status >= 400) return conn.closed_by_peer() ? out + "[closed]" : out + "[open]";
  }
  return out;
}

TEST(EventServer, TheAnswerDoesNotDependOnHowTheBytesAreSplit) {
  for (bool at_once : kAnswerModes) {
    SCOPED_TRACE(mode_name(at_once));
    http::Server server(event_server_echo, event_options(2, at_once));
    auto port = server.start();
    ASSERT_TRUE(port.ok()) << port.error();
    const std::string chunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
      const char* name;
      std::string bytes;
      std::string answer;
      std::size_t replies;
    } cases[] = {
        {"CRLF between requests", "GET /1 HTTP/1.1\r\n\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", "200 GET /1 ? 0:\n200 GET /2 ? 0:\n", 2},
        {"length body then a request", "PUT /d HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET /n?q HTTP/1.1\r\n\r\n",
         "200 PUT /d ? 5:hello\n200 GET /n ?q 0:\n", 2},
        {"chunks, extension, trailer, then a request",
         chunked + "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\nGET /n HTTP/1.1\r\n\r\n",
         "200 POST /c ? 13:abc0123456789\n200 GET /n ? 0:\n", 2},
        {"2 KiB chunk-size line", chunked + "3;" + std::string(2048, 'e') + "\r\nabc\r\n0\r\n\r\n", "200 POST /c ? 3:abc\n", 1},
        {"60 KiB trailer line", chunked + "3\r\nabc\r\n0\r\nT: " + std::string(60 * 1024, 't') + "\r\n\r\n",
         "200 POST /c ? 3:abc\n", 1},
        {"bare LF line ends", "GET /lf HTTP/1.1\n\n", "400 \n[closed]", 1},
        {"bare LF after a header", "GET /lf HTTP/1.1\r\nHost: h\n\r\n", "400 \n[closed]", 1},
        {"bare LF after a chunk size", chunked + "3\nabc\r\n0\r\n\r\n", "400 \n[closed]", 1},
        {"CR without LF between requests", "GET /1 HTTP/1.1\r\n\r\n\rGET /2 HTTP/1.1\r\n\r\n", "200 GET /1 ? 0:\n400 \n[closed]", 2},
        {"chunk without its CRLF", chunked + "3\r\nabcX\r\n0\r\n\r\n", "400 \n[closed]", 1},
    };
    for (const auto& c : cases) {
      const std::string whole = answers(*port, c.bytes, c.bytes.size(), c.replies);
      EXPECT_EQ(whole, c.answer) << c.name;
      // Every split of a short case; around each line end and at a stride in a long one.
      std::vector<bool> near_line_end(c.bytes.size() + 3);
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        if (c.bytes[i] != '\r' && c.bytes[i] != '\n') continue;
        for (std::size_t j = i > 2 ? i - 2 : 0; j <= i + 2; ++j) near_line_end[j] = true;
      }
      std::vector<std::size_t> splits;
      for (std::size_t i = 1; i < c.bytes.size(); ++i) {
        if (c.bytes.size() <= 400 || near_line_end[i] || i % 997 == 0) splits.push_back(i);
      }
      for (std::size_t split : splits) {
        ASSERT_EQ(answers(*port, c.bytes, split, c.replies), c.answer) << c.name << ", split at " << split;
      }
    }
  }
}

// Each bound of a request is answered once it is passed, and the
// connection closed: the sender cannot make the server hold more.
TEST(EventServer, WhatARequestHoldsIsBounded) {
  for (bool at_once : kAnswerModes) {
    SCOPED_TRACE(mode_name(at_once));
    http::Server server(event_server_echo, event_options(2, at_once));
    auto port = server.start();
    ASSERT_TRUE(port.ok()) << port.error();
    const std::string chunked = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string trailers = chunked + "1\r\na\r\n0\r\n";
    while (trailers.size() < 256 * 1024) trailers += "X-T: " + std::string(1000, 't') + "\r\n";
    std::string extensions = chunked;
    while (extensions.size() < 512 * 1024) extensions += "1;" + std::string(1000, 'e') + "\r\na\r\n";
    std::string empty_lines(70 * 1024, '\n');
    struct Case {
      const char* name;
      std::string bytes;
      int status;
    } cases[] = {
        {"trailers that never end", trailers, 431},
        {"a chunk extension per body byte", extensions, 413},
        {"empty lines before a request line", empty_lines + "GET / HTTP/1.1\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
      raw_http::Connection conn(*port);
      ASSERT_TRUE(conn.ok());
      (void)conn.send(c.bytes);  // the server may close before the last bytes are sent
      auto reply = conn.read_reply();
      ASSERT_TRUE(reply) << c.name;
      EXPECT_EQ(reply->status, c.status) << c.name;
      EXPECT_TRUE(conn.closed_by_peer()) << c.name;
    }
  }
}

// Bodies are charged as their bytes arrive, against one budget for every
// connection: announced lengths take nothing, and of two bodies that do not
// fit together the second is refused with 503 while the first is answered.
TEST(EventServer, RequestBodiesShareOneBudget) {
  for (bool at_once : kAnswerModes) {
    SCOPED_TRACE(mode_name(at_once));
    auto options = event_options(2, at_once);
    options.max_held_body_bytes = 1 << 20;
    http::Server server(event_server_echo, options);
    auto port = server.start();
    ASSERT_TRUE(port.ok()) << port.error();
    auto post = [](std::size_t length, std::size_t sent) {
      return "POST /b HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(sent, 'b');
    };

    std::vector<raw_http::Connection> announced;
    for (int i = 0; i < 3; ++i) {
      announced.emplace_back(*port);
      ASSERT_TRUE(announced.back().send(post(1'000'000, 10)));
    }
    raw_http::Connection whole(*port);
    ASSERT_TRUE(whole.send(post(500'000, 500'000)));
    auto reply = whole.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    announced.clear();

    raw_http::Connection first(*port), second(*port);
    (void)first.send(post(800'000, 600'000));  // the refused one may be closed before all is sent
    (void)second.send(post(800'000, 600'000));
    (void)first.send(std::string(200'000, 'b'));
    (void)second.send(std::string(200'000, 'b'));
    std::vector<int> statuses;
    for (auto* conn : {&first, &second}) {
      auto r = conn->read_reply();
      // A refusal that came while the body was still arriving may be lost to the reset.
      statuses.push_back(r ? r->status : 0);
      if (r && r->status == 200) EXPECT_EQ(r->body, "POST /b ? 800000:bbbbbbbbbbbbbbbb");
    }
    std::sort(statuses.begin(), statuses.end());
    EXPECT_TRUE(statuses == std::vector<int>({200, 503}) || statuses == std::vector<int>({0, 200}))
        << statuses[0] << ", " << statuses[1];

    // What the answered bodies held is free again.
    raw_http::Connection after(*port);
    ASSERT_TRUE(after.send(post(800'000, 800'000)));
    reply = after.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

// The times this process's thread named NAME has gone to sleep; -1 if none.
long long voluntary_switches(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:")) return std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return -1;
}

// With nothing to do the io thread sleeps until an event, whether it holds
// no connection or an idle keep-alive one, instead of waking to look.
TEST(EventServer, AnIdleServerSleeps) {
  http::Server server(event_server_echo, event_options(1));
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  std::optional<raw_http::Connection> idle(std::in_place, *port);
  ASSERT_TRUE(idle->send("GET /once HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(idle->read_reply());
  for (const char* held : {"an idle keep-alive connection", "no connection"}) {
    SCOPED_TRACE(held);
    const long long before = voluntary_switches("http-io");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LE(voluntary_switches("http-io") - before, 1) << "times the io thread woke";
    idle.reset();
  }
}

// How long the thread whose schedstat file is open as FD has been running or
// ready to run, in ns (the file is opened beforehand: a test out of
// descriptors cannot). A thread that spins counts all of the time even on a
// machine too busy to give it a core; one that sleeps counts next to none.
long long runnable_ns(int fd) {
  char buf[256];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return -1;
  buf[n] = '\0';
  long long on_cpu = 0, waiting = 0;
  if (std::sscanf(buf, "%lld %lld", &on_cpu, &waiting) != 2) return -1;
  return on_cpu + waiting;
}

// The schedstat file of this process's thread named NAME, opened; -1 if none.
int open_thread_schedstat(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return ::open((task.path() / "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
  }
  return -1;
}

// With every descriptor taken, connections wait in the backlog and are
// answered once descriptors are free again; the io thread sleeps meanwhile
// (under 0.5 s of 2 s running or ready to run) instead of waking for a
// listener that stays readable.
TEST(EventServer, OutOfDescriptorsAcceptingWaitsWithoutSpinning) {
  http::Server server(event_server_echo, event_options(1));
  auto port = server.start();
  ASSERT_TRUE(port.ok()) << port.error();
  const int stat = open_thread_schedstat("http-io");
  ASSERT_GE(stat, 0);
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval patience{120, 0};
  for (int fd : clients) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(*port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET /late HTTP/1.1\r\nConnection: close\r\n\r\n";
  for (int fd : clients) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  const long long before = runnable_ns(stat);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long long busy = runnable_ns(stat) - before;

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(busy, 500'000'000) << "ns the io thread ran or was ready to run in 2 s";
  for (int fd : clients) {
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
    EXPECT_TRUE(reply.ends_with("GET /late ? 0:")) << reply;
    ::close(fd);
  }
  ::close(stat);
}

}  // namespace
