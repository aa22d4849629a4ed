/*
 * Runs the expectation check and the correlation trace against an AmqpBroker that each test
 * creates with its own queues. Messages are sent to the broker first, then the asynchronous calls
 * are driven to completion one at a time on a test loop.
 */
#include "services/sb_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "tests/support/amqp_broker.h"

namespace {

using namespace services::sb_testing;
using peers::AmqpBroker;
using ::testing::ElementsAre;
using ::testing::StartsWith;

services::sb_amqp::AmqpOptions sb_testing_options_for(const AmqpBroker& broker) {
  services::sb_amqp::AmqpOptions o;
  o.port = broker.port();
  return o;
}

TEST(SbTestingPeer, CheckCountsEachMessageOnceAndLeavesTheQueue) {
  AmqpBroker broker({"orders", "empty"});
  // One body matches, one has another status and one is not JSON. The last still counts towards
  // the total, which gives 1/3.
  broker.send("orders", {{"body", R"({"status": "ok", "n": 1})"}, {"body_type", "data"}});
  broker.send("orders", {{"body", R"({"status": "bad"})"}, {"body_type", "data"}});
  broker.send("orders", {{"body", "plain text"}, {"body_type", "data"}});
  rt::TestLoop loop;

  auto ok = loop.block_on(check_expectation("127.0.0.1", "orders", "status", "ok", 1, sb_testing_options_for(broker)));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (ExpectationCheck{"1/3 messages with status = ok (expected >= 1)", 1, 3, true}));

  auto two = loop.block_on(check_expectation("127.0.0.1", "orders", "status", "ok", 2, sb_testing_options_for(broker)));
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->passed);
  EXPECT_EQ(two->matched, 1u);

  auto any = loop.block_on(check_expectation("127.0.0.1", "orders", "", "", 3, sb_testing_options_for(broker)));
  ASSERT_TRUE(any);
  EXPECT_EQ(*any, (ExpectationCheck{"3/3 messages (expected >= 3)", 3, 3, true}));

  auto empty = loop.block_on(check_expectation("127.0.0.1", "empty", "", "", 1, sb_testing_options_for(broker)));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ExpectationCheck{"0/0 messages (expected >= 1)", 0, 0, false}));
  // Three checks have read this queue by now, and its three messages are still available.
  EXPECT_EQ(broker.depth("orders").available, 3);

  // The minimum is 0, so treating an unknown queue as empty would pass; it has to be an error.
  auto unknown = loop.block_on(check_expectation("127.0.0.1", "nope", "", "", 0, sb_testing_options_for(broker)));
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error(), StartsWith("AMQP attach receiver on 'nope': "));
}

TEST(SbTestingPeer, TraceCountsHitsPerQueueAndNamesTheQueuesItCouldNotPeek) {
  AmqpBroker broker({"a", "b", "c"});
  broker.send("a", {{"body", R"({"cid": "X-1"})"}, {"body_type", "data"}});
  broker.send("a", {{"body", R"({"cid": "X-1", "again": true})"}, {"body_type", "data"}});
  // The lower-case id is no hit, as the search is case-sensitive. Queue c shows that plain text is
  // searched too, and that "missing" does not end the trace.
  broker.send("b", {{"body", R"({"cid": "x-1"})"}, {"body_type", "data"}});
  broker.send("c", {{"body", "X-1 in text"}});
  rt::TestLoop loop;
  Trace t = loop.block_on(trace_correlation("127.0.0.1", {"a", "missing", "b", "c"}, "X-1", sb_testing_options_for(broker)));
  EXPECT_THAT(t.hits, ElementsAre(TraceHit{"a", 2}, TraceHit{"c", 1}));
  EXPECT_THAT(t.unpeekable, ElementsAre("missing"));
}

}  // namespace
