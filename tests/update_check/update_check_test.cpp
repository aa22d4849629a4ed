/*
 * Tests the update check at three levels: the version comparison, the parsing of the feed
 * document, and whole checks against a fake HTTPS feed. The feed tests share a fixture that lifts
 * the process-wide off switch and puts it back. Most of them set the fake's answer first, then
 * drive the check on a TestLoop, and look at both the offer and the number of requests, since no
 * offer alone does not tell why.
 */
#include "update_check/update_check.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "tests/support/fake_update_feed.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using update_check::is_newer;
using update_check::UpdateInfo;

TEST(UpdateCheckTest, IsNewerComparesNumbers) {
  struct Case {
    const char* a;
    bool newer_than_current;
  } cases[] = {
      {"0.5.25", true},     {"0.5.24", false},  {"v0.6.0", true},       {"vv0.6.0", true},  {"0.10.0", true},
      {"0.5.24.9", false},  {"0.5.25-beta.1", true}, {"0.5.25+build", true}, {"+0.+5.25", true},
      {"0.6", false},       {"0.x.30", false},  {"", false},            {"4294967296.0.0", false},
      {"1..0", false},      {"+.1.1", false},   {"0.4.99", false},      {"1.0.0", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.a, "0.5.24"), c.newer_than_current) << c.a;
  // An unreadable current version gives false as well, so nothing counts as newer than it.
  EXPECT_FALSE(is_newer("1.0.0", "garbage"));
  EXPECT_TRUE(is_newer("4294967295.0.0", "4294967294.9.9"));
}

// Unknown keys are ignored whatever their type, here a number under "notes". Refused are a missing
// tag, a version that is not a string, a repeated key, text that is not JSON, and a top level that
// is not an object.
TEST(UpdateCheckTest, FeedDocumentIsStrict) {
  EXPECT_TRUE(update_check::parse_latest(R"({"version": "0.5.25", "tag": "v0.5.25", "notes": 1})").ok());
  for (const char* bad : {R"({"version": "0.5.25"})", R"({"version": 5, "tag": "t"})",
                          R"({"version": "0.5.25", "version": "0.5.26", "tag": "t"})", "<html>Not Found</html>",
                          R"(["0.5.25"])"}) {
    EXPECT_FALSE(update_check::parse_latest(bad).ok()) << bad;
  }
}

// The test environment turns the check off for every other test.
class UpdateFeedTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("DISABLE_UPDATE_CHECK"); }
  // Runs after a failed assertion too, so later tests find the check off again.
  void TearDown() override { ::setenv("DISABLE_UPDATE_CHECK", "1", 1); }
};

// Takes the settings by value and fills in the fake's host, so callers choose only the other
// fields. Each call gets a fresh loop.
std::optional<UpdateInfo> run_check(const peers::FakeUpdateFeed& feed, update_check::UpdateSettings settings = {}) {
  rt::TestLoop loop;
  settings.host = feed.host();
  return loop.block_on(update_check::check_for_update(settings));
}

update_check::UpdateSettings trusting() {
  update_check::UpdateSettings s;
  s.verify_tls = false;  // the fake's certificate is self-signed
  return s;
}

// The numbers presume that the check compares with version 0.5.24: 0.5.25 is offered and 0.5.24 is
// not. The second body starts with a UTF-8 byte order mark, which must not spoil the parse, and
// its version comes back with the "v" kept.
TEST_F(UpdateFeedTest, OffersOnlyNewerVersionsFromTheFeed) {
  peers::FakeUpdateFeed feed;
  struct Case {
    http::ServerResponse response;
    std::optional<std::string> offered;
  } cases[] = {
      {{200, {{"Content-Type", "application/json"}}, R"({"version": "0.5.25", "tag": "v0.5.25"})"}, "0.5.25"},
      {{200, {}, "\xEF\xBB\xBF{\"version\": \"v0.6.0\", \"tag\": \"x\"}"}, "v0.6.0"},
      {{200, {}, R"({"version": "0.5.24", "tag": "v0.5.24"})"}, std::nullopt},
      {{404, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>"}, std::nullopt},
      {{200, {}, R"({"version": "0.9.0"})"}, std::nullopt},
      // The status is not looked at: a parseable body counts.
      {{500, {}, R"({"version": "0.5.30", "tag": "t"})"}, "0.5.30"},
  };
  for (const auto& c : cases) {
    feed.answer(c.response);
    auto offer = run_check(feed, trusting());
    // ASSERT leaves the test on a mismatch, so *c.offered below is read only when it holds a
    // value.
    ASSERT_EQ(offer.has_value(), c.offered.has_value()) << c.response.body;
    if (offer) {
      EXPECT_EQ(offer->version, *c.offered);
      EXPECT_EQ(offer->download_url, "https://" + feed.host() + "/en/apps");
    }
  }
  EXPECT_EQ(feed.path(), "/downloads/vek-runner/latest/latest.json");
}

TEST_F(UpdateFeedTest, SlowFeedGivesNoOffer) {
  peers::FakeUpdateFeed feed;
  feed.answer({200, {}, R"({"version": "0.5.25", "tag": "t"})"});
  feed.hold();
  auto settings = trusting();
  settings.timeout = 200ms;  // stands in for the 5 s bound
  EXPECT_EQ(run_check(feed, settings), std::nullopt);
  // Shows that the check asked and gave up waiting, rather than never asking.
  EXPECT_EQ(feed.requests(), 1);
}

TEST_F(UpdateFeedTest, UntrustedCertificateGivesNoOffer) {
  peers::FakeUpdateFeed feed;
  feed.answer({200, {}, R"({"version": "0.5.25", "tag": "t"})"});
  // The answer itself would earn an offer, as a like one does with trusting(), so the refused
  // certificate is what leaves this empty.
  EXPECT_EQ(run_check(feed), std::nullopt);  // verification stays on by default
}

TEST_F(UpdateFeedTest, DisabledCheckSendsNothing) {
  peers::FakeUpdateFeed feed;
  feed.answer({200, {}, R"({"version": "0.5.25", "tag": "t"})"});
  ::setenv("DISABLE_UPDATE_CHECK", "", 1);
  // A ready answer and accepted certificate leave the variable set above as the reason that no
  // request arrives.
  auto offer = run_check(feed, trusting());
  EXPECT_EQ(offer, std::nullopt);
  EXPECT_EQ(feed.requests(), 0);
}

// The build's setting, as the build gave it to this test too.
#ifndef VEK_UPDATE_HOST
#define VEK_UPDATE_HOST ""
#endif

// Every HTTPS request of the process goes through a recording proxy: a build
// that names no update host sends none (no guessed public host is asked).
TEST_F(UpdateFeedTest, WithoutAnUpdateHostNothingIsAsked) {
  EXPECT_EQ(update_check::UpdateSettings{}.host, VEK_UPDATE_HOST);
  if (!std::string_view(VEK_UPDATE_HOST).empty()) GTEST_SKIP() << "this build names an update host";
  // The proxy only listens: a request would leave a connection waiting.
  int proxy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so bind() picks a free one and getsockname() reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(proxy, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(proxy, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ::setenv("https_proxy", proxy_url.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  update_check::UpdateSettings settings;
  // The proxy never answers, so a request sent by mistake ends after this time instead of stalling
  // the test.
  settings.timeout = std::chrono::milliseconds(500);
  rt::TestLoop loop;
  auto offer = loop.block_on(update_check::check_for_update(settings));
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(offer, std::nullopt);
  // The kernel completes connections to a listening socket without accept(), and a queued one
  // makes it readable. A zero timeout is enough, as the check has already ended.
  pollfd waiting{proxy, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a request was sent";
  ::close(proxy);
}

TEST_F(UpdateFeedTest, WaitsThreeSecondsOfLoopTimeBeforeAsking) {
  peers::FakeUpdateFeed feed;
  feed.answer({200, {}, R"({"version": "0.5.25", "tag": "t"})"});
  rt::TestLoop loop;
  auto settings = trusting();
  settings.host = feed.host();
  // The outer optional tells whether the check has finished, the inner one whether it made an
  // offer.
  std::optional<std::optional<UpdateInfo>> result;
  // Declared after result, and so destroyed before it: the task writes to result through a
  // reference.
  rt::Scope scope;
  // The lambda captures nothing on purpose. Captures would live in this temporary closure, which
  // is gone after the statement, while parameters are kept in the coroutine's own frame.
  scope.spawn([](update_check::UpdateSettings s, std::optional<std::optional<UpdateInfo>>& out) -> rt::Task<void> {
    out = co_await update_check::check_for_update(s);
  }(settings, result));
  // Lets the task start and reach its wait, so that the advance below counts from the wait's
  // beginning.
  loop.run_until_idle();
  // One millisecond short of the three seconds, so there must be no request yet.
  loop.advance(2999ms);
  EXPECT_EQ(feed.requests(), 0);
  EXPECT_TRUE(loop.run_until([&] { return result.has_value(); }, 1000ms));
  EXPECT_EQ(feed.requests(), 1);
  // Checks both levels before the double dereference below.
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->version, "0.5.25");
}

}  // namespace
