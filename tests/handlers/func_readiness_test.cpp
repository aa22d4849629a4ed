/*
 * Runs the readiness watch to its end on a test loop and checks what it leaves on the console and
 * in the workflow cells. Each test first writes workflow files into a temporary project and tells
 * a fake management host what to answer, then calls the fixture's run helper, then compares. The
 * watch gets references or copies of the fixture's members, so the disk, the host's list and the
 * endpoints must be set before it runs. Expected console lines are compared with their level and
 * mostly in full, so a change of wording, order or severity in the watch shows up here.
 */
#include "handlers/func_readiness.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "services/local_endpoints.h"
#include "services/workflows.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace handlers::func_readiness {
namespace {

using json = nlohmann::json;
using services::LogLevel;
using services::workflows::WorkflowItem;

// Holds only the two parts of a console entry the tests care about. The defaulted equality lets a
// whole console be compared with a literal list in one check.
struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this by its name and argument type when a comparison fails. The level is
// printed as its enum number, followed by the text.
void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

// Builds one entry of the host's workflow list. The nested pairs each start with a string, so the
// JSON library turns them into objects and not arrays.
json healthy(const std::string& name) { return {{"name", name}, {"health", {{"state", "Healthy"}}}}; }

class ReadinessWatch : public ::testing::Test {
 protected:
  // The application sits one folder below the project root, and parse errors name files relative
  // to that root, as in logic_apps/billing/workflow.json.
  ReadinessWatch() {
    app = project.path() / "logic_apps";
    project.write("logic_apps/host.json", "{}");
    endpoints.management_port = host.port();
    endpoints.azurite_dir = azurite.path();
  }

  // The default body parses and names no connection, so a test that wants a parse error or a
  // managed connection has to pass its own.
  void workflow(const std::string& name, const std::string& body = R"({"definition":{"triggers":{"t":{"type":"Request"}}}})") {
    project.write("logic_apps/" + name + "/workflow.json", body);
  }
  // Listing is put back to Waiting first, so a result left by an earlier run in the same test
  // cannot satisfy a later check. The ten minutes leave ample room above the 120 seconds a silent
  // host takes.
  void run_watch() {
    listing.set(services::workflows::WorkflowListing::Waiting);
    loop.block_on(watch({project.path(), app, console, workflows, with_runs, runs_since, endpoints, listing}),
                  std::chrono::minutes(10));
  }
  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& l : console.peek()) out.push_back({l.msg, l.level});
    return out;
  }

  rt::TestLoop loop;
  peers::FakeManagementHost host;
  test_env::TempDir project;
  test_env::TempDir azurite;
  services::LocalEndpoints endpoints;
  std::filesystem::path app;
  utils::Console console;
  ui::Signal<std::vector<WorkflowItem>> workflows;
  ui::Signal<std::set<std::string>> with_runs;
  ui::Signal<std::map<std::string, std::string>> runs_since;
  ui::Signal<services::workflows::WorkflowListing> listing;
};

TEST_F(ReadinessWatch, EmptyHostListWarnsAboutEveryWorkflowOnDisk) {
  // Written in reverse order on purpose for the check: the warnings are expected by name, alpha
  // before beta.
  workflow("beta");
  workflow("alpha");
  host.set_workflows(json::array());
  run_watch();
  const std::string tail =
      "' not registered by func — a connection likely failed to initialise. Open 🔌 Connectors and check for missing or "
      "unreachable endpoints, then restart func.";
  EXPECT_EQ(lines(), (std::vector<Line>{{"Loaded 0 workflow(s) — ⚠ 2 local workflow(s) not registered", LogLevel::Warn},
                                        {"⚠ 'alpha" + tail, LogLevel::Warn},
                                        {"⚠ 'beta" + tail, LogLevel::Warn}}));
  EXPECT_TRUE(workflows.peek().empty());
  // An empty list is still an answer from the host, so the listing ends as Listed and not as
  // Failed.
  EXPECT_EQ(listing.peek(), services::workflows::WorkflowListing::Listed);
}

TEST_F(ReadinessWatch, ReportsHealthFillsProvidersAndSweepsRuns) {
  // The three local workflows differ in what they use: orders has a service provider trigger, mail
  // a managed API connection, and broken_conn neither.
  workflow("orders", R"({"definition":{"triggers":{"t":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"serviceProviderId":"/serviceProviders/serviceBus"}}}}}})");
  workflow("mail", R"({"definition":{"actions":{"send":{"inputs":{"host":{"connection":{"referenceName":"office365"}}}}}}})");
  workflow("broken_conn");
  project.write("logic_apps/connections.json", R"({"managedApiConnections":{"office365":{}}})");
  // The entry remote_only has no file on disk. It counts towards the four loaded workflows but
  // gets no line of its own.
  host.set_workflows(json::array({healthy("orders"), healthy("remote_only"),
                                  {{"name", "mail"}, {"health", {{"state", "Unhealthy"}, {"error", {{"message", "no token"}}}}}},
                                  {{"name", "broken_conn"}, {"health", {{"state", "Unhealthy"}}}}}));
  host.set_runs("orders", json::array({{{"name", "r1"}, {"properties", {{"status", "Succeeded"}}}}}));
  run_watch();
  // Two unhealthy workflows, two severities: broken_conn is a warning with a remedy, while mail is
  // only information, because its managed connection has no local emulator.
  EXPECT_EQ(lines(),
            (std::vector<Line>{
                {"Loaded 4 workflow(s)", LogLevel::Ok},
                {"⚠ 'broken_conn' loaded but unhealthy: connection failed to initialise — Open 🔌 Connectors and check "
                 "endpoints, then restart func.",
                 LogLevel::Warn},
                {"'mail' unhealthy offline — uses managed API connection(s): office365. No local emulator exists for "
                 "these; expected outside Azure.",
                 LogLevel::Info},
            }));
  ASSERT_EQ(workflows.peek().size(), 4u);
  for (const auto& w : workflows.peek()) {
    if (w.name == "orders") EXPECT_EQ(w.service_provider_id, std::optional<std::string>("/serviceProviders/serviceBus"));
  }
  // Runs were given for orders alone, so the sweep must add that name and no other.
  EXPECT_EQ(with_runs.peek(), std::set<std::string>{"orders"});
}

TEST_F(ReadinessWatch, ADefinitionThatDoesNotParseIsNamedWithItsErrorAndTheRemedyIsToFixIt) {
  workflow("orders");
  workflow("billing", "{\n  \"definition\": ,\n}");
  workflow("refunds", "{ not json");
  // The host lists one of the broken definitions as unhealthy and leaves the other out.
  host.set_workflows(json::array({healthy("orders"),
                                  {{"name", "billing"}, {"health", {{"state", "Unhealthy"}, {"error", {{"message", "invalid"}}}}}}}));
  run_watch();
  const std::string billing = "logic_apps/billing/workflow.json: JSON error at line 2, column 17: unexpected ','; expected a value";
  const std::string refunds = "logic_apps/refunds/workflow.json: JSON error at line 1, column 3: ";
  const auto all = lines();
  // The count of 2 covers orders and billing, which the host listed. The unlisted refunds is
  // reported next, and the listed but unhealthy billing last.
  ASSERT_EQ(all.size(), 3u) << ::testing::PrintToString(all);
  EXPECT_EQ(all[0], (Line{"Loaded 2 workflow(s)", LogLevel::Ok}));
  EXPECT_TRUE(all[1].msg.starts_with("❌ 'refunds' not loaded: logic_apps/refunds/workflow.json — JSON error at line 1, column 3: "))
      << all[1].msg;
  EXPECT_EQ(all[2].msg, "❌ 'billing' cannot load: logic_apps/billing/workflow.json — JSON error at line 2, column 17: "
                        "unexpected ','; expected a value — fix that file, then restart func.");
  for (const auto& line : {all[1], all[2]}) {
    EXPECT_TRUE(line.msg.ends_with(" — fix that file, then restart func.")) << line.msg;
    EXPECT_EQ(line.level, LogLevel::Error);
  }
  // The list names each file with its error, the one the host left out too.
  std::map<std::string, WorkflowItem> listed;
  // Keyed by name, so the checks below do not depend on the order of the published list.
  for (const auto& w : workflows.peek()) listed[w.name] = w;
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed["orders"].healthy);
  // The parse error from the file takes the place of the host's own message, which was just
  // "invalid".
  EXPECT_EQ(listed["billing"].health_error, billing);
  EXPECT_FALSE(listed["refunds"].healthy);
  // Must be an ASSERT, since the next line dereferences the optional.
  ASSERT_TRUE(listed["refunds"].health_error);
  EXPECT_TRUE(listed["refunds"].health_error->starts_with(refunds)) << *listed["refunds"].health_error;
}

TEST_F(ReadinessWatch, UnprovisionedWorkflowsAreListedFiveAtATime) {
  struct Case {
    int count;
    std::string listed;
  } cases[] = {
      {7, "   not provisioned: w1, w2, w3, w4, w5, … (+2 more)"},
      {5, "   not provisioned: w1, w2, w3, w4, w5"},
  };
  // The table data has a row for another workflow only, so none of w1, w2 and so on has runtime
  // state and the message counts all of them, as in "7 of 7".
  azurite.write("__azurite_db_table__.json",
                R"({"collections":[{"name":"t","data":[{"properties":{"FlowName":"other"}}]}]})");
  for (const auto& c : cases) {
    // Both cases share one fixture, so the first case's lines must go before the second is
    // counted.
    console.set({});
    json list = json::array();
    for (int i = 1; i <= c.count; ++i) list.push_back(healthy("w" + std::to_string(i)));
    host.set_workflows(list);
    run_watch();
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u) << testing::PrintToString(got);
    EXPECT_EQ(got[1], (Line{"⚠ " + std::to_string(c.count) + " of " + std::to_string(c.count) +
                                " workflow(s) are registered but have no runtime state in Azurite — they cannot run. "
                                "Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the "
                                "storage, and restarts both.",
                            LogLevel::Error}));
    EXPECT_EQ(got[2], (Line{c.listed, LogLevel::Error}));
  }
}

TEST_F(ReadinessWatch, ASilentHostGets24AttemptsThenTheBrokenFileScan) {
  // Replaces the fake host's port with one where nothing is expected to answer.
  endpoints.management_port = peers::free_port();
  workflow("good");
  project.write("logic_apps/bad/workflow.json", "{ nope");
  const auto before = loop.elapsed();
  run_watch();
  // Measured on the loop's clock, not in real time: 24 attempts at five seconds each come to 120
  // seconds.
  EXPECT_EQ(loop.elapsed() - before, std::chrono::seconds(120));
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], (Line{"Host did not become ready — scanning for broken workflow.json files…", LogLevel::Warn}));
  EXPECT_EQ(got[1].level, LogLevel::Error);
  EXPECT_TRUE(got[1].msg.starts_with("❌ logic_apps/bad/workflow.json — JSON error at line 1, column 3: ")) << got[1].msg;
  EXPECT_TRUE(got[1].msg.ends_with(" — fix that file, then restart func.")) << got[1].msg;
  EXPECT_EQ(listing.peek(), services::workflows::WorkflowListing::Failed);

  console.set({});
  // With the broken file gone the scan finds only the good workflow. The second run is judged by
  // its last line, after the same "did not become ready" warning.
  std::filesystem::remove_all(project.path() / "logic_apps/bad");
  run_watch();
  EXPECT_EQ(lines().back(),
            (Line{"No JSON errors found in workflow files. Check func start output above for errors.", LogLevel::Warn}));
}

}  // namespace
}  // namespace handlers::func_readiness
