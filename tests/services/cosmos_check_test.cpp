/*
 * Probes Cosmos endpoints over real sockets and checks the message given for each outcome. A small
 * HTTPS server records what reaches it, so the tests can tell a refused certificate from an
 * answered request. A bare listening socket plays the server that never replies. Each probe runs
 * to its end on a test loop.
 */
#include "services/cosmos_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/server.h"
#include "platform/rt/loop.h"
#include "tests/support/fake_update_feed.h"

namespace {

using services::cosmos_check::test_cosmos_endpoint;

// An HTTPS endpoint with a self-signed certificate answering every request
// with one status; it keeps the paths and whether any credentials came.
class TlsEndpoint {
 public:
  explicit TlsEndpoint(std::string host = "127.0.0.1") : host_(std::move(host)) {
    server_ = std::make_unique<http::Server>(
        [this](const http::ServerRequest& req) {
          // The handler runs on the server's side while the test thread reads the paths, so both
          // take the mutex; the status and the credentials flag are atomics instead.
          std::lock_guard lock(mutex_);
          paths_.push_back(req.target);
          for (const auto& [name, value] : req.headers) {
            if (name == "authorization" || name == "Authorization") credentials_ = true;
          }
          return http::ServerResponse{status_, {{"Content-Type", "application/json"}}, "{}"};
        },
        peers::loopback_certificate());
    // Port 0 lets the system pick a free port, and the result of start gives the one chosen.
    auto started = server_->start(host_, 0);
    // This is an EXPECT because the ASSERT macros return from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(started) << (started ? "" : started.error());
    port_ = started.value_or(0);
  }
  // The server must stop before any member is destroyed. Members go in reverse order, so the mutex
  // and the paths the handler uses would vanish before server_ does.
  ~TlsEndpoint() { server_->stop(); }

  void answer(int status) { status_ = status; }
  // The three trailing slashes are there on purpose, to check that the probe trims them.
  std::string url(std::string host = {}) const {
    return "https://" + (host.empty() ? host_ : host) + ":" + std::to_string(port_) + "///";
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  bool credentials() const { return credentials_; }

 private:
  std::string host_;
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
  std::atomic<int> status_{200};
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::atomic<bool> credentials_{false};
};

TEST(CosmosProbe, TellsTheStatusesApartAndSendsNoCredentials) {
  TlsEndpoint endpoint;
  rt::TestLoop loop;
  auto ok = loop.block_on(test_cosmos_endpoint(endpoint.url()));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_LT(*ok, 5000u);

  struct Case {
    int status;
    const char* text;
  };
  // 204 is a success status in HTTP, yet the probe accepts 200 and reports this one as unexpected.
  for (const Case& c : {
           Case{401,
                "HTTP 401 — endpoint reachable but authentication failed. If testing the local emulator, check it is "
                "running and the key matches. If using an Azure endpoint, the emulator is not running locally."},
           Case{403, "HTTP 403 — endpoint reachable but access denied."},
           Case{500, "HTTP 500 — unexpected response from endpoint."},
           Case{204, "HTTP 204 — unexpected response from endpoint."},
       }) {
    endpoint.answer(c.status);
    auto probed = loop.block_on(test_cosmos_endpoint(endpoint.url("localhost")));
    ASSERT_FALSE(probed) << c.status;
    EXPECT_EQ(probed.error(), c.text);
  }
  // The trailing "/" of the endpoint are dropped: the root is asked for.
  EXPECT_EQ(endpoint.paths(), std::vector<std::string>(5, "/"));
  EXPECT_FALSE(endpoint.credentials());
}

TEST(CosmosProbe, AnEmptyEndpointIsNotProbed) {
  rt::TestLoop loop;
  auto probed = loop.block_on(test_cosmos_endpoint(""));
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "No endpoint configured");
  // No blocking work was left running, which fits an answer given without a connection.
  EXPECT_EQ(loop.blocking_in_flight(), 0u);
}

// Only localhost and 127.0.0.1 may present a self-signed certificate, and
// only they fall back to plain http: elsewhere the TLS failure is the answer.
TEST(CosmosProbe, ARemoteUntrustedCertificateFailsWithoutRetry) {
  TlsEndpoint endpoint("127.0.0.2");
  rt::TestLoop loop;
  auto probed = loop.block_on(test_cosmos_endpoint(endpoint.url()));
  ASSERT_FALSE(probed);
  EXPECT_NE(probed.error().find("certificate"), std::string::npos) << probed.error();
  // The TLS handshake fails before any HTTP request is sent, so the handler has seen nothing.
  EXPECT_TRUE(endpoint.paths().empty());
}

TEST(CosmosProbe, ASilentListenerEndsInTheBound) {
  // Accepts connections (the kernel's backlog) and never answers.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port makes bind choose a free one, which getsockname reads back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  rt::TestLoop loop;
  // The socket has to stay open until the probe ends; if it were closed first, the connection
  // would be refused instead of timing out.
  auto probed = loop.block_on(test_cosmos_endpoint("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))));
  ::close(fd);
  ASSERT_FALSE(probed);
  EXPECT_NE(probed.error().find("timed out"), std::string::npos) << probed.error();
}

}  // namespace
