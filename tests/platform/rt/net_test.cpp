// tcp_connect against loopback listeners only: one that accepts, a closed port,
// and one whose accept queue is full so connection attempts go unanswered.
#include "platform/rt/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/rt/internal/connect.h"
#include "platform/rt/loop.h"

using namespace std::chrono_literals;

namespace {

using rt::detail::UniqueFd;

// Port 0 asks the kernel for a free port when the address is bound; port_of() then tells which one
// it chose.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
// function with a result does not allow.
UniqueFd listener(int backlog) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto a = loopback(0);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(fd.get(), backlog), 0);
  return fd;
}

// A listener that never accepts, with its accept queue already full: the
// kernel drops further handshakes, so connects to it neither succeed nor fail.
struct Unanswering {
  // On Linux a backlog of 0 still admits one completed connection, so a single filler is enough to
  // fill the queue.
  UniqueFd listen_fd = listener(0);
  UniqueFd filler;
  Unanswering() {
    filler = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = loopback(port_of(listen_fd.get()));
    EXPECT_EQ(connect(filler.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Wait for the event "the queue holds the filler" (the bound only turns
    // a broken machine into a failure instead of a hang).
    pollfd p{listen_fd.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
  }
  int port() const { return port_of(listen_fd.get()); }
};

rt::detail::Endpoint endpoint(int port) {
  rt::detail::Endpoint ep;
  auto a = loopback(port);
  // Copies the bytes of the IPv4 address into the endpoint's storage; len tells how much of it is
  // meaningful.
  std::memcpy(&ep.addr, &a, sizeof a);
  ep.len = sizeof a;
  return ep;
}

// The port was free a moment ago and nothing listens on it after the return, so a connect to it is
// refused at once instead of timing out.
int closed_port() {
  UniqueFd fd = listener(1);
  return port_of(fd.get());  // closed when FD goes
}

TEST(TcpConnect, ConnectsToAListeningLoopbackSocket) {
  rt::TestLoop loop;
  UniqueFd l = listener(8);
  // The name has to be resolved first and may also give an IPv6 address, on which this IPv4
  // listener does not answer.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto r = loop.block_on(rt::tcp_connect(host, port_of(l.get()), 2s));
    ASSERT_TRUE(r.ok()) << host << ": " << r.error();
    // The result is a plain descriptor that the caller has to close, so it is wrapped before the
    // assertions that could leave the test early.
    UniqueFd client(*r);
    UniqueFd server(accept(l.get(), nullptr, nullptr));
    ASSERT_GE(server.get(), 0);
    // One byte sent across shows that the two descriptors are the ends of the same connection.
    ASSERT_EQ(write(client.get(), "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(server.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
  }
}

TEST(TcpConnect, ReportsRefusalAndTimeOutAndBadInput) {
  rt::TestLoop loop;
  Unanswering silent;
  struct Case {
    std::string host;
    int port;
    std::string expected;
  };
  // Each expected text is a fragment looked up in the message. Ports 0 and 65536 lie just outside
  // the valid range on either side.
  const Case cases[] = {
      {"127.0.0.1", closed_port(), "Could not connect to 127.0.0.1:"},
      {"127.0.0.1", silent.port(), "within 300 ms"},
      {"127.0.0.1", 0, "the port must be between 1 and 65535"},
      {"127.0.0.1", 65536, "the port must be between 1 and 65535"},
      {"", 80, "no host name given"},
  };
  for (const auto& c : cases) {
    auto r = loop.block_on(rt::tcp_connect(c.host, c.port, 300ms));
    ASSERT_FALSE(r.ok()) << c.host << ":" << c.port;
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << r.error();
  }
  // The table checks only the start of this message; here the system's own reason must be in it
  // too.
  auto refused = loop.block_on(rt::tcp_connect("127.0.0.1", closed_port(), 300ms));
  EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();
}

TEST(TcpConnect, EveryAddressGetsATurnWithinTheBudget) {
  Unanswering silent;
  UniqueFd live = listener(8);
  const std::vector<rt::detail::Endpoint> endpoints = {
      endpoint(closed_port()), endpoint(silent.port()), endpoint(port_of(live.get()))};
  // The three addresses share 600 ms. The refused one fails at once, but the silent one would wait
  // to the end, so it has to be cut off early enough to leave time for the live one.
  auto r = rt::detail::connect_any(endpoints, "test", std::chrono::steady_clock::now() + 600ms,
                                   600ms);
  ASSERT_TRUE(r.ok()) << r.error();
  // The kernel completes the handshake before accept() is called, so a connection is already
  // queued here.
  UniqueFd server(accept(live.get(), nullptr, nullptr));
  EXPECT_GE(server.get(), 0);
}

TEST(TcpConnect, AllAddressesFailingReportsTheRefusalOverTheTimeOut) {
  Unanswering silent;
  const std::vector<rt::detail::Endpoint> endpoints = {endpoint(silent.port()),
                                                       endpoint(closed_port())};
  // The silent address is tried first and times out, yet the refusal is reported because it says
  // more. "h:1" is only the label for the message; the addresses are already given.
  auto r = rt::detail::connect_any(endpoints, "h:1", std::chrono::steady_clock::now() + 200ms,
                                   200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not connect to h:1: Connection refused");
}

}  // namespace
