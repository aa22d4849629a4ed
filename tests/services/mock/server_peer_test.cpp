// The mock server end to end on loopback: a fixture project is started
// through the handlers, called with curl at its rewritten settings, stopped.
#include <gtest/gtest.h>

#include "handlers/mock_server.h"
#include "platform/http/client.h"
#include "platform/proc/capture.h"
#include "platform/rt/loop.h"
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
  cmd.argv = {"curl", "-s", "-X", method, "--max-time", "10", "-w", "\n%{http_code} %{content_type}", url};
  if (method == "POST") cmd.argv.insert(cmd.argv.begin() + 1, {"-d", ""});
  auto run = proc::run_capture(cmd, std::chrono::seconds(20));
  if (!run || run->exit_code != 0) return std::nullopt;
  const size_t nl = run->out.rfind('\n');
  Curl out;
  out.body = run->out.substr(0, nl);
  const std::string tail = run->out.substr(nl + 1);
  out.status = std::stol(tail.substr(0, tail.find(' ')));
  out.content_type = tail.substr(tail.find(' ') + 1);
  return out;
}

class MockEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    project.write("local.settings.json",
                  R"({"IsEncrypted":false,"Values":{"Orders_Url":"https://orders.example.com/v1","Plain_Url":"https://plain.example.com","AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
    project.write("wf/workflow.json", R"J({"definition":{"actions":{
      "Get":{"type":"Http","inputs":{"method":"GET","uri":"@{appsetting('Orders_Url')}/orders/{id}"}},
      "Parse":{"type":"ParseJson","inputs":{"content":"@body('Get')","schema":{"type":"object","properties":{"id":{"type":"integer"},"name":{"type":"string"}}}}},
      "Zero":{"type":"Http","inputs":{"method":"POST","uri":"@{appsetting('Plain_Url')}/jobs"}}}}})J");
    original = test_env::read_file(project.path() / "local.settings.json");
    handlers::mock_server::handle_start(project.path(), console, handle, state, tasks);
    ASSERT_TRUE(loop.run_until([&] { return state.peek() != ServiceState::Starting; }));
    ASSERT_EQ(state.peek(), ServiceState::Running);
    auto doc = jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
    ASSERT_TRUE(doc.ok());
    orders = (*doc)["Values"]["Orders_Url"].get<std::string>();
    plain = (*doc)["Values"]["Plain_Url"].get<std::string>();
  }

  void stop() {
    handlers::mock_server::handle_stop(console, handle, state, tasks);
    ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped && tasks->empty(); }));
  }

  bool console_has(const std::string& text, LogLevel level) {
    return loop.run_until([&] {
      for (const auto& l : console.peek()) {
        if (l.msg.find(text) != std::string::npos && l.level == level) return true;
      }
      return false;
    });
  }

  rt::TestLoop loop;
  test_env::TempDir project;
  utils::Console console;
  MockHandle handle = new_handle();
  StateCell state{ServiceState::Stopped};
  std::shared_ptr<rt::Scope> tasks = std::make_shared<rt::Scope>();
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
  EXPECT_EQ(miss->body,
            R"({"error":"no endpoint in contract matches this request","method":"GET","path":"/nothing","hint":"did you rebuild the mock contract after editing the workflow?"})");
  const std::string base = orders.substr(0, orders.find("/__mock__/"));
  auto unrouted = curl(base + "/orders");
  ASSERT_TRUE(unrouted);
  EXPECT_EQ(unrouted->body, R"({"error":"request not routed through rewrite layer","path":"/orders"})");

  EXPECT_TRUE(console_has("🎭 → GET /__mock__/Orders_Url/orders/42?code=***", LogLevel::Info));
  EXPECT_TRUE(console_has("🎭 ← 200 (auto-stub) ", LogLevel::Ok));
  EXPECT_TRUE(console_has("(no match)", LogLevel::Warn));
  EXPECT_TRUE(console_has("🎭 request without /__mock__/ prefix: GET /orders", LogLevel::Warn));
  for (const auto& l : console.peek()) EXPECT_EQ(l.msg.find("secret1"), std::string::npos) << l.msg;

  stop();
  EXPECT_FALSE(curl(orders + "/orders/42"));  // connection refused
  EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), original);
  EXPECT_EQ(test_env::read_file(project.path() / ".vek-cache" / "local.settings.json.original"), original);
}

TEST_F(MockEndToEnd, ManyRequestsBeforeThePumpRunsGiveOneDroppedLine) {
  http::Client client;
  for (int i = 0; i < 600; ++i) {
    http::Request req;
    req.url = orders + "/orders/" + std::to_string(i);
    auto res = client.send(req);
    ASSERT_TRUE(res.ok()) << res.error();
  }
  EXPECT_TRUE(console_has("🎭 … ", LogLevel::Warn));
  int dropped = 0;
  for (const auto& l : console.peek()) dropped += l.msg.find("mock event(s) dropped (UI behind)") != std::string::npos;
  EXPECT_EQ(dropped, 1);
  stop();
}

TEST_F(MockEndToEnd, StopKeepsASettingAddedWhileTheMockRan) {
  Json doc = *jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
  doc["Values"]["Added_Meanwhile"] = "yes";
  project.write("local.settings.json", jsonio::pretty(doc));
  stop();
  Json after = *jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
  EXPECT_EQ(after["Values"]["Orders_Url"], "https://orders.example.com/v1");
  EXPECT_EQ(after["Values"]["Plain_Url"], "https://plain.example.com");
  EXPECT_EQ(after["Values"]["Added_Meanwhile"], "yes");
  EXPECT_FALSE(after["Values"].contains("__mock_original__Orders_Url"));
}

}  // namespace
}  // namespace services::mock
