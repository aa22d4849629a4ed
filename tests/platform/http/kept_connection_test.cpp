/*
 * Drives http::KeptConnection::get_each() against the program's own server, a socket thread that
 * chunks its answers by hand, and a peer that sends prepared bytes. The first two send the request
 * target back as the body, so a swapped or repeated answer shows up as a wrong body. The prepared
 * bytes also go straight into AnswerReader, without a socket, and both routes are reduced to the
 * same short text so that one table serves them. The last test covers URLs that get no answer at
 * all.
 */
#include "platform/http/kept_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/answer_reader.h"
#include "platform/http/server.h"
#include "platform/text/strings.h"
#include "tests/support/bytes_peer.h"
#include "tests/support/free_port.h"
#include "tests/support/port_listener.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> urls_of(const std::string& base, int count) {
  std::vector<std::string> urls;
  for (int i = 0; i < count; ++i) urls.push_back(base + "/workflows/wf-" + std::to_string(i) + "/runs?$top=1");
  return urls;
}

// Each answer must be the one of its own URL, in order.
void expect_answers_in_order(const std::vector<Result<http::Response>>& answers, int count) {
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(answers[i].ok()) << i << ": " << answers[i].error();
    EXPECT_EQ(answers[i]->status, 200);
    EXPECT_EQ(answers[i]->body, "/workflows/wf-" + std::to_string(i) + "/runs?$top=1") << i;
  }
}

// Against the program's own servers (both cores), whether or not they close
// a connection after a number of requests: every answer, in order, and one
// connection for every call while the server keeps it.
TEST(KeptConnection, ManyGetsAreAnsweredInOrderOverOneKeptConnection) {
  struct Case {
    const char* name;
    bool event_driven;
    std::size_t keep_alive_requests;
  };
  for (const Case& c : {Case{"event core", true, 0}, Case{"event core, 7 a connection", true, 7},
                        Case{"thread core", false, 0}, Case{"thread core, 7 a connection", false, 7}}) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::set<std::uint64_t> connections;
    http::ServerOptions options;
    options.event_driven = c.event_driven;
    options.keep_alive_requests = c.keep_alive_requests;
    http::Server server(
        [&](const http::ServerRequest& req) {
          std::lock_guard lock(mutex);
          connections.insert(req.connection);
          return http::ServerResponse{200, {{"Content-Type", "application/json"}}, req.target};
        },
        options);
    auto port = server.start();
    ASSERT_TRUE(port.ok()) << port.error();
    // One client for all three batches, so the connection has to survive the end of a get_each()
    // call: 3 x 66 = 198 requests.
    http::KeptConnection gets;
    const auto urls = urls_of("http://127.0.0.1:" + std::to_string(*port), 66);
    for (int batch = 0; batch < 3; ++batch) expect_answers_in_order(gets.get_each(urls, 60s), 66);
    // Only this case pins the count. At 7 requests a connection the 198 requests need at least 29
    // connections, and there the answers alone are checked.
    if (c.event_driven && c.keep_alive_requests == 0) EXPECT_EQ(connections.size(), 1u);
  }
}

// A peer that answers by hand: each answer chunked (the real host's framing),
// after an interim 100, and the connection closed after every third answer,
// the third saying so.
class ChunkingPeer {
 public:
  ChunkingPeer() : thread_([this] { serve(); }) {}
  ~ChunkingPeer() {
    // Set before the shutdown, which makes the accept4() in serve() fail, so the loop ends at
    // whichever it meets first. The join has to come before the listener and the flags are
    // destroyed.
    stop_ = true;
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return listener_.port(); }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      // Twice the 60 s given to get_each(), so that a silent client ends the recv() by timeout
      // instead of holding the thread for good.
      timeval patience{120, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      // Lives as long as the connection: requests sent without waiting for answers can arrive in
      // one recv(), and what follows the first head is kept for the next pass.
      std::string in;
      char buf[4096];
      for (int answered = 0; answered < 3;) {
        const std::size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) {
          const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
          if (n <= 0) break;
          in.append(buf, static_cast<std::size_t>(n));
          continue;
        }
        const std::size_t from = in.find(' ') + 1;
        const std::string target = in.substr(from, in.find(' ', from) - from);
        in.erase(0, end + 4);
        ++answered;
        // The body goes out as two chunks: the 27 characters of "/workflows/wf-0/runs?$top=1"
        // split into 13 and 14, announced as "d;ext=1" and "E". That covers a chunk extension and
        // hex digits of both cases.
        const std::string half = target.substr(0, target.size() / 2);
        const std::string rest = target.substr(half.size());
        char sizes[64];
        std::snprintf(sizes, sizeof sizes, "%zx;ext=1\r\n", half.size());
        std::string answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
        answer += answered == 3 ? "Connection: close\r\n\r\n" : "\r\n";
        answer += sizes + half + "\r\n";
        std::snprintf(sizes, sizeof sizes, "%zX\r\n", rest.size());
        answer += sizes + rest + "\r\n0\r\nX-Trailer: t\r\n\r\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test program.
        if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
      }
      ::close(fd);
    }
  }

  peers::PortListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;  // last: it serves what the members above hold
};

TEST(KeptConnection, ChunkedAnswersAndClosingPeersAreFollowed) {
  ChunkingPeer peer;
  ASSERT_GT(peer.port(), 0);
  // Declared after the peer and so destroyed before it. The peer's destructor does not shut an
  // accepted connection, so one still open would hold its join until the 120 s run out.
  http::KeptConnection gets;
  expect_answers_in_order(gets.get_each(urls_of("http://127.0.0.1:" + std::to_string(peer.port()), 10), 60s), 10);
  EXPECT_EQ(peer.connections(), 4);  // three answers a connection
}

// What a peer's answer comes to: "200 <body>" or the failure without its host.
std::string outcome_of(const Result<http::Response>& answer) {
  if (answer.ok()) return std::to_string(answer->status) + " " + answer->body;
  std::string error = answer.error();
  const std::string host = "from 127.0.0.1 ";
  if (const std::size_t at = error.find(host); at != std::string::npos) error.erase(at, host.size());
  return error;
}

// Feeds the bytes in steps of piece, which must not be 0 or the loop would not advance, and stops
// early once the reader has left More. substr() shortens the last step.
std::string read_in_pieces(std::string_view bytes, std::size_t piece, std::size_t max_body) {
  using State = http::detail::AnswerReader::State;
  http::detail::AnswerReader reader(max_body);
  for (std::size_t at = 0; at < bytes.size() && reader.state() == State::More; at += piece) {
    reader.feed(bytes.substr(at, piece));
  }
  reader.end_of_input();
  switch (reader.state()) {
    case State::Done:
      return outcome_of(Result<http::Response>(std::move(reader.response())));
    case State::Bad:
      return "The answer is not HTTP";
    case State::TooLong:
      return "The answer is larger than " + text::size_text(max_body);
    case State::More:
      break;
  }
  return "The connection to 127.0.0.1 closed before its answer";
}

// The chunked framing of an answer is read as the server reads a request's:
// CRLF line ends only, trailers and sizes bounded, and the same outcome
// however the bytes arrive.
TEST(KeptConnection, ChunkedAnswersAreReadWhateverTheirSplit) {
  // 64 is hex 40, so a single chunk of size 40 fills the body to the bound and one more byte
  // passes it.
  constexpr std::size_t kMaxBody = 64;
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each trailer line is 1007 bytes, so 102 of them pass 100 KiB; the closing blank line leaves
  // their length as the only thing wrong.
  std::string many_trailers = chunked + "3\r\nabc\r\n0\r\n";
  while (many_trailers.size() < 100 * 1024) many_trailers += "X-T: " + std::string(1000, 't') + "\r\n";
  many_trailers += "\r\n";
  const std::string not_http = "The answer is not HTTP";
  // The size limits count characters, not value: 3 written with 15 digits is read, with 16 it is
  // refused. A size line of "3;" and 1022 more characters, 1024 in all, passes, while one of 2050
  // does not.
  struct Case {
    const char* name;
    std::string bytes;
    std::string outcome;
  } cases[] = {
      {"extensions and a trailer", chunked + "3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n", "200 abc0123456789"},
      {"blanks around the size", chunked + "3 \t;x\r\nabc\r\n0\r\n\r\n", "200 abc"},
      {"a body to the bound", chunked + "40\r\n" + std::string(64, 'b') + "\r\n0\r\n\r\n", "200 " + std::string(64, 'b')},
      {"one byte past the bound", chunked + "40\r\n" + std::string(64, 'b') + "\r\n1\r\nb\r\n0\r\n\r\n",
       "The answer is larger than 64 bytes"},
      {"bare LF after a size", chunked + "3\nabc\r\n0\r\n\r\n", not_http},
      {"bare LF in an extension", chunked + "3;x\n\r\nabc\r\n0\r\n\r\n", not_http},
      {"bare LF in the trailers", chunked + "3\r\nabc\r\n0\r\nT: 1\nU: 2\r\n\r\n", not_http},
      {"chunk without its CRLF", chunked + "3\r\nabcX\r\n0\r\n\r\n", not_http},
      {"size of 15 digits", chunked + "000000000000003\r\nabc\r\n0\r\n\r\n", "200 abc"},
      {"size of 16 digits", chunked + "0000000000000003\r\nabc\r\n0\r\n\r\n", not_http},
      {"size past 64 bits", chunked + "10000000000000003\r\nabc\r\n0\r\n\r\n", not_http},
      {"1 KiB size line", chunked + "3;" + std::string(1022, 'e') + "\r\nabc\r\n0\r\n\r\n", "200 abc"},
      {"2 KiB size line", chunked + "3;" + std::string(2048, 'e') + "\r\nabc\r\n0\r\n\r\n", not_http},
      {"100 KiB of trailers", many_trailers, not_http},
      {"no last chunk", chunked + "3\r\nabc\r\n", "The connection to 127.0.0.1 closed before its answer"},
  };
  peers::BytesPeer peer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.serve(c.bytes);
    {
      // The inner braces end the client's life before finish() is called on the peer.
      http::KeptConnection gets;
      const auto answers = gets.get_each({"http://127.0.0.1:" + std::to_string(peer.port()) + "/a"}, 60s, kMaxBody);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(outcome_of(answers[0]), c.outcome);
    }
    peer.finish();
    EXPECT_EQ(read_in_pieces(c.bytes, c.bytes.size(), kMaxBody), c.outcome) << "at once";
    // Splits each CRLF and each two-digit size between two feeds.
    EXPECT_EQ(read_in_pieces(c.bytes, 1, kMaxBody), c.outcome) << "a byte at a time";
  }
}

TEST(KeptConnection, RefusedAndMalformedUrlsFailEachWithoutAnAnswer) {
  const int port = peers::free_port();
  http::KeptConnection gets;
  auto urls = urls_of("http://127.0.0.1:" + std::to_string(port), 3);
  // Indexes 3 and 4: the scheme and the blank in the path are refused with the same text, also
  // after three failed connections.
  urls.push_back("https://127.0.0.1:" + std::to_string(port) + "/tls");
  urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/a b");
  const auto answers = gets.get_each(urls, 60s);
  ASSERT_EQ(answers.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_FALSE(answers[i].ok());
    EXPECT_NE(answers[i].error().find("Failed to connect to 127.0.0.1 port " + std::to_string(port)), std::string::npos)
        << answers[i].error();
  }
  for (std::size_t i = 3; i < 5; ++i) {
    ASSERT_FALSE(answers[i].ok());
    EXPECT_EQ(answers[i].error(), "Not an http:// URL");
  }
}

}  // namespace
