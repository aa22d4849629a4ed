/*
 * Checks that a local HTTPS feed returns the answer a test gave it and records the path and number
 * of requests, and that it can be stopped straight after its start.
 */
#include "tests/support/fake_update_feed.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "tests/support/test_env.h"

namespace {

TEST(FakeUpdateFeed, AnswersOverTlsWithTheTestsAnswer) {
  peers::FakeUpdateFeed feed;
  feed.answer({200, {{"Content-Type", "application/json"}}, R"({"version": "9.9.9", "tag": "t"})"});
  // Certificate verification is off because the feed runs locally with a certificate made for the
  // tests.
  auto r = http::Client().send({.url = "https://" + feed.host() + "/feed.json", .verify_tls = false});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->body, R"({"version": "9.9.9", "tag": "t"})");
  EXPECT_EQ(feed.path(), "/feed.json");
  EXPECT_EQ(feed.requests(), 1);
}

// A feed stopped before its server began listening must still stop.
TEST(FakeUpdateFeed, StartingAndStoppingAtOnceNeverHangs) {
  (void)peers::loopback_certificate();  // made once, outside the bound
  bool finished = test_env::finishes_within(test_env::kPatience, [] {
    for (int round = 0; round < 200; ++round) peers::FakeUpdateFeed feed;
  });
  EXPECT_TRUE(finished) << "a feed that was stopped at once never ended";
}

}  // namespace
