/*
 * Runs the AMQP client against peers on local ports: an AmqpBroker whose messages, dispositions
 * and connection counts can be read back, and one peer that serves raw bytes. A test fills the
 * broker or sets a fault, then sends, peeks, drains or probes, and compares the result with what
 * the broker recorded. Most calls run through block_on of a TestLoop, whose virtual clock shows
 * the back-off pauses without waiting for them; a few use the sync forms instead. The broker has
 * to exist before the options, because options_for copies its port.
 */
#include "services/sb_amqp.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "platform/rt/loop.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/bytes_peer.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::sb_amqp;
using namespace std::chrono_literals;
using peers::AmqpBroker;
using peers::FaultMode;

// Sets only the port. The bounds and waits keep their defaults, so a test overrides just the ones
// it studies.
AmqpOptions options_for(const AmqpBroker& broker) {
  AmqpOptions o;
  o.port = broker.port();
  return o;
}

// Dispositions pile up over the broker's life, so after several operations the count covers all of
// them.
int count_outcome(AmqpBroker& broker, const std::string& outcome) {
  int n = 0;
  for (const auto& d : broker.dispositions()) n += d.outcome == outcome;
  return n;
}

int accepted_connections(AmqpBroker& broker) {
  // The answer is kept in a named variable because items() only refers to the object it walks; a
  // temporary would be gone before the loop body ran.
  const nlohmann::json answer = broker.connections();
  int n = 0;
  // Connections are counted per fault mode; the sum gives the number of attempts whichever mode
  // was set.
  for (const auto& [mode, count] : answer["accepted"].items()) n += count.get<int>();
  return n;
}

TEST(SbAmqpPeer, SendCarriesOnlyTheContentTypeAndOneDataSection) {
  AmqpBroker broker({"orders"});
  rt::TestLoop loop;
  auto sent = loop.block_on(send_amqp_message("localhost", "orders", R"({"id": 1})", options_for(broker)));
  ASSERT_TRUE(sent) << sent.error();
  // An empty body still has to arrive as a message, with the given type in place of the default
  // application/json.
  auto typed = loop.block_on(
      send_amqp_message_with_type("127.0.0.1", "orders", "", "text/plain", options_for(broker)));
  ASSERT_TRUE(typed) << typed.error();

  const auto messages = broker.messages("orders");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].body_type, "binary");  // one data section
  EXPECT_EQ(messages[0].body, R"({"id": 1})");
  EXPECT_EQ(messages[0].content_type, "application/json");
  // The client adds no ids, subject or properties of its own, so these fields must be absent and
  // not merely empty.
  EXPECT_EQ(messages[0].message_id, std::nullopt);
  EXPECT_EQ(messages[0].correlation_id, std::nullopt);
  EXPECT_EQ(messages[0].subject, std::nullopt);
  EXPECT_TRUE(messages[0].application_properties.empty());
  EXPECT_EQ(messages[0].delivery_count, 0);
  EXPECT_EQ(messages[1].body, "");
  EXPECT_EQ(messages[1].content_type, "text/plain");
  EXPECT_EQ(loop.elapsed(), 0ms);
}

TEST(SbAmqpPeer, UnknownQueueFailsAtTheAttachAfterOneAttempt) {
  AmqpBroker broker({"orders"});
  rt::TestLoop loop;
  auto sent = loop.block_on(send_amqp_message("localhost", "x", "{}", options_for(broker)));
  ASSERT_FALSE(sent);
  // rfind with position 0 tests for a prefix; the rest of the text comes from the broker and is
  // left open.
  EXPECT_EQ(sent.error().rfind("AMQP attach to queue 'x': ", 0), 0u) << sent.error();
  // A refused attach is no transient failure, so there is one connection and, as the clock shows,
  // no pause.
  EXPECT_EQ(accepted_connections(broker), 1) << broker.connections().dump();
  EXPECT_EQ(loop.elapsed(), 0ms);

  // Peek and drain attach a receiver, and their errors say so, unlike the text for a send.
  auto peek = loop.block_on(peek_amqp_messages("localhost", "x", 10, options_for(broker)));
  ASSERT_FALSE(peek);
  EXPECT_EQ(peek.error().rfind("AMQP attach receiver on 'x': ", 0), 0u) << peek.error();
  auto drain = loop.block_on(drain_queue("localhost", "x", options_for(broker)));
  ASSERT_FALSE(drain);
  EXPECT_EQ(drain.error().rfind("AMQP attach receiver on 'x': ", 0), 0u) << drain.error();
}

TEST(SbAmqpPeer, TransportFaultsAreRetriedAndSilencesAreBounded) {
  // Refuse, Reset and EarlyEof end in errors that count as transient and use up all five attempts.
  // Silent ends at the open bound, whose error is not transient, so the first attempt is the last.
  struct Case {
    FaultMode mode;
    int attempts;
  } cases[] = {{FaultMode::Refuse, 5}, {FaultMode::Reset, 5}, {FaultMode::EarlyEof, 5}, {FaultMode::Silent, 1}};
  for (const auto& c : cases) {
    AmqpBroker broker({"orders"});
    broker.set_fault(c.mode);
    AmqpOptions options = options_for(broker);
    options.limits.open = 300ms;  // a silent peer ends the attempt after this
    rt::TestLoop loop;
    auto sent = loop.block_on(send_amqp_message("127.0.0.1", "orders", "{}", options), 1min);
    ASSERT_FALSE(sent);
    // The prefix is built with amqp_url, so the error has to name the same URL that callers would
    // build.
    const std::string prefix = "AMQP connect to " + amqp_url("127.0.0.1", broker.port()) + ": ";
    EXPECT_EQ(sent.error().rfind(prefix, 0), 0u) << sent.error();
    EXPECT_EQ(is_transient(sent.error()), c.attempts > 1) << sent.error();
    // Even a refused or reset attempt is counted by the broker as accepted, which makes the
    // attempts visible from its side.
    EXPECT_EQ(accepted_connections(broker), c.attempts) << sent.error();
    // Five attempts have four pauses between them: 800 + 1600 + 3200 + 6400 = 12000 ms. The 300 ms
    // of the silent case do not show on the virtual clock.
    EXPECT_EQ(loop.elapsed(), c.attempts > 1 ? 12000ms : 0ms);
  }
}

TEST(SbAmqpPeer, PeekOfOneMessageReturnsItOnceGivenBackUnmodified) {
  AmqpBroker broker({"orders"});
  broker.send("orders", {{"body", R"({"id": 1})"}});
  rt::TestLoop loop;
  auto peek = loop.block_on(peek_amqp_messages("localhost", "orders", 10, options_for(broker)));
  ASSERT_TRUE(peek) << peek.error();
  ASSERT_EQ(peek->size(), 1u);
  EXPECT_EQ((*peek)[0].delivery_count, 0u);
  const auto seen = broker.dispositions();
  // Exactly one disposition proves that the message was not delivered to the same peek a second
  // time after being given back.
  ASSERT_EQ(seen.size(), 1u);
  // In AMQP the modified outcome raises the delivery count only when delivery-failed is set, and
  // bars the message from this link only when undeliverable-here is set. With both false the
  // message returns to the queue as it was.
  EXPECT_EQ(seen[0].outcome, "modified");
  EXPECT_EQ(seen[0].delivery_failed, false);
  EXPECT_EQ(seen[0].undeliverable_here, false);
  EXPECT_EQ(broker.depth("orders").available, 1);
}

// Fewer messages than the credit: the link still holds credit when the peek
// stops looking, so a give-back before the drain would come straight back.
TEST(SbAmqpPeer, RepeatedPeeksLeaveEveryDeliveryCountAsItWas) {
  AmqpBroker broker({"orders"});
  broker.send("orders", {{"body", "a"}, {"message_id", "a"}, {"body_type", "data"}});
  // A start value of 3 reveals a count that is reset to zero as well as one that is raised.
  broker.send("orders", {{"body", "b"}, {"message_id", "b"}, {"body_type", "data"}, {"delivery_count", 3}});
  AmqpOptions options = options_for(broker);
  // Two messages never fill a peek of ten, so each round lasts until this wait is over; a short
  // one keeps the test quick.
  options.peek_wait = 300ms;
  rt::TestLoop loop;
  for (int round = 0; round < 3; ++round) {
    auto peek = loop.block_on(peek_amqp_messages("localhost", "orders", 10, options));
    ASSERT_TRUE(peek) << peek.error();
    EXPECT_EQ(*peek, (std::vector<PeekedMessage>{{"a", 0}, {"b", 3}})) << "round " << round;
  }
  const auto messages = broker.messages("orders");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message_id, "a");
  EXPECT_EQ(messages[0].delivery_count, 0);
  EXPECT_EQ(messages[1].message_id, "b");
  EXPECT_EQ(messages[1].delivery_count, 3);
  // Two messages in three rounds make six give-backs.
  EXPECT_EQ(count_outcome(broker, "modified"), 6);
  EXPECT_EQ(broker.dispositions().size(), 6u) << "nothing released, lost or accepted";
  EXPECT_EQ(broker.depth("orders").in_flight, 0);
}

TEST(SbAmqpPeer, PeekReadsTheDeliveryCountOfEachMessage) {
  AmqpBroker broker({"orders"});
  // The counts all differ, so a count attached to the wrong message would show in the compared
  // list.
  for (int count : {0, 1, 4, 5, 9}) broker.send("orders", {{"body", std::to_string(count)}, {"delivery_count", count}});
  rt::TestLoop loop;
  auto peek = loop.block_on(peek_amqp_messages("localhost", "orders", 10, options_for(broker)));
  ASSERT_TRUE(peek) << peek.error();
  std::vector<uint32_t> counts;
  for (const auto& m : *peek) counts.push_back(m.delivery_count);
  EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 4, 5, 9}));
}

TEST(SbAmqpPeer, PeekGivesBackWhatItSawAndLeavesTheQueue) {
  AmqpBroker broker({"orders"});
  rt::TestLoop loop;
  // Twelve messages against a peek of ten: the maximum ends the peek, and two messages must stay
  // unreported.
  for (int i = 0; i < 12; ++i) {
    const std::string body = "{\"n\":" + std::to_string(i) + "}";
    ASSERT_TRUE(loop.block_on(send_amqp_message("localhost", "orders", body, options_for(broker))));
  }
  auto peek = loop.block_on(peek_amqp_messages("localhost", "orders", 10, options_for(broker)));
  ASSERT_TRUE(peek) << peek.error();
  ASSERT_EQ(peek->size(), 10u);
  // A JSON body is shown indented by two spaces, so {"n":0} comes back on three lines.
  EXPECT_EQ((*peek)[0], (PeekedMessage{"{\n  \"n\": 0\n}", 0}));
  EXPECT_EQ((*peek)[9].body, "{\n  \"n\": 9\n}");
  EXPECT_EQ(count_outcome(broker, "modified"), 10);
  EXPECT_EQ(broker.dispositions().size(), 10u);
  // All twelve are available again: the ten that were given back and the two beyond the maximum.
  EXPECT_EQ(broker.depth("orders").available, 12);

  // A second look sees the same first message, its count untouched; max 0
  // receives nothing.
  auto again = loop.block_on(peek_amqp_messages("localhost", "orders", 1, options_for(broker)));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0], (PeekedMessage{"{\n  \"n\": 0\n}", 0}));
  auto none = loop.block_on(peek_amqp_messages("localhost", "orders", 0, options_for(broker)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SbAmqpPeer, PeekShowsValueBodiesAndEndsOnAnEmptyQueue) {
  AmqpBroker broker({"orders", "empty"});
  broker.send("orders", {{"body", "plain \"text\""}, {"body_type", "string"}});
  AmqpOptions options = options_for(broker);
  options.peek_wait = 200ms;
  rt::TestLoop loop;
  auto peek = loop.block_on(peek_amqp_messages("localhost", "orders", 5, options));
  ASSERT_TRUE(peek) << peek.error();
  ASSERT_FALSE(peek->empty());
  // A body sent as an AMQP value is shown inside AmqpValue(...) as a quoted string with its inner
  // quotes escaped, so it can be told from a data section with the same text.
  EXPECT_EQ((*peek)[0].body, "AmqpValue(\"plain \\\"text\\\"\")");
  auto empty = loop.block_on(peek_amqp_messages("localhost", "empty", 5, options));
  ASSERT_TRUE(empty);
  // An empty queue is a success with an empty list, not an error.
  EXPECT_TRUE(empty->empty());
}

TEST(SbAmqpPeer, DrainAcceptsEveryMessageAndReturnsTheCount) {
  AmqpBroker broker({"orders"});
  // The first credit covers 50 messages and one renewal 100, so 120 need at least a second
  // renewal.
  for (int i = 0; i < 120; ++i) broker.send("orders", {{"body", std::to_string(i)}, {"body_type", "string"}});
  AmqpOptions options = options_for(broker);
  // On an emptied queue it is this wait that ends the drain, so a short one keeps both drains
  // quick.
  options.drain_wait = 300ms;
  rt::TestLoop loop;
  auto drained = loop.block_on(drain_queue("localhost", "orders", options));
  ASSERT_TRUE(drained) << drained.error();
  EXPECT_EQ(*drained, 120u);  // more than the credit of 50: renewal works
  EXPECT_EQ(count_outcome(broker, "accepted"), 120);
  EXPECT_EQ(broker.depth("orders").available, 0);
  // The second drain finds nothing and still succeeds, with a count of zero.
  auto again = loop.block_on(drain_queue("localhost", "orders", options));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST(SbAmqpPeer, AConnectionDroppedMidDrainIsAnError) {
  // Held by pointer so that the test can destroy the broker, and with it the connection, while the
  // drain is still running.
  auto broker = std::make_unique<AmqpBroker>(std::vector<std::string>{"orders"});
  for (int i = 0; i < 3; ++i) broker->send("orders", {{"body", "m"}, {"body_type", "binary"}});
  AmqpOptions options = options_for(*broker);
  options.drain_wait = 60s;  // the drop, not the wait, must end this drain
  // The drain blocks its thread, so it runs on another one while the test watches the broker. The
  // options are captured by copy and do not depend on this scope.
  auto drain = std::async(std::launch::async, [options] { return drain_sync("localhost", "orders", options); });
  // Wait for the three accepts to land, then take the broker away.
  const bool taken = test_env::eventually([&] {
    // All three conditions matter: a message may have left the queue and not yet be accepted.
    // Dropping the broker at that moment would make the number in the error vary.
    const auto depth = broker->depth("orders");
    return depth.available == 0 && depth.in_flight == 0 && count_outcome(*broker, "accepted") == 3;
  });
  ASSERT_TRUE(taken) << broker->log();
  broker.reset();
  const auto result = drain.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("AMQP receive: ", 0), 0u) << result.error();
  // Accepted messages are gone from the queue, so the error has to tell how many were removed
  // before the failure.
  EXPECT_NE(result.error().find("3 messages were removed"), std::string::npos) << result.error();
}

TEST(SbAmqpPeer, ProbeOpensWithinItsBound) {
  AmqpBroker broker({"orders"});
  rt::TestLoop loop;
  EXPECT_TRUE(loop.block_on(probe_amqp("localhost", options_for(broker))));
  AmqpOptions silent = options_for(broker);
  silent.probe_bound = 200ms;
  // The first probe has already succeeded; the fault meets the connection of the second one. The
  // silence has to end in a plain false within 200 ms.
  broker.set_fault(FaultMode::Silent);
  EXPECT_FALSE(loop.block_on(probe_amqp("localhost", silent)));
}

// A broker that never finishes a delivery: peek and drain each stop at their
// bound on one message, with the peer's address.
TEST(SbAmqpPeer, ADeliveryPastItsBoundEndsTheReceive) {
  AmqpBroker broker({"orders"});
  broker.set_fault(FaultMode::Endless);
  AmqpOptions options = options_for(broker);
  options.peek_wait = 60s;  // the bound, not the wait, must end these
  options.drain_wait = 60s;
  // 3 << 20 is 3145728, chosen apart from the 1048576 that bounds a peek, so each error shows
  // which of the two limits applied.
  options.drain_max_message = 3u << 20;
  // The error names the host as the caller wrote it, here localhost, and not the address it
  // resolves to.
  const std::string from = " bytes from localhost:" + std::to_string(broker.port());
  auto peeked = peek_sync("localhost", "orders", 10, options);
  ASSERT_FALSE(peeked);
  EXPECT_EQ(peeked.error(), "AMQP receive: message larger than 1048576" + from);
  auto drained = drain_sync("localhost", "orders", options);
  ASSERT_FALSE(drained);
  // The drain adds the number of removed messages even when it is zero; the single delivery never
  // completed, so nothing was accepted.
  EXPECT_EQ(drained.error(),
            "AMQP receive: message larger than 3145728" + from + " (0 messages were removed before the failure)");
}

// A peer whose first frame after the protocol header is of no AMQP type: the
// engine stops reading there without an error, and the peek ends with the
// connection instead of spinning until the open bound.
TEST(SbAmqpPeer, AFrameTheEngineStopsReadingAtEndsTheConnection) {
  static constexpr char kBytes[] =
      "AMQP\x00\x01\x00\x00"
      "\x00\x00\x00\x1b\x02\xff\x00\x00\x00\x00\x00\x00\x00\x41\x55\x01\xa1\x03wo"
      "\x00\x00\x00\x00\x00\x00\x00";
  peers::BytesPeer peer;
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end. The -1 leaves out the terminator that the compiler adds to the literal.
  peer.serve(std::string(kBytes, sizeof kBytes - 1));
  AmqpOptions options;
  options.port = peer.port();
  // With so long a bound, a peek that fails to notice the end of the connection hangs visibly and
  // does not pass late.
  options.limits.open = 10min;
  auto peeked = peek_sync("127.0.0.1", "orders", 10, options);
  // Called ahead of the assertions, since a failing ASSERT returns from the test at once.
  peer.finish();
  ASSERT_FALSE(peeked);
  EXPECT_EQ(peeked.error(), "AMQP connect: UnexpectedEof: the connection ended");
}

}  // namespace
