// The mock server end to end on loopback: a fixture project is started
// through the handlers, called with curl at its rewritten settings, stopped.
#include <gtest/gtest.h>

#include "handlers/mock_server.h"
#include "platform/http/client.h"
#include "platform/proc/capture.h"
#include "platform/rt/loop.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_env.h"

namespace services::mock {
namespace {

using handlers::mock_server::StateCell;
using services::process::ServiceState;

struct Curl {
  long status = 0;
  std::string content_type;
  std::string body;
};

// One request with curl: body, then status and content type on the last line.
std::optional<Curl> curl(const std::string& url, const std::string& method = "GET") {
  proc::Command cmd;
  // The -w text puts a newline, the status and the content type after the body, so one output
  // stream carries all three.
  cmd.argv = {"curl", "-s", "-X", method, "--max-time", "10", "-w", "\n%{http_code} %{content_type}", url};
  // With -X alone curl sends no body; an empty -d makes it send a POST with a content length of
  // zero.
  if (method == "POST") cmd.argv.insert(cmd.argv.begin() + 1, {"-d", ""});
  auto run = proc::run_capture(cmd, test_env::kPatience);
  // A refused connection or a timeout makes curl exit with an error and gives no result. A 404
  // does not, since curl is not told to fail on it.
  if (!run || run->exit_code != 0) return std::nullopt;
  // Searching from the end keeps newlines in the body intact: "{}\n200 application/json" splits
  // into the body {} and the status 200.
  const size_t nl = run->out.rfind('\n');
  Curl out;
  out.body = run->out.substr(0, nl);
  const std::string tail = run->out.substr(nl + 1);
  out.status = std::stol(tail.substr(0, tail.find(' ')));
  out.content_type = tail.substr(tail.find(' ') + 1);
  return out;
}

// Every test starts with a running mock and ends by calling stop() itself. After SetUp, orders and
// plain hold the rewritten addresses from the settings file, not the real ones.
class MockEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    project.write("local.settings.json",
                  R"({"IsEncrypted":false,"Values":{"Orders_Url":"https://orders.example.com/v1","Plain_Url":"https://plain.example.com","AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
    // Get has a ParseJson partner, so its stub is {"id":0,"name":""}; Zero has none and answers
    // {}.
    project.write("wf/workflow.json", R"J({"definition":{"actions":{
      "Get":{"type":"Http","inputs":{"method":"GET","uri":"@{appsetting('Orders_Url')}/orders/{id}"}},
      "Parse":{"type":"ParseJson","inputs":{"content":"@body('Get')","schema":{"type":"object","properties":{"id":{"type":"integer"},"name":{"type":"string"}}}}},
      "Zero":{"type":"Http","inputs":{"method":"POST","uri":"@{appsetting('Plain_Url')}/jobs"}}}}})J");
    // Has to be read before the start, which rewrites this file.
    original = test_env::read_file(project.path() / "local.settings.json");
    handlers::mock_server::handle_start(project.path(), console, handle, state, tasks);
    // Starting is asynchronous: the loop must be driven until the state leaves Starting. The check
    // after it tells a failed start from a good one.
    ASSERT_TRUE(loop.run_until([&] { return state.peek() != ServiceState::Starting; }));
    ASSERT_EQ(state.peek(), ServiceState::Running);
    auto doc = jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
    ASSERT_TRUE(doc.ok());
    orders = (*doc)["Values"]["Orders_Url"].get<std::string>();
    plain = (*doc)["Values"]["Plain_Url"].get<std::string>();
  }

  void stop() {
    handlers::mock_server::handle_stop(console, handle, state, tasks);
    // Waits for the tasks as well as the state, so nothing of the run is still at work when a test
    // reads the files. A failed ASSERT leaves this helper only, and the test goes on.
    ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped && tasks.empty(); }));
  }

  bool console_has(const std::string& text, LogLevel level) {
    // Drives the loop while it looks, because console lines appear only once the loop has run; a
    // bare look at the console could come too early.
    return loop.run_until([&] {
      for (const auto& l : console.peek()) {
        if (l.msg.find(text) != std::string::npos && l.level == level) return true;
      }
      return false;
    });
  }

  int port() const {
    const size_t colon = orders.find(':', 7);
    return std::stoi(orders.substr(colon + 1));
  }

  // Members are destroyed in reverse order, so tasks goes before the state, handle, console and
  // project that were passed along with it, and the loop goes last.
  rt::TestLoop loop;
  test_env::TempDir project;
  utils::Console console;
  MockHandle handle = new_handle();
  StateCell state{ServiceState::Stopped};
  rt::Scope tasks;
  std::string original, orders, plain;
};

TEST_F(MockEndToEnd, ServesStubsAtTheRewrittenSettingsAndRestoresOnStop) {
  EXPECT_TRUE(orders.starts_with("http://127.0.0.1:")) << orders;
  EXPECT_TRUE(orders.ends_with("/__mock__/Orders_Url")) << orders;

  // The setting's own base path (/v1) is tried in front of the sub-path.
  auto hit = curl(orders + "/orders/42?code=secret1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->status, 200);
  EXPECT_EQ(hit->content_type, "application/json");
  EXPECT_EQ(hit->body, R"({"id":0,"name":""})");
  // A caller that already includes /v1 must reach the same endpoint, so the base path cannot
  // simply be added every time.
  auto direct = curl(orders + "/v1/orders/42");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->body, R"({"id":0,"name":""})");

  auto job = curl(plain + "/jobs", "POST");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, 200);
  EXPECT_EQ(job->body, "{}");

  auto miss = curl(orders + "/nothing");
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->status, 404);
  // The path in the reply is the sub-path, without the mock prefix and the setting's name.
  EXPECT_EQ(miss->body,
            R"({"error":"no endpoint in contract matches this request","method":"GET","path":"/nothing","hint":"did you rebuild the mock contract after editing the workflow?"})");
  // Cutting at the prefix leaves scheme, host and port, for a request that names no setting at
  // all.
  const std::string base = orders.substr(0, orders.find("/__mock__/"));
  auto unrouted = curl(base + "/orders");
  ASSERT_TRUE(unrouted);
  EXPECT_EQ(unrouted->body, R"({"error":"request not routed through rewrite layer","path":"/orders"})");

  // The query value is masked before the line is logged; the loop further down checks that secret1
  // appears in no console line.
  EXPECT_TRUE(console_has("🎭 → GET /__mock__/Orders_Url/orders/42?code=***", LogLevel::Info));
  EXPECT_TRUE(console_has("🎭 ← 200 (auto-stub) ", LogLevel::Ok));
  EXPECT_TRUE(console_has("(no match)", LogLevel::Warn));
  EXPECT_TRUE(console_has("🎭 request without /__mock__/ prefix: GET /orders", LogLevel::Warn));
  for (const auto& l : console.peek()) EXPECT_EQ(l.msg.find("secret1"), std::string::npos) << l.msg;

  stop();
  EXPECT_FALSE(curl(orders + "/orders/42"));  // connection refused
  EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), original);
  // Stopping leaves the backup in place, still equal to the original file.
  EXPECT_EQ(test_env::read_file(project.path() / ".vek-cache" / "local.settings.json.original"), original);
}

TEST_F(MockEndToEnd, ManyRequestsBeforeThePumpRunsGiveOneDroppedLine) {
  http::Client client;
  // The loop is not driven during these 600 calls, so their events pile up beyond what the
  // receiver keeps, while the server goes on answering.
  for (int i = 0; i < 600; ++i) {
    http::Request req;
    req.url = orders + "/orders/" + std::to_string(i);
    auto res = client.send(req);
    ASSERT_TRUE(res.ok()) << res.error();
  }
  // This wait drives the loop for the first time since the requests, which is when the loss is
  // noticed.
  EXPECT_TRUE(console_has("🎭 … ", LogLevel::Warn));
  int dropped = 0;
  // The comparison is evaluated before the addition, so each matching line adds one.
  for (const auto& l : console.peek()) dropped += l.msg.find("mock event(s) dropped (UI behind)") != std::string::npos;
  EXPECT_EQ(dropped, 1);
  stop();
}

// A thousand keep-alive connections left open after their first request,
// and forty clients stuck half-way through a head, take no worker: the
// workflow's next call is answered while they wait.
TEST_F(MockEndToEnd, AnswersANewRequestWhileAThousandKeepAliveConnectionsIdle) {
  std::vector<raw_http::Connection> idle;
  idle.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    idle.emplace_back(port());
    // Each reply is read before the next connection opens, so every connection counted here has
    // been served and is idle.
    ASSERT_TRUE(idle.back().send("GET /__mock__/Orders_Url/orders/" + std::to_string(i) + " HTTP/1.1\r\nHost: m\r\n\r\n"));
    auto reply = idle.back().read_reply();
    ASSERT_TRUE(reply) << i;
    ASSERT_EQ(reply->status, 200) << i;
  }
  std::vector<raw_http::Connection> slow;
  for (int i = 0; i < 40; ++i) {
    slow.emplace_back(port());
    // The blank line that would end the head is left out, so the server keeps waiting for more.
    ASSERT_TRUE(slow.back().send("GET /__mock__/Orders_Url/orders/1 HTTP/1.1\r\nHost: m\r\n"));
  }
  auto fresh = curl(orders + "/orders/77");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  EXPECT_EQ(fresh->body, R"({"id":0,"name":""})");
  // The idle ones were kept, not dropped to make room.
  ASSERT_TRUE(idle.front().send("GET /__mock__/Orders_Url/orders/1 HTTP/1.1\r\n\r\n"));
  auto again = idle.front().read_reply();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  stop();
}

// Every token method reaches the handler whatever its case, and a request
// without a body length is answered with an empty body taken as sent.
TEST_F(MockEndToEnd, ExtensionAndLowerCaseMethodsAndBodilessPostsReachTheHandler) {
  // The expected status shows that the router ignores case while the console keeps the method as
  // sent. PROPFIND gets its 404 from the handler because no route fits, which the console line
  // confirms.
  struct Case {
    std::string request;
    int status;
    std::string console;
  } cases[] = {
      {"PROPFIND /__mock__/Orders_Url/dav HTTP/1.1\r\nHost: m\r\n\r\n", 404, "🎭 → PROPFIND /__mock__/Orders_Url/dav"},
      {"get /__mock__/Orders_Url/orders/5 HTTP/1.1\r\nHost: m\r\n\r\n", 200, "🎭 → get /__mock__/Orders_Url/orders/5"},
      {"post /__mock__/Plain_Url/jobs HTTP/1.1\r\nHost: m\r\n\r\n", 200, "🎭 → post /__mock__/Plain_Url/jobs"},
      {"POST /__mock__/Plain_Url/jobs?n=2 HTTP/1.1\r\nHost: m\r\n\r\n", 200, "🎭 → POST /__mock__/Plain_Url/jobs?n=2"},
  };
  for (const auto& c : cases) {
    raw_http::Connection conn(port());
    ASSERT_TRUE(conn.send(c.request));
    auto reply = conn.read_reply();
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status, c.status) << c.request;
    EXPECT_TRUE(console_has(c.console, LogLevel::Info)) << c.console;
  }
  stop();
}

// A large body held half-sent does not keep a small request waiting, and the
// event of the large one carries its size and a bounded preview only.
TEST_F(MockEndToEnd, LargeBodiesAreCountedNotCarriedAndDoNotDelaySmallRequests) {
  auto bus = handle->runtime->bus;  // the run's own bus
  // The subscription has to exist before the first request, or that request's event could be
  // missed.
  auto rx = bus.subscribe();
  // Eight MiB of digits between brackets, 8388610 bytes in total.
  const std::string body = "[" + std::string(8u << 20, '1') + "]";
  raw_http::Connection big(port());
  const std::string head = "POST /__mock__/Plain_Url/jobs HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // The head promises the full length but half of the body follows, so this request stays open
  // while the small one is made.
  ASSERT_TRUE(big.send(head + body.substr(0, body.size() / 2)));
  auto small = curl(orders + "/orders/1");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status, 200);
  ASSERT_TRUE(big.send(body.substr(body.size() / 2)));
  auto reply = big.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);

  std::optional<RequestEvent> seen;
  // The receiver and the result are passed as parameters because a coroutine's captures live in
  // the lambda object, not in its frame. The loop skips the event of the small GET and ends with
  // false if the bus closes, so the result is not read when it is empty.
  ASSERT_TRUE(loop.block_on([](rt::BroadcastReceiver<MockEventPtr>& rx, std::optional<RequestEvent>& seen) -> rt::Task<bool> {
    while (auto msg = co_await rx.recv()) {
      // Gives null for the other kinds of event on the bus, which are passed over.
      const auto* req = std::get_if<RequestEvent>(msg->value.get());
      if (req && req->method == "POST") {
        seen = *req;
        co_return true;
      }
    }
    co_return false;
  }(rx, seen)));
  EXPECT_EQ(seen->body_bytes, body.size());
  // The preview is the opening bracket and kPreviewBytes - 1 digits, exactly kPreviewBytes bytes
  // of the body, followed by the ellipsis.
  EXPECT_EQ(seen->preview, "[" + std::string(kPreviewBytes - 1, '1') + "…");
  stop();
}

TEST_F(MockEndToEnd, StopKeepsASettingAddedWhileTheMockRan) {
  // Starts from the rewritten file, so the edit is saved together with the mock addresses and the
  // markers, as a user's editor would do.
  Json doc = *jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
  doc["Values"]["Added_Meanwhile"] = "yes";
  project.write("local.settings.json", jsonio::pretty(doc));
  stop();
  Json after = *jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
  // Copying the backup would bring these addresses back but lose the added key, so the stop has to
  // undo its own changes and remove its marker keys.
  EXPECT_EQ(after["Values"]["Orders_Url"], "https://orders.example.com/v1");
  EXPECT_EQ(after["Values"]["Plain_Url"], "https://plain.example.com");
  EXPECT_EQ(after["Values"]["Added_Meanwhile"], "yes");
  EXPECT_FALSE(after["Values"].contains("__mock_original__Orders_Url"));
}

}  // namespace
}  // namespace services::mock
