/*
 * Checks an HTTP host that imitates a workflow management API with data supplied by the test. A
 * test first stores workflows, runs and actions or registers fixed answers, then sends real
 * requests to the host's port and compares status and body. The request log is read last, since it
 * lists what has arrived so far in order.
 */
#include "tests/support/fake_management_host.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using nlohmann::json;

struct Got {
  // Stays 0 when no answer came, which matches no expected status.
  int status = 0;
  json body;
  std::string text;
};

Got get(const peers::FakeManagementHost& host, const std::string& relative) {
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(30, 0);
  auto result = client.Get((std::string(peers::FakeManagementHost::kBasePath) + relative).c_str());
  if (!result) {
    ADD_FAILURE() << "no answer for " << relative << ": " << httplib::to_string(result.error());
    return {};
  }
  // With exceptions turned off, a body that is not JSON parses to a discarded value instead of
  // throwing, so the status can still be compared and the raw text is kept.
  return {result->status, json::parse(result->body, nullptr, false), result->body};
}

TEST(FakeManagementHost, ServesWorkflowsRunsAndActionsFromTheTestsData) {
  peers::FakeManagementHost host;
  EXPECT_EQ(host.base_url(),
            "http://127.0.0.1:" + std::to_string(host.port()) + "/runtime/webhooks/workflow/api/management");
  const json workflows = json::array({
      {{"name", "orders"}, {"health", {{"state", "Healthy"}}}, {"triggers", {{"manual", {{"type", "Request"}}}}}},
      {{"name", "my flow"}, {"isDisabled", true}},
  });
  host.set_workflows(workflows);
  // The newer-looking r2 stands first on purpose of the check below: the host keeps the given
  // order, so "$top=1" returns r2 and not r1.
  const json runs = json::array({{{"name", "r2"}, {"properties", {{"status", "Running"}}}},
                                 {{"name", "r1"}, {"properties", {{"status", "Succeeded"}}}}});
  host.set_runs("orders", runs);
  const json actions = json::array({{{"name", "Compose"}, {"properties", {{"status", "Succeeded"}}}}});
  host.set_actions("orders", "r1", actions);

  struct Case {
    std::string path;
    int status;
    json body;
  };
  // The workflow list is a bare array, while runs and actions come wrapped in "value". A known
  // name without stored data, such as the runs of "my flow" or the actions of r2, gives 200 with
  // an empty list; an unknown name gives 404 with an error code.
  const Case cases[] = {
      {"/workflows", 200, workflows},
      {"/workflows/orders", 200, workflows[0]},
      {"/workflows/my%20flow", 200, workflows[1]},  // names are percent-decoded segments
      {"/workflows/my%20flow/runs", 200, {{"value", json::array()}}},
      {"/workflows/orders/runs", 200, {{"value", runs}}},
      {"/workflows/orders/runs?$top=1", 200, {{"value", json::array({runs[0]})}}},
      {"/workflows/orders/runs/r1", 200, runs[1]},
      {"/workflows/orders/runs/r1/actions?$expand=outputLinks", 200, {{"value", actions}}},
      {"/workflows/orders/runs/r2/actions", 200, {{"value", json::array()}}},
      {"/workflows/nope/runs",
       404,
       {{"error", {{"code", "WorkflowNotFound"}, {"message", "The workflow 'nope' could not be found."}}}}},
      {"/workflows/orders/runs/r9",
       404,
       {{"error", {{"code", "WorkflowRunNotFound"}, {"message", "The workflow run 'r9' could not be found."}}}}},
  };
  for (const auto& c : cases) {
    Got got = get(host, c.path);
    EXPECT_EQ(got.status, c.status) << c.path;
    EXPECT_EQ(got.body, c.body) << c.path;
  }
}

TEST(FakeManagementHost, CannedAnswersWinAndEveryRequestIsLogged) {
  peers::FakeManagementHost host;
  const std::string base = peers::FakeManagementHost::kBasePath;
  // Fixed answers are registered by method and full path, base path included. This one takes the
  // place of the workflow list that the host would otherwise build for the same path.
  host.respond("GET", base + "/workflows", {503, "Function host is not running.", "text/plain", {{"Retry-After", "1"}}});
  host.respond("POST", base + "/workflows/orders/triggers/manual/run", {202, "", "application/json", {}});

  httplib::Client client("127.0.0.1", host.port());
  auto listed = client.Get((base + "/workflows").c_str());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 503);
  EXPECT_EQ(listed->body, "Function host is not running.");
  EXPECT_EQ(listed->get_header_value("Retry-After"), "1");
  auto fired = client.Post((base + "/workflows/orders/triggers/manual/run").c_str(), R"({"a":1})", "application/json");
  ASSERT_TRUE(fired);
  EXPECT_EQ(fired->status, 202);
  // Lies outside the base path and has no fixed answer, so it gets 404, yet it still counts as the
  // third entry in the log.
  auto elsewhere = client.Get("/admin/host/status?x=%2F");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);

  auto log = host.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, R"({"a":1})");
  // The client adds headers of its own, so the list is searched for the pair instead of being
  // compared as a whole.
  bool has_type = false;
  for (const auto& [name, value] : log[1].headers) has_type = has_type || (name == "Content-Type" && value == "application/json");
  EXPECT_TRUE(has_type);
  // The target keeps the request as sent; path and query are its two sides at the "?", and the
  // query stays percent-encoded.
  EXPECT_EQ(log[2].target, "/admin/host/status?x=%2F");
  EXPECT_EQ(log[2].path, "/admin/host/status");
  EXPECT_EQ(log[2].query, "x=%2F");
}

// A host stopped before its server began listening must still stop: the
// tests that use it live only a few milliseconds.
TEST(FakeManagementHost, StartingAndStoppingAtOnceNeverHangs) {
  bool finished = test_env::finishes_within(test_env::kPatience, [] {
    // The host is destroyed at the end of each round. Whether its server is already listening by
    // then depends on timing, so many rounds are run to meet both cases.
    for (int round = 0; round < 200; ++round) peers::FakeManagementHost host;
  });
  EXPECT_TRUE(finished) << "a host that was stopped at once never ended";
}

}  // namespace
