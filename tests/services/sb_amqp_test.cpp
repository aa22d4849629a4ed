/*
 * Checks the parts of the AMQP client that need no broker: the text shown for a message body, the
 * sorting of error texts into transient and final ones, and the building of URLs. After that,
 * send, peek, drain and probe are run against a port where nothing listens. The TestLoop's virtual
 * clock tells the operation that retries from those that give up at once.
 */
#include "services/sb_amqp.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "tests/support/free_port.h"

namespace {

using namespace services::sb_amqp;
using namespace std::chrono_literals;

// A body of raw bytes; the fields for a value's string and its rendered text stay unset.
amqp::Body data(std::string bytes) { return amqp::Body{amqp::BodyKind::Data, std::move(bytes), std::nullopt, ""}; }

TEST(SbAmqp, BodyTextOfReceivedMessages) {
  // Objects are indented by two spaces, keep their key order (z before a) and lose surrounding
  // blanks. Text that is not JSON passes unchanged, except that an invalid UTF-8 byte becomes the
  // replacement character EF BF BD.
  struct Case {
    amqp::Body body;
    std::string text;
  } cases[] = {
      {data(R"({"a":1})"), "{\n  \"a\": 1\n}"},
      {data("42"), "42"},
      {data("  {\"z\":1,\"a\":[]}  "), "{\n  \"z\": 1,\n  \"a\": []\n}"},
      {data("not json"), "not json"},
      {data("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
      {amqp::Body{amqp::BodyKind::Value, "", std::string("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\""},
       "AmqpValue(\"say \\\"hi\\\"\\n\")"},
      {amqp::Body{amqp::BodyKind::Sequence, "", std::nullopt, "[[\"x\"]]"}, "AmqpSequence([[\"x\"]])"},
      {amqp::Body{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(body_to_string(c.body), c.text);
}

TEST(SbAmqp, TransientFailuresAreNamedByFourWords) {
  // The decision rests on the error text alone, so rewording an error can turn a transient failure
  // into a final one.
  EXPECT_TRUE(is_transient("AMQP connect to amqp://localhost:5672: connect to 127.0.0.1:5672: Connection refused"));
  EXPECT_TRUE(is_transient("AMQP session: Connection reset by peer"));
  EXPECT_TRUE(is_transient("AMQP connect to x: UnexpectedEof: the peer closed the connection"));
  EXPECT_TRUE(is_transient("AMQP header exchange failed"));
  EXPECT_FALSE(is_transient("AMQP attach to queue 'x': amqp:not-found: no queue"));
  EXPECT_FALSE(is_transient("connection refused"));  // case matters
  EXPECT_EQ(amqp_url("localhost"), "amqp://localhost:5672");
  // An IPv6 host is put in brackets, as its colons would otherwise run into the port.
  EXPECT_EQ(amqp_url("::1", 7), "amqp://[::1]:7");
}

TEST(SbAmqp, SendWithNothingListeningMakesFiveAttemptsWithBackOff) {
  rt::TestLoop loop;
  const int port = peers::free_port();
  AmqpOptions options;
  options.port = port;
  const auto result = loop.block_on(send_amqp_message("localhost", "q", "{}", options), 1min);
  ASSERT_FALSE(result);
  // The URL names the host as passed in, while the cause after it comes from the socket.
  const std::string url = "amqp://localhost:" + std::to_string(port);
  EXPECT_EQ(result.error().rfind("AMQP connect to " + url + ": ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("Connection refused"), std::string::npos) << result.error();
  // Four pauses on the virtual clock: 800 + 1600 + 3200 + 6400 ms.
  EXPECT_EQ(loop.elapsed(), 12000ms);
}

// Unlike a send, these three do not retry: the same refused connection leaves the virtual clock at
// zero. The probe turns the error into false.
TEST(SbAmqp, PeekAndDrainFailAtOnceAndTheProbeSaysNo) {
  rt::TestLoop loop;
  AmqpOptions options;
  options.port = peers::free_port();
  const auto peek = loop.block_on(peek_amqp_messages("127.0.0.1", "q", 10, options));
  ASSERT_FALSE(peek);
  EXPECT_EQ(peek.error().rfind("AMQP connect: connect to 127.0.0.1:", 0), 0u) << peek.error();
  const auto drain = loop.block_on(drain_queue("127.0.0.1", "q", options));
  ASSERT_FALSE(drain);
  EXPECT_EQ(drain.error().rfind("AMQP connect: ", 0), 0u) << drain.error();
  EXPECT_FALSE(loop.block_on(probe_amqp("127.0.0.1", options)));
  EXPECT_EQ(loop.elapsed(), 0ms);
}

}  // namespace
