/*
 * Drives an AMQP broker peer with a Proton client, and with a plain TCP socket for the connection
 * faults, and compares what the client saw with what the broker recorded: queue depth, stored
 * messages, dispositions and connection counts. A test fills in the callbacks of a Client and
 * passes it to run, which blocks until the transport closes, so some callback has to close the
 * connection unless a fault ends it. Callbacks execute on the container's thread; run joins that
 * thread before it returns, which is why the tests can read the captured locals afterwards without
 * a lock.
 */
#include "tests/support/amqp_broker.h"

#include <cerrno>
#include <functional>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/message_id.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/receiver_options.hpp>
#include <proton/sender.hpp>
#include <proton/tracker.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A Proton client whose reactions each test fills in. Connections never use SASL.
struct Client : proton::messaging_handler {
  // Has to be set before run: on_container_start calls it unchecked, and an empty std::function
  // throws. The other callbacks may stay empty.
  std::function<void(proton::container&)> start;
  std::function<void(proton::sender&)> sendable;
  std::function<void(proton::tracker&)> accepted;
  std::function<void(proton::receiver&)> receiver_open;
  // Left empty, a receiver error fails the test, so set this where a refused link is the expected
  // result. The same split between expected and unexpected holds for transport_error.
  std::function<void(proton::receiver&)> receiver_error;
  std::function<void(proton::delivery&, proton::message&)> message;
  std::function<void(proton::transport&)> transport_error;

  void on_container_start(proton::container& c) override { start(c); }
  void on_sendable(proton::sender& s) override {
    if (sendable) sendable(s);
  }
  void on_tracker_accept(proton::tracker& t) override {
    if (accepted) accepted(t);
  }
  void on_receiver_open(proton::receiver& r) override {
    if (receiver_open) receiver_open(r);
  }
  void on_receiver_error(proton::receiver& r) override {
    if (receiver_error) {
      receiver_error(r);
    } else {
      ADD_FAILURE() << "receiver error: " << r.error().what();
    }
  }
  void on_message(proton::delivery& d, proton::message& m) override {
    if (message) message(d, m);
  }
  void on_transport_error(proton::transport& t) override {
    if (transport_error) {
      transport_error(t);
    } else {
      ADD_FAILURE() << "transport error: " << t.error().what();
    }
  }
  // Each run has one connection; its end ends the run, pending timers included.
  void on_transport_close(proton::transport& t) override { t.connection().container().stop(); }
  // Proton's default handlers for errors that have no override here, such as session or connection
  // errors, end up in this one, so an unexpected error fails the test instead of passing
  // unnoticed.
  void on_error(const proton::error_condition& e) override { ADD_FAILURE() << "proton error: " << e.what(); }
};

proton::connection_options no_sasl() { return proton::connection_options().sasl_enabled(false); }

// Runs CLIENT until its connection is closed; fails the test instead of
// hanging when that takes longer than the bound. The container runs on its
// own thread because a pending timer would keep it from returning.
void run(Client& client) {
  proton::container container(client);
  std::promise<void> done;
  auto finished = done.get_future();
  std::thread runner([&] {
    container.run();
    done.set_value();
  });
  // A thread join has no time limit, so the wait is on the promise, which is set once
  // container.run has returned. On expiry, stop makes run return and the join below can still
  // complete.
  bool expired = finished.wait_for(60s) != std::future_status::ready;
  if (expired) container.stop();
  // The thread uses container and done by reference, and destroying a joinable std::thread
  // terminates the process, so the join has to come before this scope ends, expired or not.
  runner.join();
  EXPECT_FALSE(expired) << "the client did not finish";
}

TEST(AmqpBroker, HandsBackAMessageWithItsContentTypeAndProperties) {
  // No queue list is passed and queue1 is never added, so the test relies on a default-constructed
  // broker taking an attach to that name.
  peers::AmqpBroker broker;
  std::string address = broker.url() + "/queue1";

  Client producer;
  bool sent = false;
  producer.start = [&](proton::container& c) { c.open_sender(address, no_sasl()); };
  producer.sendable = [&](proton::sender& s) {
    // Proton calls this whenever the link has credit, which can happen again after the first send.
    // The flag keeps the queue at exactly one message.
    if (sent) return;
    sent = true;
    proton::message m;
    m.body(std::string(R"({"n":1})"));
    m.content_type("application/json");
    m.id(proton::message_id(std::string("msg-1")));
    m.properties().put("kind", std::string("order"));
    s.send(m);
  };
  // Closing on acceptance rather than right after the send means the broker has answered for the
  // message before the run ends, so the depth check below needs no polling.
  producer.accepted = [](proton::tracker& t) { t.connection().close(); };
  run(producer);

  ASSERT_EQ(broker.depth("queue1").available, 1);
  auto stored = broker.messages("queue1");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].content_type, "application/json");
  EXPECT_EQ(stored[0].message_id, "msg-1");
  EXPECT_EQ(stored[0].application_properties, nlohmann::json({{"kind", "order"}}));

  Client consumer;
  proton::message got;
  consumer.start = [&](proton::container& c) { c.open_receiver(address, no_sasl()); };
  consumer.message = [&](proton::delivery& d, proton::message& m) {
    // Copied out because the checks run after run has returned, when the callback's reference no
    // longer holds.
    got = m;
    // This receiver keeps Proton's default auto-accept, which accepts the delivery after the
    // callback returns. The disposition checks below confirm that the broker still records
    // "accepted" although the close was requested first.
    d.connection().close();
  };
  run(consumer);

  EXPECT_EQ(got.content_type(), "application/json");
  EXPECT_EQ(proton::get<std::string>(got.body()), R"({"n":1})");
  EXPECT_EQ(proton::get<std::string>(got.id()), "msg-1");
  EXPECT_EQ(proton::get<std::string>(got.properties().get("kind")), "order");
  EXPECT_EQ(got.delivery_count(), 0u);
  auto depth = broker.depth("queue1");
  // The sum covers both places a message can be, waiting or locked by a receiver, so zero means
  // the accepted message has left the queue.
  EXPECT_EQ(depth.available + depth.in_flight, 0);
  auto seen = broker.dispositions();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].outcome, "accepted");
  EXPECT_EQ(seen[0].message_id, "msg-1");
}

// Follows the count of message a: it goes out with 0, is released and goes out with 1, is lost
// when the connection closes, goes out with 2 in the next run, is lost again and ends in the queue
// with 3.
TEST(AmqpBroker, ReleaseAndLostLocksRequeueAtTheHeadWithARaisedDeliveryCount) {
  peers::AmqpBroker broker({"orders"});
  broker.send("orders", {{"body", "first"}, {"message_id", "a"}});
  std::string address = broker.url() + "/orders";
  using Seen = std::vector<std::pair<std::string, uint32_t>>;

  // Credit is granted one message at a time so each delivery is the head.
  auto receive = [&](int releases) {
    // RELEASES is how many deliveries are handed back before one is abandoned, so receive(1) sees
    // two deliveries and receive(0) sees one.
    Client client;
    Seen seen;
    client.start = [&](proton::container& c) {
      // A credit window of 0 turns off Proton's automatic credit, so nothing arrives until
      // add_credit is called. Without auto_accept(false), Proton would accept each delivery after
      // the callback and the message would leave the queue.
      c.open_receiver(address, proton::receiver_options().auto_accept(false).credit_window(0), no_sasl());
    };
    client.receiver_open = [](proton::receiver& r) { r.add_credit(1); };
    client.message = [&](proton::delivery& d, proton::message& m) {
      seen.emplace_back(proton::get<std::string>(m.body()), m.delivery_count());
      // The current delivery is already in seen. With releases = 1, the first gives 1 <= 1 and is
      // released; the second gives 2 <= 1, which is false, and closes the connection.
      if (int(seen.size()) <= releases) {
        d.release();
        // The first delivery used up the single credit; without another one the released message
        // would not come back and the run would last until its time limit.
        d.receiver().add_credit(1);
      } else {
        d.connection().close();  // leaves the delivery unsettled: its lock is lost
      }
    };
    run(client);
    return seen;
  };

  EXPECT_EQ(receive(1), (Seen{{"first", 0}, {"first", 1}}));
  // Sent while a is back in the queue. The single credit of the next run must still fetch "first",
  // which tells a return to the head apart from a return to the tail.
  broker.send("orders", {{"body", "second"}, {"message_id", "b"}});
  EXPECT_EQ(receive(0), (Seen{{"first", 2}}));

  auto queued = broker.messages("orders");
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].message_id, "a");
  EXPECT_EQ(queued[0].delivery_count, 3);
  EXPECT_EQ(queued[1].message_id, "b");
  EXPECT_EQ(queued[1].delivery_count, 0);
  // A disposition holds the count its delivery went out with, not the raised one: 0, 1 and 2 here,
  // while the message itself ends at 3.
  std::vector<std::pair<std::string, int>> outcomes;
  for (const auto& d : broker.dispositions()) outcomes.emplace_back(d.outcome, d.delivery_count);
  EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, int>>{{"released", 0}, {"lost", 1}, {"lost", 2}}));
}

TEST(AmqpBroker, ModifiedWithoutDeliveryFailedKeepsTheCountAndTheQueueOrder) {
  peers::AmqpBroker broker({"orders"});
  broker.send("orders", {{"body", "first"}, {"message_id", "a"}});
  broker.send("orders", {{"body", "second"}, {"message_id", "b"}});
  Client client;
  client.start = [&](proton::container& c) {
    c.open_receiver(broker.url() + "/orders", proton::receiver_options().auto_accept(false).credit_window(0),
                    no_sasl());
  };
  // One grant covers both messages. Since a is handed back before b, simply putting each at the
  // head would leave b in front, and the order checks below would catch that.
  client.receiver_open = [](proton::receiver& r) { r.add_credit(2); };
  int seen = 0;
  client.message = [&](proton::delivery& d, proton::message&) {
    d.modify();  // this client sends modified without delivery-failed
    // Closing at the first delivery would leave the second one unsettled, and it would then count
    // as lost instead of modified.
    if (++seen == 2) d.connection().close();
  };
  run(client);

  auto queued = broker.messages("orders");
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].message_id, "a") << "back in sequence order";
  EXPECT_EQ(queued[0].delivery_count, 0);
  EXPECT_EQ(queued[1].message_id, "b");
  EXPECT_EQ(queued[1].delivery_count, 0);
  const auto seen_dispositions = broker.dispositions();
  ASSERT_EQ(seen_dispositions.size(), 2u);
  EXPECT_EQ(seen_dispositions[0].outcome, "modified");
  EXPECT_EQ(seen_dispositions[0].delivery_failed, false);
  EXPECT_EQ(seen_dispositions[0].undeliverable_here, false);
}

TEST(AmqpBroker, ManualCreditDeliversOneMessagePerCredit) {
  peers::AmqpBroker broker({"q"});
  for (const char* id : {"1", "2", "3"}) broker.send("q", {{"body", id}, {"message_id", id}});

  Client client;
  int received = 0;
  peers::QueueDepth during;
  client.start = [&](proton::container& c) {
    c.open_receiver(broker.url() + "/q", proton::receiver_options().credit_window(0).auto_accept(false), no_sasl());
  };
  client.receiver_open = [](proton::receiver& r) { r.add_credit(1); };
  client.message = [&](proton::delivery& d, proton::message&) {
    ++received;
    // Sampled inside the callback, while the delivery is still unsettled: one message is locked
    // and two wait. After the close the lock is lost, so a later reading would show different
    // numbers.
    during = broker.depth("q");
    d.connection().close();
  };
  run(client);
  EXPECT_EQ(received, 1);
  EXPECT_EQ(during.available, 2);
  EXPECT_EQ(during.in_flight, 1);
}

TEST(AmqpBroker, ReceiveAndDeleteRemovesMessagesAsTheyAreSent) {
  peers::AmqpBroker broker({"q"});
  broker.send("q", {{"body", "x"}, {"body_type", "binary"}, {"content_type", "text/plain"}});
  Client client;
  std::string body;
  client.start = [&](proton::container& c) {
    // At-most-once asks the sender to settle each message as it sends it. The client therefore
    // returns no outcome, and the broker records "settled" where other receivers lead to
    // "accepted" or "released".
    c.open_receiver(broker.url() + "/q", proton::receiver_options().delivery_mode(proton::delivery_mode::AT_MOST_ONCE),
                    no_sasl());
  };
  client.message = [&](proton::delivery& d, proton::message& m) {
    // The body was queued with body_type binary, so it arrives as an AMQP binary value;
    // proton::get throws when the requested type does not match the one held.
    auto bytes = proton::get<proton::binary>(m.body());
    body = std::string(bytes.begin(), bytes.end());
    EXPECT_EQ(m.content_type(), "text/plain");
    d.connection().close();
  };
  run(client);
  EXPECT_EQ(body, "x");
  EXPECT_EQ(broker.depth("q").available + broker.depth("q").in_flight, 0);
  ASSERT_EQ(broker.dispositions().size(), 1u);
  EXPECT_EQ(broker.dispositions()[0].outcome, "settled");
}

TEST(AmqpBroker, RefusesAttachToAnUnknownAddressUntilTheQueueIsAdded) {
  peers::AmqpBroker broker({"known"});
  Client client;
  std::string condition;
  client.start = [&](proton::container& c) { c.open_receiver(broker.url() + "/missing", no_sasl()); };
  client.receiver_error = [&](proton::receiver& r) {
    condition = r.error().name();
    // A refused link leaves the connection itself open, so without this close the run would last
    // until its time limit and fail.
    r.connection().close();
  };
  run(client);
  EXPECT_EQ(condition, "amqp:not-found") << broker.log();
  // The broker logs the queue name without the slash that separates it from the host in the URL.
  EXPECT_EQ(broker.connections()["refused_attaches"], nlohmann::json::array({"missing"}));

  // The same broker and the same address are used again, which shows that an earlier refusal is
  // not held against a queue that is added later.
  broker.add_queue("missing");
  broker.send("missing", {{"body", "now"}});
  Client again;
  std::string body;
  again.start = [&](proton::container& c) { c.open_receiver(broker.url() + "/missing", no_sasl()); };
  again.message = [&](proton::delivery& d, proton::message& m) {
    body = proton::get<std::string>(m.body());
    d.connection().close();
  };
  run(again);
  EXPECT_EQ(body, "now");
}

// --- fault modes, seen from a plain socket -----------------------------------

constexpr char kHeader[] = {'A', 'M', 'Q', 'P', 0, 1, 0, 0};

// Connects and sends the protocol header. A broker that resets at once can
// make the send itself fail; that errno goes to *send_error (0 on success).
int connect_to(int port, int* send_error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The connect is expected to succeed in each fault mode, Refuse included: the faults show up
  // after the TCP handshake, as an end of file, a reset or silence.
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  // Writing to a connection that the peer has reset would raise SIGPIPE and end the test process;
  // with MSG_NOSIGNAL the call returns EPIPE instead.
  const ssize_t sent = send(fd, kHeader, sizeof kHeader, MSG_NOSIGNAL);
  *send_error = sent < 0 ? errno : 0;
  if (sent >= 0) EXPECT_EQ(sent, ssize_t(sizeof kHeader));
  // The caller owns the descriptor and has to close it, also when a check above has failed.
  return fd;
}

// Bytes that came before an error are kept next to it. An error of 0 also results when reading
// stopped at the size limit.
struct Read {
  std::string bytes;
  int error = 0;  // errno of the read that ended it; 0 for end of file
};

// Reads until end of file or an error, or until MAX bytes arrived.
Read read_until_end(int fd, size_t max = 64) {
  Read result;
  // The limit is checked between reads, so one read may overshoot it. With a limit of 8, the
  // length of the header, the function returns as soon as the header is in and does not wait for
  // the broker to close.
  while (result.bytes.size() < max) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) {
      ADD_FAILURE() << "the broker neither answered nor closed";
      break;
    }
    char buffer[64];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.bytes.append(buffer, size_t(n));
  }
  return result;
}

TEST(AmqpBroker, FaultModesMeetNewConnectionsAsAsked) {
  peers::AmqpBroker broker;
  const std::string header(kHeader, sizeof kHeader);
  struct Case {
    peers::FaultMode mode;
    std::string bytes;
    int error;
  };
  const Case cases[] = {
      {peers::FaultMode::Refuse, "", 0},
      {peers::FaultMode::Reset, "", ECONNRESET},
      {peers::FaultMode::EarlyEof, header, 0},
  };
  for (const auto& c : cases) {
    // The mode stays set for the rest of the iteration and so meets two connections: the plain
    // socket first, then the Proton client.
    broker.set_fault(c.mode);
    int send_error = 0;
    int fd = connect_to(broker.port(), &send_error);
    // The reset can reach the send before the read: the errno then belongs to the send.
    Read got = send_error == 0 ? read_until_end(fd) : Read{"", send_error == EPIPE ? ECONNRESET : send_error};
    EXPECT_EQ(got.bytes, c.bytes) << int(c.mode);
    EXPECT_EQ(got.error, c.error) << int(c.mode) << ": " << std::strerror(got.error);
    close(fd);

    // The Proton client reports each of them as a transport error.
    Client client;
    bool transport_failed = false;
    client.start = [&](proton::container& ct) { ct.open_receiver(broker.url() + "/queue1", no_sasl()); };
    client.transport_error = [&](proton::transport&) { transport_failed = true; };
    run(client);
    EXPECT_TRUE(transport_failed) << int(c.mode);
  }

  broker.set_fault(peers::FaultMode::Silent);
  int ignored = 0;
  int silent = connect_to(broker.port(), &ignored);
  broker.set_fault(peers::FaultMode::None);
  int normal = connect_to(broker.port(), &ignored);
  // Connections are accepted in order, so once the normal one is answered the
  // silent one has been accepted too, and it still has nothing to read.
  EXPECT_EQ(read_until_end(normal, sizeof kHeader).bytes, header);
  EXPECT_EQ(broker.connections()["accepted"]["silent"], 1);
  char byte;
  // A return of -1 with EAGAIN means the connection is open and has no data. A closed one would
  // return 0, and a reset one would give ECONNRESET.
  EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  close(silent);
  close(normal);
  // Two, because the Refuse iteration opened one plain socket and one Proton connection.
  EXPECT_EQ(broker.connections()["accepted"]["refuse"], 2);
}

}  // namespace
