/*
 * Mounts the main screen in a test host over a temporary project folder and checks both what it
 * renders and what it writes to the session's cells, the log, the settings file and the saved
 * config. The fixture writes the project and installs the background jobs, then mount() builds a
 * session, publishes it through g_ctx and mounts Harness, which hands that session to the screen.
 * A test acts through the page or by setting a cell, renders with settle(), and lets background
 * work answer with wait_blocking(), run_until() or advance() before it looks. Files, jobs and fake
 * commands that start-up work reads have to be in place before the mount.
 */
#include "screens/main_screen.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>

#include "services/sb_emulator_config.h"
#include "components/workflow_list.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"
#include "screens/main_effects.h"
#include "screens/main_parts.h"
#include "services/azurite_health.h"
#include "services/config.h"
#include "services/workflow_project_scan.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/services/az_test_support.h"
#include "tests/support/endpoints.h"
#include "tests/support/fake_command.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"
#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
namespace setup = services::setup_manager;
using namespace std::chrono_literals;
using nlohmann::json;

// A workflow with a plain HTTP trigger and no connection, so nothing about it depends on
// connections.json or on a setting.
const std::string kReady = R"js({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}}})js";
// The trigger names the connection "serviceBus", kConnections maps that to the setting
// serviceBus_connectionString, and kSettings gives the setting a cloud address. The three names
// have to keep matching: change one alone and the project has a missing key instead of a complete
// set of settings.
const std::string kCloudBound = R"js({"definition": {"triggers": {"On_message": {"type": "ServiceProvider",
  "inputs": {"parameters": {"queueName": "orders-in"}, "serviceProviderConfiguration": {"connectionName": "serviceBus",
  "operationId": "receiveQueueMessages", "serviceProviderId": "/serviceProviders/serviceBus"}}}}}})js";
const std::string kConnections = R"js({"serviceProviderConnections": {"serviceBus": {
  "parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
  "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})js";
const std::string kSettings = R"js({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
  "serviceBus_connectionString": "Endpoint=sb://contoso.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=c2VjcmV0"}})js";

// The screen under a context the test holds, so its cells can be seen and set.
session::ProjectSession* g_ctx = nullptr;
// Handed to Harness in place of the screen's own props, so that the session can be provided one
// level above the screen.
struct HarnessProps {
  std::string dir;
  ui::Callback<> on_back;
  // The defaulted comparison goes member by member, so a field added here must itself be
  // comparable, as ui::Callback is.
  bool operator==(const HarnessProps&) const = default;
};
// Dereferences g_ctx without a check, so a session must be published before the mount and stay
// alive until the unmount. The session is provided before the child component is made, which is
// what puts the screen under the test's context and not one of its own.
ui::Element Harness(const HarnessProps& props) {
  screens::provide_session(*g_ctx);
  return ui::component(screens::MainScreen, screens::MainScreenViewProps{props.dir, props.on_back});
}

// Fills just the subscription and the group; the other fields, such as logic_app_name, keep their
// defaults, so tests that need them must get the link another way.
config::WorkspaceLink link_to(std::string subscription, std::string group) {
  config::WorkspaceLink link;
  link.subscription_id = std::move(subscription);
  link.resource_group = std::move(group);
  return link;
}

// Builds one entry in the shape of a run listing, with the status nested under "properties". The
// start time is fixed for all runs, so a test that lists several tells old from new by their place
// in the array, newest first.
json run_json(const std::string& name, const std::string& status) {
  return {{"name", name}, {"properties", {{"status", status}, {"startTime", "2026-01-01T10:00:00Z"}}}};
}

// Gives each test its own folder, fake management host, theme cells and session. Tests that need
// control before the first render skip mount() and repeat its steps by hand.
class MainScreenTest : public ::testing::Test {
 protected:
  // Resets state that outlives a single test: the saved config, the jobs of the screen and the
  // startup notes. The notes are taken and thrown away, because the first screen to mount would
  // otherwise log what an earlier test recorded.
  void SetUp() override {
    std::error_code ec;
    // Removes the whole config folder, so workspace links and remembered payloads do not carry
    // over between tests. The error_code form reports a failure without throwing.
    fs::remove_all(config::config_path().parent_path(), ec);
    project_.write("orders/workflow.json", kReady);
    project_.write("queue-reader/workflow.json", kCloudBound);
    project_.write("connections.json", kConnections);
    project_.write("local.settings.json", kSettings);
    screens::MainJobs jobs;
    jobs.tools = services::system_check::ToolCheck{};
    // Answers at once with "not logged in" and no tenant, so the widget starts as "Not signed in"
    // whatever account the machine has. Tests of the real check install jobs without this entry.
    jobs.sign_in = [] { return screens::SignInCheck{services::azure_cli::AzError::not_logged_in(), std::nullopt}; };
    screens::set_main_jobs(jobs);
    (void)services::azurite_health::take_startup_notes();
  }
  // Unmounts before g_ctx is cleared, since Harness dereferences it when it renders. The jobs are
  // process-wide, so they are put back to their defaults for whatever test comes next.
  void TearDown() override {
    host_.unmount();
    g_ctx = nullptr;
    screens::set_main_jobs({});
  }

  // Builds a new session over the project as it stands now, so a test writes its files first. The
  // assignment destroys the previous session: a second mount in one test needs host_.unmount()
  // before it, or the old screen would be left with a dead session.
  void mount() {
    ctx_ = std::make_unique<session::ProjectSession>(dir(), light_, chosen_, endpoints());
    g_ctx = ctx_.get();
    // The back callback only counts its calls, which lets a test tell one call from two.
    host_.mount(ui::component(Harness, HarnessProps{dir(), [this] { ++backs_; }}));
    host_.wait_blocking();
  }
  // What the host's readiness watch writes once it lists the workflows.
  void host_lists() {
    // Fills the list from the folder, as no Functions host runs here. With a list present the
    // screen selects a workflow by itself ("orders" in the fixture's project), and that starts
    // loads, which is why a render is followed by a wait.
    ctx_->runs.workflows.set(services::workflows::scan_local_workflows(project_.path()));
    ctx_->runs.workflow_listing.set(services::workflows::WorkflowListing::Listed);
    host_.settle();
    host_.wait_blocking();
  }
  // This exact text, without a trailing slash, is the key under which the folder's workspace link
  // is stored; adding "/" makes a different key.
  std::string dir() const { return project_.path().string(); }
  // The test's places, the management API on the fake host.
  services::LocalEndpoints endpoints() const {
    services::LocalEndpoints e = test_env::endpoints();
    e.management_port = host_api_.port();
    return e;
  }
  // The screen's own sign-in check finds this account and tenant.
  void signed_in(std::string tenant) {
    // Starts from the current jobs so that just the sign-in changes and the fixture's tool check
    // stays. Call it before mounting, since the screen runs the check as it starts.
    screens::MainJobs jobs = screens::main_jobs();
    // The tenant is captured by value because the job runs after this method has returned.
    jobs.sign_in = [tenant] { return screens::SignInCheck{session::AzLogin(std::string("dev@contoso.com")), tenant}; };
    screens::set_main_jobs(jobs);
  }
  // Finds a view button by the start of its title, such as "Graph", because its visible text is an
  // icon. A button without a title counts as having an empty one, and an empty node comes back
  // when nothing matches.
  ui::TestNode view_button(std::string_view tip_start) {
    for (auto& b : host_.find_all(".view-btn")) {
      if (b.attr("title").value_or("").starts_with(tip_start)) return b;
    }
    return {};
  }

  peers::FakeManagementHost host_api_;
  test_env::TempDir project_;
  // Both theme cells are passed to the session, so they are declared before ctx_ and outlive it.
  // The screen's theme button writes through to them.
  ui::Signal<bool> light_{false};
  ui::Signal<bool> chosen_{false};
  // A default session keeps the pointer valid until mount() or the test puts in one for the
  // project folder.
  std::unique_ptr<session::ProjectSession> ctx_ = std::make_unique<session::ProjectSession>();
  int backs_ = 0;
  // Declared last so that it is destroyed first, while the session, the cells and the folder it
  // may still refer to exist.
  ui::TestHost host_;
};

// Trailing slashes are ignored, and the root, which has no last component, is shown as itself. The
// byte ff cannot occur in UTF-8, so the title shows the replacement character U+FFFD in its place,
// encoded as ef bf bd.
TEST(MainScreenValues, TitleTakesTheLastComponentLeniently) {
  struct Case {
    std::string dir;
    std::string shown;
  } cases[] = {
      {"/home/dev/orders", "orders"},
      {"/home/dev/orders/", "orders"},
      {"/home/dev/orders//", "orders"},
      {"/", "/"},
      {"/home/dev/bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screens::window_title(c.dir), "VEK Workbench 0.5.24 — " + c.shown) << c.dir;
  }
}

// The result lies beside the folder that directly holds the workflows. For "flat" that folder is
// the project, so function_apps is its sibling; for "nested" and "dashed" it is logic_apps or
// logic-apps inside the project, so function_apps lies within the project.
TEST(MainScreenValues, FunctionAppsLieBesideTheWorkflowsFolder) {
  test_env::TempDir root;
  root.write("flat/wf/workflow.json", "{}");
  root.write("nested/logic_apps/wf/workflow.json", "{}");
  root.write("dashed/logic-apps/wf/workflow.json", "{}");
  const std::string base = root.path().string();
  EXPECT_EQ(screens::function_apps_dir(base + "/flat"), base + "/function_apps");
  // A trailing slash must not count as one more path level, or the result would land inside
  // "flat".
  EXPECT_EQ(screens::function_apps_dir(base + "/flat/"), base + "/function_apps");
  EXPECT_EQ(screens::function_apps_dir(base + "/nested"), base + "/nested/function_apps");
  EXPECT_EQ(screens::function_apps_dir(base + "/dashed"), base + "/dashed/function_apps");
  // The root is its own parent, and adding "/function_apps" to the text "/" gives two slashes. The
  // test pins this down as the accepted result.
  EXPECT_EQ(screens::function_apps_dir("/"), "//function_apps");
}

// "12345678-aaaa" and "12345678-bbbb" agree because they differ after the eighth character, while
// "12345678" and "12345679" differ at the eighth and count as a mismatch. A shorter value that the
// other begins with, such as "1234", is no mismatch, and neither is an empty or absent one.
TEST(MainScreenValues, TenantMismatchComparesEightCharacters) {
  struct Case {
    std::optional<std::string> active;
    std::optional<std::string> configured;
    bool mismatch;
  } cases[] = {
      {"12345678-aaaa", "12345678-bbbb", false},
      {"12345678-aaaa", "1234", false},
      {"1234", "12345678-aaaa", false},
      {"12345678", "12345679", true},
      {"abcdefgh", "", false},
      {"abcdefgh", std::nullopt, false},
      {std::nullopt, "abcdefgh", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screens::tenant_mismatch(c.active, c.configured), c.mismatch)
        << c.active.value_or("-") << " / " << c.configured.value_or("-");
  }
}

TEST_F(MainScreenTest, OpensWithOnlyTheWorkflowsViewAndTheProjectInTheToolbar) {
  mount();
  EXPECT_EQ(host_.title(), "VEK Workbench 0.5.24 — " + project_.path().filename().string());
  // A node converts to false when nothing matched, which is how these tests check that something
  // is present or absent.
  EXPECT_TRUE(host_.find("#toolbar"));
  EXPECT_EQ(host_.find("#toolbar-dir").text(), dir());
  EXPECT_EQ(host_.find("#toolbar-dir").attr("title"), dir());
  EXPECT_TRUE(host_.find("#main #workflows"));
  EXPECT_TRUE(host_.find("#log-panel"));
  EXPECT_TRUE(host_.find("#log-resize-handle"));
  EXPECT_TRUE(host_.find("#az-panel-slot"));
  EXPECT_TRUE(host_.find("#db-panel-slot"));
  ASSERT_EQ(host_.find_all(".view-btn").size(), 6u);
  // Checked before the next line because find() yields a single node: with two active buttons the
  // text check could pass on the first.
  ASSERT_EQ(host_.find_all(".view-btn.active").size(), 1u);
  EXPECT_EQ(host_.find(".view-btn.active").text(), "📋");
  EXPECT_EQ(host_.find(".view-switch-graph .view-btn").attr("title"),
            "Graph — workflow chain graph, interactive D3.js visualization");
  // The start-up scan answered; the list is the host's, and it has not listed yet.
  EXPECT_FALSE(host_.find(".wf-loading"));
  EXPECT_TRUE(host_.find_all(".workflow-item").empty());
  EXPECT_NE(host_.find("#workflows").text().find("No workflows found."), std::string::npos);
  host_lists();
  EXPECT_EQ(host_.find_all(".workflow-item").size(), 2u);
  EXPECT_EQ(ctx_->runs.selected_workflow.peek(), "orders");  // auto-selected

  host_.find(".btn-back").click();
  EXPECT_EQ(backs_, 1);
}

// A click on a row moves the selection and the detail pane to it; the list
// itself, with its copies and sort of every workflow, renders nothing again,
// neither for the click nor for the loads the selection starts.
TEST_F(MainScreenTest, ASelectionReRendersItsRowsAndNotTheList) {
  mount();
  host_lists();
  ASSERT_EQ(ctx_->runs.selected_workflow.peek(), "orders");
  // Taken after the list is drawn and its first loads are done, so that any later difference comes
  // from the click and the loads it starts.
  const uint64_t lists = host_.renders_of(components::WorkflowList);
  host_.find(".workflow-item", "queue-reader").click();
  host_.settle();
  host_.wait_blocking();
  EXPECT_TRUE(host_.find(".workflow-item", "queue-reader").has_class("selected"));
  EXPECT_FALSE(host_.find(".workflow-item", "orders").has_class("selected"));
  EXPECT_EQ(host_.find("#detail-header h2").text(), "queue-reader");
  EXPECT_EQ(host_.renders_of(components::WorkflowList), lists);
  // An error raised while rendering would leave old content in place, so the host's error list is
  // checked along with the page.
  EXPECT_TRUE(host_.errors().empty());
}

// Compares node ids before and after switching: the same id means that the same element is still
// mounted, while an equal-looking copy would have a new one. The typed filter text is the
// user-visible side of the same rule.
TEST_F(MainScreenTest, AViewOpenedOnceStaysMountedAndKeepsItsPlaceBeforeWorkflows) {
  mount();
  auto filter = host_.find("#wf-filter");
  filter.type("ord");
  const auto filter_id = filter.id();
  view_button("Tests").click();
  host_.wait_blocking();
  // The Tests view uses the id settings-panel too, so its heading is what tells it from the
  // Settings view.
  EXPECT_EQ(host_.find_all("#settings-panel h2", "🧪 Tests").size(), 1u);
  EXPECT_EQ(host_.find(".view-btn.active").text(), "🧪");
  view_button("Workflows").click();
  view_button("Tests").click();
  // The second click lands on the button that is already active and must not mount another panel,
  // which the count of one below checks.
  view_button("Tests").click();
  ASSERT_EQ(host_.find_all("#settings-panel").size(), 1u);
  const auto tests_id = host_.find("#settings-panel").id();
  // Each view has a wrapper that is hidden with display:none and shown with display:contents.
  // Switching changes that style and leaves the view's own nodes alone.
  EXPECT_EQ(host_.find("#settings-panel").parent().attr("style"), "display:contents");
  EXPECT_EQ(host_.find("#workflows").parent().attr("style"), "display:none");
  const std::string html = host_.find("#main").html();
  // Workflows was mounted first, yet it comes last in the page: a view opened later is inserted
  // before it. An insertion in front must not disturb the nodes that follow, hence the id checks
  // below.
  EXPECT_LT(html.find("id=\"settings-panel\""), html.find("id=\"workflows\""));
  view_button("Workflows").click();
  EXPECT_EQ(host_.find("#wf-filter").id(), filter_id);
  EXPECT_EQ(host_.find("#wf-filter").value(), "ord");
  EXPECT_EQ(host_.find("#settings-panel").id(), tests_id);
  EXPECT_EQ(host_.find("#settings-panel").parent().attr("style"), "display:none");
}

// A view has no nodes until its first visit. From then on it keeps them, so the panel's id has to
// be the same after Graph and Workflows have been shown.
TEST_F(MainScreenTest, SettingsAndGraphMountOnFirstVisitAndStayWhileHidden) {
  mount();
  EXPECT_FALSE(host_.find("#settings-panel"));
  EXPECT_FALSE(host_.find("#graph-panel"));
  view_button("Settings").click();
  host_.wait_blocking();
  ASSERT_TRUE(host_.find("#settings-panel"));
  const auto settings_id = host_.find("#settings-panel").id();
  EXPECT_EQ(host_.find("#settings-panel").parent().attr("style"), "display:contents");
  view_button("Graph").click();
  host_.wait_blocking();
  ASSERT_TRUE(host_.find("#graph-panel"));
  EXPECT_EQ(host_.find("#graph-panel").parent().attr("style"), "display:contents");
  EXPECT_EQ(host_.find("#settings-panel").parent().attr("style"), "display:none");
  EXPECT_EQ(host_.find("#settings-panel").id(), settings_id);
  // The main area keeps the mount order: Settings, then Graph, then Workflows.
  const std::string html = host_.find("#main").html();
  EXPECT_LT(html.find("settings-panel"), html.find("graph-panel"));
  EXPECT_LT(html.find("graph-panel"), html.find("id=\"workflows\""));
  view_button("Workflows").click();
  EXPECT_EQ(host_.find("#graph-panel").parent().attr("style"), "display:none");
  EXPECT_EQ(host_.find("#settings-panel").id(), settings_id);
}

// Looks for the exact text at the given level anywhere in the log. The right text at another level
// does not count, so these checks cover the severity as well.
bool has_line(const session::ProjectSession& ctx, const std::string& msg, services::LogLevel level) {
  for (const auto& line : ctx.local.log.peek()) {
    if (line.msg == msg && line.level == level) return true;
  }
  return false;
}

TEST_F(MainScreenTest, FuncStartBlockCallsTheHostHandlers) {
  using services::process::ServiceState;
  mount();
  auto func = host_.find(".service-block", "func start");
  ASSERT_TRUE(func);
  // The refusal is handled within the click itself, so the log and the state are checked right
  // after it with no wait.
  func.click();  // Azurite is stopped: the start refuses
  EXPECT_TRUE(has_line(*ctx_, "⚠ Start Azurite first — func start needs blob/queue/table storage.",
                       services::LogLevel::Warn));
  EXPECT_EQ(ctx_->local.func_state.peek(), ServiceState::Stopped);

  ctx_->local.func_state.set(ServiceState::Running);  // a host that is no longer held
  host_.settle();
  host_.find(".service-block", "func start").click();
  // Stopping is asynchronous, so the loop is run until the cell changes. An ASSERT is used because
  // the checks below mean nothing if the host never reached Stopped.
  ASSERT_TRUE(host_.loop().run_until([&] { return ctx_->local.func_state.peek() == ServiceState::Stopped; }));
  host_.wait_blocking();
  EXPECT_TRUE(has_line(*ctx_, "func start stopped.", services::LogLevel::Warn));
}

TEST_F(MainScreenTest, MockApisBlockStartsAndStopsTheMockServer) {
  using services::process::ServiceState;
  // The fixture's workflows have no actions, so "orders" is rewritten with an HTTP call to an
  // outside address, which gives the mock server something to stand in for. This happens before
  // the mount.
  project_.write("orders/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}},
    "actions": {"Call": {"type": "Http", "inputs": {"uri": "https://api.example.com/orders"}}}}})");
  mount();
  host_.find(".service-block", "Mock APIs").click();
  // The state becomes Starting during the click, before the server is up. This is what lets a
  // second click be recognised and ignored.
  EXPECT_EQ(ctx_->local.mock_state.peek(), ServiceState::Starting);
  host_.find(".service-block", "Mock APIs").click();  // a second click while starting does nothing
  ASSERT_TRUE(host_.loop().run_until([&] { return ctx_->local.mock_state.peek() == ServiceState::Running; }));
  host_.settle();
  host_.find(".service-block", "Mock APIs").click();
  // Waits for the task list to empty as well as for Stopped, so that the work of stopping is
  // finished before the log is read. The line about the restored settings file is checked below.
  ASSERT_TRUE(host_.loop().run_until(
      [&] { return ctx_->local.mock_state.peek() == ServiceState::Stopped && ctx_->tasks.empty(); }));
  size_t starts = 0;
  for (const auto& line : ctx_->local.log.peek()) {
    if (line.msg.starts_with("🎭 Starting mock server")) ++starts;
  }
  // Counting by the start of the line catches a second start even if the rest of its text differs,
  // for example in a port.
  EXPECT_EQ(starts, 1u);
  EXPECT_TRUE(has_line(*ctx_, "🎭 Mock server stopped — local.settings.json restored.", services::LogLevel::Ok));
}

// Goes through both outcomes with the same button: with no cache folder it logs an information
// line, and with one it deletes the folder and names its path.
TEST_F(MainScreenTest, BundleCacheButtonReportsWhatItRemoved) {
  mount();
  // A click is followed by a render and a wait, because the folder is looked up and deleted in the
  // background and the line is logged after that.
  auto clear = [&] {
    host_.find("#toolbar .btn-icon-only", "⟳").click();
    host_.settle();
    host_.wait_blocking();
  };
  clear();
  EXPECT_TRUE(has_line(*ctx_, "ℹ No extension-bundle cache found — nothing to clear.", services::LogLevel::Info));
  // The path is built from HOME, so it has to be the same HOME that the screen's code sees. One
  // bundle is created inside, and the final check shows that the whole ExtensionBundles folder
  // goes, not just its content.
  const fs::path cache = fs::path(std::getenv("HOME")) / ".azure-functions-core-tools/Functions/ExtensionBundles";
  fs::create_directories(cache / "Microsoft.Azure.Functions.ExtensionBundle.Workflows");
  clear();
  EXPECT_TRUE(has_line(*ctx_,
                       "🧹 Cleared extension-bundle cache (" + cache.string() +
                           "). Start func — it will re-download the bundle.",
                       services::LogLevel::Ok));
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(MainScreenTest, TheListShowsItsLoadingStateUntilTheStartUpScanAnswers) {
  // Holds the scan back until the promise is set, which makes the short loading state last long
  // enough to be seen. The shared future can be copied into the job along with the lambda.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  screens::MainJobs jobs = screens::main_jobs();
  // Only the moment of the answer changes: once released, the job runs the real scan of the
  // folder.
  jobs.scan = [released](const fs::path& d) {
    released.wait();
    return services::workflows::scan_project(d);
  };
  screens::set_main_jobs(jobs);
  // The steps of mount() are repeated here without its final wait. That wait would be for a scan
  // that is released further down, so the test would hang.
  ctx_ = std::make_unique<session::ProjectSession>(dir(), light_, chosen_, endpoints());
  g_ctx = ctx_.get();
  host_.mount(ui::component(Harness, HarnessProps{dir(), {}}));
  host_.settle();
  EXPECT_TRUE(host_.find(".wf-loading"));
  EXPECT_EQ(host_.html().find("No workflows found."), std::string::npos);
  // Must come before any wait_blocking(), because the scan's worker is blocked on this promise
  // until then.
  release.set_value();
  host_.wait_blocking();
  // The second wait is for work that the answers of the first one start.
  host_.wait_blocking();
  EXPECT_FALSE(host_.find(".wf-loading"));
  EXPECT_NE(host_.html().find("No workflows found."), std::string::npos);
}

// With the services up and no workflow listed, the list and the detail pane
// say one thing: what the host's listing since its start says.
TEST_F(MainScreenTest, AnEmptyListAndTheDetailPaneSayWhatTheHostsListingSays) {
  using services::process::ServiceState;
  using services::workflows::WorkflowListing;
  mount();
  // With both services running, neither pane has a stopped service to report, so the text depends
  // on the listing state alone.
  ctx_->local.azurite_state.set(ServiceState::Running);
  ctx_->local.func_state.set(ServiceState::Running);
  // The message is made of two elements, and text() joins them without a space, which is why
  // "found." runs straight into "The".
  const std::pair<WorkflowListing, std::string> cases[] = {
      {WorkflowListing::Waiting, "⟳ Loading workflows…"},
      {WorkflowListing::Failed,
       "No workflows found.The Functions host did not list its workflows — see the console for why, then restart it."},
      {WorkflowListing::Listed, "No workflows found.The Functions host registered none — see the console."},
  };
  for (const auto& [listing, text] : cases) {
    ctx_->runs.workflow_listing.set(listing);
    host_.settle();
    EXPECT_EQ(host_.find("#workflow-list .empty-state").text(), text);
    EXPECT_EQ(host_.find("#source-view .empty-state").text(), text);
  }
}

// A literal connection string in connections.json is a value, not the name
// of a setting: the run stays gated, the fix writes nothing for it, and its
// secret reaches neither the dialog nor the console.
TEST_F(MainScreenTest, ALiteralCloudConnectionStringKeepsTheGateAndItsSecret) {
  project_.write("connections.json", R"js({"serviceProviderConnections": {"serviceBus": {
    "parameterValues": {"connectionString": "Endpoint=sb://contoso.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=S3cret;ConnectionRetries=3"},
    "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})js");
  // A copy of the whole file, compared after each attempt, so that any rewrite shows, including
  // one that changes nothing but the formatting.
  const std::string settings = test_env::read_file(project_.path() / "local.settings.json");
  mount();
  ctx_->local.func_state.set(services::process::ServiceState::Running);  // the host that lists them
  host_lists();
  // The second attempt proves that "Set up local files" did not open the gate: the same run has to
  // be stopped at the same place again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    host_.find(".workflow-item", "queue-reader").find(".btn-run").click();
    host_.wait_blocking();
    ASSERT_TRUE(host_.find("#run-dialog-textarea")) << "attempt " << attempt;
    // An empty object is valid JSON, so the run passes the body check and is stopped by the gate.
    host_.find("#run-dialog-textarea").input("{}");
    host_.find("#run-dialog-footer .btn-run").click();
    host_.wait_blocking();
    ASSERT_TRUE(host_.find("#run-dialog.run-gate-dialog")) << "attempt " << attempt;
    // Searches the whole page and not just the dialog, so the secret may not appear in a title or
    // in another panel either.
    EXPECT_EQ(host_.html().find("S3cret"), std::string::npos);
    host_.find("#run-dialog-footer .btn-run").click();  // "Set up local files"
    host_.wait_blocking();
    EXPECT_EQ(test_env::read_file(project_.path() / "local.settings.json"), settings);
    for (const auto& line : ctx_->local.log.peek()) EXPECT_EQ(line.msg.find("S3cret"), std::string::npos) << line.msg;
  }
}

// A body that does not parse would go to the callback as JSON null while the
// run shows Succeeded: the dialog refuses it with the parser's line and
// column, sends nothing and remembers nothing. An empty body stays allowed.
TEST_F(MainScreenTest, TheRunDialogRefusesABodyThatIsNotJsonAndSendsNothing) {
  // The fake host has to know "orders" for the accepted bodies to be sent. It has a plain HTTP
  // trigger, so no gate gets in the way.
  host_api_.set_workflows(json::array({{{"name", "orders"}}}));
  mount();
  ctx_->local.func_state.set(services::process::ServiceState::Running);
  host_lists();
  struct Case {
    std::string body;
    std::optional<std::string> refusal;  // the start of the message, when refused
    std::string sent;                    // what reaches the callback otherwise
  };
  // Lines and columns count from 1. In the first body the third line has two spaces, "note" with
  // its quotes in columns 3 to 8 and a space in column 9, so the parser stops at column 10, where
  // it wants a colon. In the second the comma is in column 12 and the brace in column 13, which is
  // the place reported.
  const Case cases[] = {
      {"{\n  \"order\": 1,\n  \"note\" \"x\"\n}",
       "⚠ The body is not valid JSON — line 3, column 10: expected ':' after the member name", ""},
      {"{\"order\": 1,}", "⚠ The body is not valid JSON — line 1, column 13: trailing comma before '}'", ""},
      {"  \n ", std::nullopt, ""},  // no body, as the refusal says
      {"{\"order\": 7}", std::nullopt, "{\"order\":7}"},
  };
  for (const auto& c : cases) {
    // The fake host's counter runs on through all cases, so each case compares with its own
    // starting value.
    const std::size_t posts = host_api_.count("POST", "/invoke");
    host_.find(".workflow-item", "orders").find(".btn-run").click();
    host_.wait_blocking();
    ASSERT_TRUE(host_.find("#run-dialog-textarea")) << c.body;
    host_.find("#run-dialog-textarea").input(c.body);
    host_.find("#run-dialog-footer .btn-run").click();
    host_.wait_blocking();
    if (c.refusal) {
      ASSERT_TRUE(host_.find("#run-dialog-error")) << c.body;
      // Only the start of the message is compared, since the dialog may add more after the
      // parser's reason.
      EXPECT_EQ(host_.find("#run-dialog-error").text().substr(0, c.refusal->size()), *c.refusal);
      EXPECT_TRUE(host_.find("#run-dialog-textarea")) << "the dialog stays open";
      EXPECT_EQ(host_api_.count("POST", "/invoke"), posts);
      // Reads the payload from the saved config and not from the screen, so a refused body that
      // was stored for next time would show here.
      EXPECT_NE(config::load().get_last_payload(dir(), "orders").value_or(""), c.body);
      // Typing again clears the message.
      host_.find("#run-dialog-textarea").input(c.body + " ");
      // The space added to the text leaves the body just as invalid, so the message goes because
      // of the typing and not because the text now parses.
      EXPECT_FALSE(host_.find("#run-dialog-error"));
      // Closes the dialog so that the next case starts from a newly opened one.
      host_.find("#run-dialog-footer .btn").click();  // Cancel
      host_.settle();
      continue;
    }
    EXPECT_FALSE(host_.find("#run-dialog-textarea")) << c.body;
    // The result is not checked here; if no request arrives in time, the count on the next line
    // fails and names the body.
    host_.loop().run_until([&] { return host_api_.count("POST", "/invoke") > posts; });
    ASSERT_EQ(host_api_.count("POST", "/invoke"), posts + 1) << c.body;
    // The request list also holds those of earlier cases, so the loop keeps the last match, which
    // belongs to this case.
    std::string sent;
    for (const auto& request : host_api_.requests()) {
      if (request.method == "POST" && request.path.ends_with("/invoke")) sent = request.body;
    }
    // The body is parsed and written out again before it is sent, so {"order": 7} arrives without
    // its space. A body of blanks arrives empty and not as null.
    EXPECT_EQ(sent, c.sent);
  }
}

// The cells belong to the fixture and are handed to the session, so the test sees the button's
// effect outside the screen. The icon and the title name the mode a click would switch to.
TEST_F(MainScreenTest, ThemeButtonFlipsTheCellAndTheBodyClass) {
  mount();
  auto theme = host_.find(".btn-theme");
  EXPECT_EQ(theme.text(), "☀");
  EXPECT_EQ(theme.attr("title"), "Switch to light mode");
  theme.click();
  EXPECT_TRUE(light_.peek());
  EXPECT_TRUE(chosen_.peek());
  EXPECT_EQ(host_.find(".btn-theme").text(), "🌙");
  EXPECT_EQ(host_.find(".btn-theme").attr("title"), "Switch to dark mode");
  // The body class is set by a script sent to the page, so the test reads the source of the latest
  // script.
  EXPECT_NE(host_.scripts().back().source.find("document.body.className = 'light';"), std::string::npos);
  host_.find(".btn-theme").click();
  EXPECT_FALSE(light_.peek());
  // Going back to the first theme does not clear chosen_: it says that the user has made a choice,
  // not which one.
  EXPECT_TRUE(chosen_.peek());
  EXPECT_NE(host_.scripts().back().source.find("document.body.className = '';"), std::string::npos);
}

TEST_F(MainScreenTest, HandlesStartTheirDragsInThePageWithThePressPosition) {
  mount();
  // Dragging runs in the page, so the press sends one script that carries its starting coordinate.
  // The list handle changes a width and needs x, here 312.
  host_.find("#wf-resize-handle").mouse("mousedown", 312, 40);
  const std::string list = host_.scripts().back().source;
  EXPECT_NE(list.find("ew-resize"), std::string::npos);
  EXPECT_NE(list.find("312"), std::string::npos);
  // The log handle changes a height, so y matters here, 640. The two presses use four different
  // numbers, so a swapped axis would fail the search.
  host_.find("#log-resize-handle").mouse("mousedown", 10, 640);
  const std::string log = host_.scripts().back().source;
  EXPECT_NE(log.find("ns-resize"), std::string::npos);
  EXPECT_NE(log.find("640"), std::string::npos);
}

TEST_F(MainScreenTest, SetupBannerShowsEachFormWithItsAction) {
  mount();
  // A status is its kind, then the settings without a value, then the keys that connections.json
  // refers to and the settings file lacks. These three kinds leave both lists empty.
  struct Case {
    setup::SetupStatus status;
    std::string text;
  } cases[] = {
      {{setup::SetupStatusKind::NoSettings, {}, {}}, "⚠ local.settings.json is missing and no template was found."},
      {{setup::SetupStatusKind::TemplateAvailable, {}, {}},
       "🚀 Your environment is not initialized yet. Create local.settings.json from template?"},
      {{setup::SetupStatusKind::RemoteStorage, {}, {}},
       "⚠ AzureWebJobsStorage points to a remote Azure account — func cannot start locally."},
  };
  for (const auto& c : cases) {
    ctx_->setup.setup_status.set(c.status);
    host_.settle();
    ASSERT_TRUE(host_.find(".setup-banner")) << c.text;
    EXPECT_EQ(host_.find(".setup-banner span").text(), c.text);
    EXPECT_TRUE(host_.find(".setup-banner .setup-banner-btn"));
  }
  ctx_->setup.setup_status.set({setup::SetupStatusKind::Ready, {}, {}});
  host_.settle();
  EXPECT_FALSE(host_.find(".setup-banner"));

  // Each non-empty list gets a row of its own, so this status gives two. Of the six names the
  // first four are written out and the rest are counted: 6 - 4 = 2, hence "+2 more".
  ctx_->setup.setup_status.set({setup::SetupStatusKind::NeedsValues, {"a", "b", "c", "d", "e", "f"}, {"sb_key"}});
  host_.settle();
  auto rows = host_.find_all(".setup-banner-stack .setup-banner-row");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find("span").text(), "⚠ 6 setting(s) need a value: a, b, c, d, +2 more");
  // The button offers to link because the folder has no workspace link yet; with a link it offers
  // detection instead.
  EXPECT_EQ(rows[0].find(".setup-banner-btn").text(), "🔗 Link to Azure");
  EXPECT_EQ(rows[1].find("span").text(),
            "⚠ 1 key(s) referenced in connections.json are missing from local.settings.json: sb_key");
  rows[0].find(".setup-banner-btn").click();
  EXPECT_TRUE(ctx_->view.link_dialog_open.peek());
  host_.find(".setup-banner-btn", "Edit Manually").click();
  EXPECT_EQ(ctx_->view.active_view.peek(), "Settings");
  // A view has to be among the opened ones to be mounted, so the button adds Settings there
  // besides making it active.
  EXPECT_TRUE(ctx_->view.opened_views.peek().contains("Settings"));

  ctx_->setup.setup_status.set({setup::SetupStatusKind::NeedsValues, {}, {"sb_key"}});
  host_.settle();
  EXPECT_EQ(host_.find_all(".setup-banner-row").size(), 1u);
  host_.find(".setup-banner-btn", "Auto-stub Missing Keys").click();
  host_.wait_blocking();
  // The key comes from the status that was set by hand, so the stub works from the cell and then
  // writes the real file.
  EXPECT_NE(test_env::read_file(project_.path() / "local.settings.json").find("sb_key"), std::string::npos);
  // After writing, the project is checked again, which replaces the status set above by what the
  // files now say.
  EXPECT_NE(ctx_->setup.setup_status.peek().kind, setup::SetupStatusKind::NeedsValues);
}

// Auto-stub says what it wrote: the local defaults, and the keys it could only
// write empty, which the banner then counts as needing a value.
TEST_F(MainScreenTest, AutoStubSaysWhatItWrote) {
  // Refers to two settings, and the settings file below has neither. The Service Bus one has a
  // local default and the function key has none, so one click gives one key of each kind.
  project_.write("connections.json", R"js({"serviceProviderConnections": {"serviceBus": {
    "parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
    "serviceProvider": {"id": "/serviceProviders/serviceBus"}}},
    "functionConnections": {"orders": {"authentication": {"value": "@appsetting('orders_fn_key')"}}}})js");
  project_.write("local.settings.json", R"js({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})js");
  mount();
  // No status is set by hand here: the banner has to come from the screen's own check of the
  // files, which answers some time after the mount.
  ASSERT_TRUE(host_.loop().run_until([&] { return host_.find(".setup-banner-row").exists(); }));
  host_.find(".setup-banner-btn", "Auto-stub Missing Keys").click();
  const std::vector<std::string> expected = {
      "🔧 Wrote local defaults into local.settings.json for 1 key(s): serviceBus_connectionString",
      "⚠ No local default for 1 key(s), written empty: orders_fn_key — they still need a value (Configure Manually)"};
  // Picks the expected lines out of the log in the order they were written. Comparing the result
  // with the whole list then checks the order and catches a duplicate, while other log lines are
  // ignored.
  auto said = [&] {
    std::vector<std::string> out;
    for (const auto& line : ctx_->local.log.peek()) {
      if (std::find(expected.begin(), expected.end(), line.msg) != expected.end()) out.push_back(line.msg);
    }
    return out;
  };
  ASSERT_TRUE(host_.loop().run_until([&] { return said().size() >= 2; })) << testing::PrintToString(said());
  host_.settle();
  EXPECT_EQ(said(), expected);
  // The key was written with an empty value, so it has moved from the missing keys to the settings
  // that need a value.
  EXPECT_EQ(host_.find(".setup-banner-row span").text(), "⚠ 1 setting(s) need a value: orders_fn_key");
}

// A Service Bus setting holding a SQL-shaped placeholder is no value for its
// connection: the project is not ready, and the banner names the setting.
TEST_F(MainScreenTest, ASettingOfTheWrongShapeForItsConnectionNeedsAValue) {
  project_.write("local.settings.json", R"js({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "serviceBus_connectionString": "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;"}})js");
  mount();
  // The key is present and its value is not empty, so a row can only appear if the value is judged
  // against the kind of connection that uses it.
  ASSERT_TRUE(host_.loop().run_until([&] { return host_.find(".setup-banner-row").exists(); }));
  EXPECT_EQ(host_.find(".setup-banner-row span").text(), "⚠ 1 setting(s) need a value: serviceBus_connectionString");
}

TEST_F(MainScreenTest, ToolBannerListsUnavailableToolsAndCopiesTheLogPath) {
  mount();
  web::FakeClipboard clipboard;
  // Docker has a version but is not usable, so it is reported as "not running"; func has no
  // version and is reported as "not found". az is usable and has to stay out of the list.
  services::system_check::ToolStatus docker{"docker", false, "Docker version 24", "start the daemon", "daemon down\n"};
  services::system_check::ToolStatus func{"func", false, std::nullopt, "npm i -g azure-functions-core-tools", "x\n"};
  services::system_check::ToolStatus az{"az", true, "2.60", "", ""};
  ctx_->setup.tool_statuses.set({docker, az, func});
  host_.settle();
  auto items = host_.find_all("#tool-banner-items .tool-banner-item");
  // Two unavailable tools and one last item that gives the path of the log file.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_NE(items[0].text().find("docker not running — start the daemon"), std::string::npos);
  EXPECT_NE(items[1].text().find("func not found — npm i -g"), std::string::npos);
  auto path = items[2].find("code");
  EXPECT_EQ(path.text(), screens::tool_check_log_path());
  path.click();
  ASSERT_EQ(clipboard.texts().size(), 1u);
  EXPECT_EQ(clipboard.texts()[0], path.text());
  host_.find("#tool-banner .btn-icon").click();
  EXPECT_FALSE(host_.find("#tool-banner"));
}

TEST_F(MainScreenTest, ResetAsksForAConfirmationThatCanBeWithdrawn) {
  mount();
  auto resets = host_.find_all(".btn-warn", "⟳ Reset");
  // There are two reset buttons, one of them the emulator's. Arming one replaces it by its
  // confirm, so the count drops to one, and withdrawing brings it back to two.
  ASSERT_EQ(resets.size(), 2u);
  resets[0].click();
  ASSERT_TRUE(host_.find(".reset-confirm .btn", "⚠ Confirm"));
  EXPECT_EQ(host_.find_all(".btn-warn", "⟳ Reset").size(), 1u);
  host_.find(".reset-confirm .btn", "✕").click();
  EXPECT_FALSE(host_.find(".reset-confirm"));
  EXPECT_EQ(host_.find_all(".btn-warn", "⟳ Reset").size(), 2u);
}

// A row's ▶ stops its click (the row would take it as a selection), but its
// press still reaches the screen: the armed confirm disarms, and a press on
// the confirm itself does not.
TEST_F(MainScreenTest, APressOnAControlThatStopsItsClickDisarmsTheConfirm) {
  mount();
  host_lists();
  host_.find_all(".btn-warn", "⟳ Reset")[0].click();
  ASSERT_TRUE(host_.find(".reset-confirm"));
  // Sends the press alone, without the click that would carry out the reset, so that the rule
  // about presses is tested by itself.
  host_.find(".reset-confirm .btn", "⚠ Confirm").fire("mousedown");
  EXPECT_TRUE(host_.find(".reset-confirm")) << "its own press";
  // This is also just a press, so no run dialog opens and the disarming cannot come from a click.
  host_.find(".workflow-item", "orders").find(".btn-run").fire("mousedown");
  EXPECT_FALSE(host_.find(".reset-confirm"));
}

// An armed confirm does not wait for minutes: it disarms by itself after a
// few seconds, and on any other click, which still does its own work.
TEST_F(MainScreenTest, AnArmedResetDisarmsAfterAFewSecondsOrOnAnyOtherClick) {
  mount();
  // The index counts the resets that are not armed at that moment, so the same number can mean
  // another button later. A failed ASSERT leaves this lambda and not the test, so the checks after
  // the call still run.
  auto arm = [&](size_t which) {
    auto resets = host_.find_all(".btn-warn", "⟳ Reset");
    ASSERT_GT(resets.size(), which);
    resets[which].click();
    ASSERT_TRUE(host_.find(".reset-confirm .btn", "⚠ Confirm"));
  };
  arm(0);
  // Four seconds leave the confirm armed and two more take it away, which puts the limit between 4
  // and 6 seconds without fixing its exact value.
  host_.advance(std::chrono::seconds(4));
  EXPECT_TRUE(host_.find(".reset-confirm")) << "still armed within the window";
  host_.advance(std::chrono::seconds(2));
  EXPECT_FALSE(host_.find(".reset-confirm"));
  EXPECT_EQ(host_.find_all(".btn-warn", "⟳ Reset").size(), 2u);

  arm(0);
  // Auto-trigger starts switched on, so one click has to leave it off. If disarming swallowed the
  // click, the next check but one would fail.
  host_.find(".auto-watch-btn").click();
  EXPECT_FALSE(host_.find(".reset-confirm")) << "another click disarms";
  EXPECT_TRUE(host_.find(".auto-watch-btn.off")) << "and does what it does";

  arm(0);
  arm(0);  // the emulator's reset, the only one left unarmed: now only it is armed
  // Arming the second reset takes the confirm from the first, so there is one of each. Its title
  // names the emulator, which shows that the newer one stayed armed.
  EXPECT_EQ(host_.find_all(".reset-confirm").size(), 1u);
  EXPECT_NE(host_.find(".reset-confirm .btn", "⚠ Confirm").attr("title").value_or("").find("Stop emulator"),
            std::string::npos);
  EXPECT_EQ(host_.find_all(".btn-warn", "⟳ Reset").size(), 1u);
  // The newer confirm has its own full time limit, and six seconds are past it.
  host_.advance(std::chrono::seconds(6));
  EXPECT_FALSE(host_.find(".reset-confirm"));
}

TEST_F(MainScreenTest, ToolbarBlocksAutoTriggerAndRecordingIndicator) {
  mount();
  const auto labels = host_.find_all(".service-block .service-label");
  std::vector<std::string> names;
  for (const auto& l : labels) names.push_back(l.text());
  // The order matters beyond this check: the indexes below take 1 as the emulator, 2 as SQL Dev
  // and 3 as Cosmos.
  EXPECT_EQ(names, (std::vector<std::string>{"Azurite", "SB Emulator", "SQL Dev", "Cosmos", "Mock APIs", "func start"}));
  EXPECT_EQ(host_.find(".service-block").attr("title"),
            "Click to start Azurite — azurite --location " + ctx_->endpoints.azurite_dir.string());
  // The container blocks show the command that is run: ports on 127.0.0.1 only.
  const auto blocks = host_.find_all(".service-block");
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_NE(blocks[2].attr("title").value_or("").find(" -p 127.0.0.1:1433:1433 "), std::string::npos);
  EXPECT_NE(blocks[3].attr("title").value_or("").find(" -p 127.0.0.1:8081:8081 -p 127.0.0.1:1234:1234 "),
            std::string::npos);
  // The emulator's block shows the compose run its start makes.
  EXPECT_EQ(blocks[1].attr("title"), "Click to start SB Emulator — docker compose -f " +
                                         (ctx_->endpoints.sb_emulator_dir / "docker-compose.yml").string() +
                                         " up (publishes 127.0.0.1:5672:5672)");
  // In docker's syntax a port pair without an address in front is published on all interfaces. The
  // positive checks above would not notice such a pair next to a correct one, so each title is
  // searched for it.
  for (const auto& b : blocks) {
    for (const char* open : {"-p 1433:", "-p 8081:", "-p 1234:", "-p 5672:"}) {
      EXPECT_EQ(b.attr("title").value_or("").find(open), std::string::npos) << "published on every interface";
    }
  }
  auto toggle = host_.find(".auto-watch-btn");
  EXPECT_TRUE(toggle.has_class("on"));
  toggle.click();
  EXPECT_EQ(host_.find(".auto-watch-btn.off").text(), "⚡ Off");
  EXPECT_EQ(host_.find(".auto-watch-btn").attr("title"), "Auto-trigger OFF. Click to resume.");

  EXPECT_FALSE(host_.find(".rec-indicator"));
  // Starts the recording directly in its cell, since the indicator depends on that cell and not on
  // how the recording began.
  ctx_->runs.recorder.update([&](services::recorder::RecorderState& r) { r.start("checkout", dir()); });
  host_.settle();
  EXPECT_EQ(host_.find(".rec-indicator .rec-count").text(), "0 step(s)");
  host_.find(".rec-indicator .btn-danger").click();
  EXPECT_FALSE(host_.find(".rec-indicator"));
  EXPECT_EQ(ctx_->view.active_view.peek(), "Tests");
  // Stopping ends the recording without clearing it: the name is still there for the Tests view,
  // which opens at the same time.
  EXPECT_EQ(ctx_->runs.recorder.peek().name, "checkout");
  EXPECT_EQ(host_.find(".view-btn.active").text(), "🧪");
}

TEST_F(MainScreenTest, SignInWidgetFollowsTheLoginCellAndGatesTheAzurePanel) {
  mount();
  EXPECT_EQ(host_.find(".az-block-out .az-account").text(), "Not signed in");
  EXPECT_TRUE(host_.find(".btn-panel", "☁ Azure").disabled());
  // The login cell has three states: empty while the check is running, an account name when signed
  // in, and an error when not. The widget has one form for each, and the Azure button is enabled
  // for the account alone.
  ctx_->azure.az_login.set(std::nullopt);
  host_.settle();
  EXPECT_EQ(host_.find(".az-block-checking .az-account").text(), "Checking…");
  EXPECT_EQ(host_.find(".btn-panel", "☁ Azure").attr("title"), "Checking your Azure sign-in…");
  ctx_->azure.az_login.set(session::AzLogin(std::string("dev@contoso.com")));
  ctx_->azure.az_tenant.set("99999999-0000");
  host_.settle();
  EXPECT_EQ(host_.find(".az-block-ok .az-account").text(), "dev@contoso.com");
  EXPECT_FALSE(host_.find(".az-tenant-mismatch"));  // no link: never a mark
  auto azure = host_.find(".btn-panel", "☁ Azure");
  EXPECT_FALSE(azure.disabled());
  azure.click();
  EXPECT_TRUE(ctx_->view.azure_open.peek());
  EXPECT_TRUE(host_.find("#az-panel-slot.open"));
  // The two side panels exclude each other: opening Connectors has to close the Azure panel that
  // was opened just before.
  host_.find(".btn-panel", "🔌 Connectors").click();
  host_.wait_blocking();
  EXPECT_FALSE(ctx_->view.azure_open.peek());
  EXPECT_TRUE(host_.find("#db-panel-slot.open"));
  // An error while the panel is open closes it.
  host_.find(".btn-panel", "☁ Azure").click();
  // The error replaces the account while the panel is open. Its button is disabled without an
  // account, so an open panel would otherwise stay with no button to close it.
  ctx_->azure.az_login.set(session::AzLogin(services::azure_cli::AzError::not_logged_in()));
  host_.settle();
  EXPECT_FALSE(ctx_->view.azure_open.peek());
}

TEST_F(MainScreenTest, StartupNotesGoToTheFirstScreenOnly) {
  // Recorded before the mount because the screen takes the notes as it starts.
  services::azurite_health::record_startup_note("Azurite data trimmed");
  mount();
  ASSERT_FALSE(ctx_->local.log.peek().empty());
  EXPECT_EQ(ctx_->local.log.peek().front().msg, "Azurite data trimmed");
  EXPECT_EQ(ctx_->local.log.peek().front().level, services::LogLevel::Warn);
  // The unmount comes first since mount() replaces the session. The new session has an empty log,
  // so the note could only be there if it had been handed out twice.
  host_.unmount();
  mount();
  for (const auto& line : ctx_->local.log.peek()) EXPECT_NE(line.msg, "Azurite data trimmed");
}

TEST_F(MainScreenTest, LinkBootstrapKeepsLinksOtherWindowsSaved) {
  // The settings name a subscription and a group and the config has no link for this folder, which
  // is the case where the screen makes the link itself.
  project_.write("local.settings.json",
                 R"({"Values": {"WORKFLOWS_SUBSCRIPTION_ID": "sub-9", "WORKFLOWS_RESOURCE_GROUP_NAME": "rg-9"}})");
  // Made by hand and not by mount(), because the save below has to fall between the making of the
  // session and the start of the screen.
  ctx_ = std::make_unique<session::ProjectSession>(dir(), light_, chosen_, endpoints());
  // Another window links a folder after this screen loaded its copy.
  config::update([](config::AppConfig& c) { c.workspace_links["/elsewhere"] = link_to("sub-1", "rg-1"); });
  g_ctx = ctx_.get();
  host_.mount(ui::component(Harness, HarnessProps{dir(), {}}));
  host_.wait_blocking();
  host_.wait_blocking();
  // Reads the saved file again. Had the screen written back its own older copy, the link for
  // /elsewhere would be gone, so the new link has to be merged into what is saved now.
  const auto saved = config::load();
  ASSERT_TRUE(saved.workspace_links.contains(dir()));
  EXPECT_EQ(saved.workspace_links.at(dir()).subscription_id, "sub-9");
  EXPECT_TRUE(saved.workspace_links.contains("/elsewhere"));
  EXPECT_TRUE(ctx_->azure.config.peek().workspace_links.contains(dir()));
}

TEST_F(MainScreenTest, TheLinkFollowsEverySaveOfThisProcessIntoTheBanner) {
  mount();
  ctx_->setup.setup_status.set({setup::SetupStatusKind::NeedsValues, {"WORKFLOWS_SUBSCRIPTION_ID"}, {}});
  host_.settle();
  EXPECT_EQ(host_.find(".setup-banner-row .setup-banner-btn").text(), "🔗 Link to Azure");
  // Saves a link under the folder's text with a slash at the end. It has to show up in the config
  // copy, which proves that the save was noticed, and still not count as this folder's link.
  config::update([&](config::AppConfig& c) { c.workspace_links[dir() + "/"] = link_to("sub-1", "rg-1"); });
  host_.settle();
  EXPECT_FALSE(ctx_->azure.link.peek()) << "only the folder's exact text is its link";
  EXPECT_TRUE(ctx_->azure.config.peek().workspace_links.contains(dir() + "/"));
  config::update([&](config::AppConfig& c) { c.workspace_links[dir()] = link_to("sub-1", "rg-1"); });
  host_.settle();
  ASSERT_TRUE(ctx_->azure.link.peek());
  EXPECT_EQ(ctx_->azure.link.peek()->resource_group, "rg-1");
  EXPECT_EQ(host_.find(".setup-banner-row .setup-banner-btn").text(), "Auto-Detect from Azure");
  // A save on another thread is seen on the UI thread as well.
  std::async(std::launch::async, [&] {
    // A different group from before, so the final check cannot pass on the old link. The get()
    // that follows waits for the save to end before the UI side is given its turn.
    config::update([&](config::AppConfig& c) { c.workspace_links[dir()] = link_to("sub-1", "rg-22"); });
  }).get();
  host_.settle();
  EXPECT_EQ(ctx_->azure.link.peek()->resource_group, "rg-22");
}

TEST_F(MainScreenTest, ALinkMadeInTheDialogReachesTheBannerTheTenantMarkAndTheAzurePanel) {
  // The site listing returns a single app, so the dialog can link without asking. The entry
  // without arguments at the end matches whatever the others do not and exits with 2, so an
  // unplanned command fails instead of passing for an empty answer.
  az_test::FakeAz az(json::array({
      {{"args", {"resource", "list", "--resource-type", "Microsoft.Web/sites", "**"}},
       {"stdout", R"([{"name": "orders-app", "rg": "rg-orders", "id": "/subscriptions/sub-1/resourceGroups/rg-orders/x"}])"}},
      {{"args", {"account", "show", "**"}}, {"stdout", "11111111-2222-3333-4444-555555555555\n"}},
      {{"args", {"rest", "--method", "GET", "--url", "re:.*/sites/orders-app/workflows\\?api-version=.*"}},
       {"stdout", R"({"value": []})"}},
      {{"stdout", ""}, {"stderr", "ERROR: unexpected call"}, {"exit", 2}},
  }));
  // The signed-in tenant starts with 99999999 and the fake's account answer with 11111111. They
  // differ within the first eight characters, so the mark is due once the link exists.
  signed_in("99999999-0000");
  mount();
  ctx_->setup.setup_status.set({setup::SetupStatusKind::NeedsValues, {"WORKFLOWS_SUBSCRIPTION_ID"}, {}});
  host_.settle();
  EXPECT_FALSE(host_.find(".az-tenant-mismatch"));
  host_.find(".setup-banner-btn", "🔗 Link to Azure").click();
  // Linking takes several commands one after another, so the wait is repeated until the dialog
  // closes. The limit of 20 turns a dialog that stays open into a failure and not a hang.
  for (int i = 0; i < 20 && ctx_->view.link_dialog_open.peek(); ++i) host_.wait_blocking();
  ASSERT_FALSE(ctx_->view.link_dialog_open.peek()) << "one site links at once and closes the dialog";
  host_.wait_blocking();
  ASSERT_TRUE(ctx_->azure.link.peek());
  EXPECT_EQ(ctx_->azure.link.peek()->logic_app_name, "orders-app");
  EXPECT_TRUE(host_.find(".az-tenant-mismatch")) << "the link's tenant is not the signed-in one";
  // Set again because a finished link makes the screen check the project anew, which overwrites
  // the status from above. The banner row is needed to read the button's new text.
  ctx_->setup.setup_status.set({setup::SetupStatusKind::NeedsValues, {"WORKFLOWS_SUBSCRIPTION_ID"}, {}});
  host_.settle();
  EXPECT_EQ(host_.find(".setup-banner-row .setup-banner-btn").text(), "Auto-Detect from Azure");

  host_.find(".btn-panel", "☁ Azure").click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find("#az-panel .settings-link-badge").text(), "🔗 orders-app");
  EXPECT_EQ(host_.find("#az-panel .az-panel-body").text(), "No workflows found.");
  size_t listings = 0;
  for (const auto& argv : az.calls()) {
    // The arguments are rest, --method, GET, --url and the address, so the address is at index 4.
    // The size is tested first because other commands are shorter.
    if (argv.size() > 4 && argv[0] == "rest" && argv[4].find("/sites/orders-app/workflows") != std::string::npos) {
      ++listings;
    }
  }
  // Opening the panel must ask for the workflows once, even though both the opening and the link
  // could each start a load.
  EXPECT_EQ(listings, 1u);
}

TEST_F(MainScreenTest, TheBootstrapLinkReachesTheAzurePanelAlreadyOpen) {
  // Answers for boot-app alone. A request made for another site, or before the link is known,
  // would get the error entry and not the empty list expected below.
  az_test::FakeAz az(json::array({
      {{"args", {"rest", "--method", "GET", "--url", "re:.*/sites/boot-app/workflows\\?api-version=.*"}},
       {"stdout", R"({"value": []})"}},
      {{"stdout", ""}, {"stderr", "ERROR: unexpected call"}, {"exit", 2}},
  }));
  // Includes the site name, unlike the bootstrap test above, because the panel needs an app whose
  // workflows it can list.
  project_.write("local.settings.json", R"({"Values": {"WORKFLOWS_SUBSCRIPTION_ID": "sub-9",
      "WORKFLOWS_RESOURCE_GROUP_NAME": "rg-9", "WEBSITE_SITE_NAME": "boot-app"}})");
  ctx_ = std::make_unique<session::ProjectSession>(dir(), light_, chosen_, endpoints());
  // Without this the screen's own check would answer "not logged in", and that error closes an
  // open Azure panel.
  signed_in("99999999-0000");
  // Opened before the mount, so the panel is on screen before the link exists and has to pick it
  // up by itself.
  ctx_->view.azure_open.set(true);
  ctx_->azure.az_login.set(session::AzLogin(std::string("dev@contoso.com")));
  g_ctx = ctx_.get();
  host_.mount(ui::component(Harness, HarnessProps{dir(), {}}));
  // The link appears after a chain of background steps, so the wait repeats until it is there, at
  // most 20 times.
  for (int i = 0; i < 20 && !ctx_->azure.link.peek(); ++i) host_.wait_blocking();
  ASSERT_TRUE(ctx_->azure.link.peek());
  host_.wait_blocking();
  EXPECT_EQ(host_.find("#az-panel .settings-link-badge").text(), "🔗 boot-app");
  EXPECT_EQ(host_.find("#az-panel .az-panel-body").text(), "No workflows found.");
}

TEST_F(MainScreenTest, AfterALinkTheMessageIsLoggedAndTheBannerRefreshed) {
  mount();
  // A status that does not fit the folder, which has a settings file. It can only go away if the
  // project is really checked again.
  ctx_->setup.setup_status.set({setup::SetupStatusKind::NoSettings, {}, {}});
  screens::on_project_linked(*ctx_, dir(), "🔗 Linked to orders-app");
  host_.wait_blocking();
  EXPECT_EQ(ctx_->local.log.peek().back().msg, "🔗 Linked to orders-app");
  EXPECT_EQ(ctx_->local.log.peek().back().level, services::LogLevel::Ok);
  EXPECT_NE(ctx_->setup.setup_status.peek().kind, setup::SetupStatusKind::NoSettings);
}

TEST_F(MainScreenTest, NoSelectionMeansNoRunRequests) {
  mount();
  // Clears the selection and the list together, because two polls ask for runs: one for the
  // selected workflow and one for the marks of all listed ones.
  ctx_->runs.selected_workflow.set(std::nullopt);
  ctx_->runs.workflows.set({});
  host_.settle();
  const auto before = host_api_.count("GET", "/runs");
  // Five rounds of two seconds leave time for several passes of either poll, so a single stray
  // request would show in the count.
  for (int i = 0; i < 5; ++i) {
    host_.advance(2s);
    host_.wait_blocking();
  }
  EXPECT_EQ(host_api_.count("GET", "/runs"), before);
}

TEST_F(MainScreenTest, RunningMarksFollowTheNewestShownRunsWholeStatus) {
  mount();
  host_lists();
  host_api_.set_workflows(json::array({{{"name", "orders"}}, {{"name", "queue-reader"}}}));
  // Case is ignored, so "RUNNING" marks the workflow. The status below has a space at its end and
  // does not, since the status is compared as a whole and not by how it starts.
  host_api_.set_runs("orders", json::array({run_json("r1", "RUNNING")}));
  host_api_.set_runs("queue-reader", json::array({run_json("r2", "Running ")}));
  // With nothing selected, the marks have to come from the poll over all listed workflows.
  ctx_->runs.selected_workflow.set(std::nullopt);
  host_.settle();
  EXPECT_TRUE(host_.loop().run_until([&] { return ctx_->runs.running_workflows.peek().contains("orders"); }, 4s));
  EXPECT_FALSE(ctx_->runs.running_workflows.peek().contains("queue-reader"));
  // The two workflows change roles, so the same poll has to take one mark away and set the other.
  host_api_.set_runs("orders", json::array({run_json("r1", "Succeeded")}));
  host_api_.set_runs("queue-reader", json::array({run_json("r2", "Running")}));
  EXPECT_TRUE(host_.loop().run_until([&] { return !ctx_->runs.running_workflows.peek().contains("orders"); }, 7s));
  EXPECT_TRUE(host_.loop().run_until([&] { return ctx_->runs.running_workflows.peek().contains("queue-reader"); }, 7s));
  EXPECT_TRUE(ctx_->runs.running_workflows.peek().contains("queue-reader"));
}

TEST_F(MainScreenTest, ASlowRunListingNeverLands) {
  mount();
  host_lists();
  host_api_.set_runs("orders", json::array({run_json("r1", "Succeeded")}));
  ctx_->runs.workflows.set({});  // keep the marks poll quiet
  // Emptied so that a late answer would be visible: it would bring r1 back into the list.
  ctx_->runs.runs.set({});
  host_.settle();
  host_api_.stall("/workflows/orders/runs");
  // Two seconds let the poll send its request, which is held by the fake host. Six more go by
  // before the release, so the answer comes long after it was asked for and must not be shown.
  host_.advance(2s);
  host_.advance(6s);
  host_api_.release();
  host_.wait_blocking();
  EXPECT_TRUE(ctx_->runs.runs.peek().empty());
}

TEST_F(MainScreenTest, AnAnswerAfterTheSelectionMovedIsDropped) {
  mount();
  host_lists();
  host_api_.set_runs("orders", json::array({run_json("r1", "Succeeded")}));
  ctx_->runs.workflows.set({});
  ctx_->runs.runs.set({});
  host_.settle();
  host_api_.stall("/workflows/orders/runs");
  host_.advance(2s);
  // The selection moves while the request for "orders" is still open. The answer is then a good
  // one for the wrong workflow, and showing it would put r1 under queue-reader.
  ctx_->runs.selected_workflow.set("queue-reader");
  host_api_.release();
  host_.wait_blocking();
  EXPECT_TRUE(ctx_->runs.runs.peek().empty());
}

// The names of the action rows drawn under the block of RUN.
std::vector<std::string> action_names_under(ui::TestHost& host, const std::string& run) {
  std::vector<std::string> names;
  for (auto& block : host.find_all(".run-block")) {
    // Blocks whose header does not show the run are skipped. The result is empty both when the run
    // is not listed and when its block shows no action rows.
    if (!block.find(".run-header", run)) continue;
    for (auto& name : block.find_all(".action-name")) names.push_back(name.text());
  }
  return names;
}

TEST_F(MainScreenTest, AChosenOlderRunKeepsItsActionsWhileThePollRefreshesIt) {
  mount();
  host_lists();
  const json failure = {{"code", "ActionFailed"}, {"message", "older run broke"}};
  host_api_.set_workflows(json::array({{{"name", "orders"}}, {{"name", "queue-reader"}}}));
  // Both runs failed and have different actions and messages, so each check below can tell whose
  // data is on screen.
  host_api_.set_runs("orders", json::array({run_json("r-new", "Failed"), run_json("r-old", "Failed")}));
  host_api_.set_actions("orders", "r-new",
                        json::array({peers::action_record("New_Step", "Failed", "2026-01-01T10:00:00Z",
                                                          "2026-01-01T10:00:01Z",
                                                          {{"code", "ActionFailed"}, {"message", "newer run broke"}})}));
  host_api_.set_actions("orders", "r-old",
                        json::array({peers::action_record("Old_Step", "Failed", "2026-01-01T10:00:00Z",
                                                          "2026-01-01T10:00:01Z", failure)}));
  host_.find(".workflow-item", "orders").click();
  host_.wait_blocking();
  host_.find(".detail-tab", "Run").click();
  // Without a choice by the user the newest run's actions are shown.
  ASSERT_EQ(action_names_under(host_, "r-new"), std::vector<std::string>{"New_Step"});

  host_.find(".run-header", "r-old").click();  // one click chooses it and shows its rows
  host_.wait_blocking();
  ASSERT_EQ(action_names_under(host_, "r-old"), std::vector<std::string>{"Old_Step"});

  const auto old_listings = host_api_.count("GET", "/runs/r-old/actions");
  for (int pass = 0; pass < 3; ++pass) {
    host_.advance(2s);
    host_.wait_blocking();
  }
  // Three passes of two seconds should list the actions again about three times; one fewer is
  // accepted, as a pass may fall just outside the counted span. This makes sure that the rows
  // stayed because of a refresh and not because the poll was idle.
  EXPECT_GE(host_api_.count("GET", "/runs/r-old/actions"), old_listings + 2);
  EXPECT_EQ(action_names_under(host_, "r-old"), std::vector<std::string>{"Old_Step"});
  EXPECT_TRUE(action_names_under(host_, "r-new").empty());
  EXPECT_TRUE(host_.find(".run-failure-summary", "older run broke"));
  // Records which run the loaded actions belong to, so that they are not drawn under another run.
  EXPECT_EQ(ctx_->runs.actions_run.peek(), "r-old");

  // Once the chosen run is no longer listed, the newest run's actions return.
  host_api_.set_runs("orders", json::array({run_json("r-new", "Failed")}));
  host_.advance(2s);
  host_.wait_blocking();
  EXPECT_EQ(action_names_under(host_, "r-new"), std::vector<std::string>{"New_Step"});
}

TEST_F(MainScreenTest, PollPassesOverUnchangedRunsSendNothingToThePage) {
  mount();
  host_lists();
  host_api_.set_workflows(json::array({{{"name", "orders"}}, {{"name", "queue-reader"}}}));
  host_api_.set_runs("orders", json::array({run_json("r2", "Succeeded"), run_json("r1", "Failed")}));
  host_api_.set_runs("queue-reader", json::array({run_json("q1", "Succeeded")}));
  host_api_.set_actions("orders", "r2",
                        json::array({peers::action_record("Step", "Succeeded", "2026-01-01T10:00:00Z",
                                                          "2026-01-01T10:00:01Z")}));
  host_.find(".workflow-item", "orders").click();
  host_.wait_blocking();
  host_.find(".detail-tab", "Run").click();
  host_.advance(3s);  // one pass of each poll
  host_.wait_blocking();
  ASSERT_EQ(action_names_under(host_, "r2"), std::vector<std::string>{"Step"});

  // Taken once both polls have made a pass and the page is complete, so that what follows is
  // repetition with unchanged data.
  const auto patches = host_.patches().size();
  const auto runs_listed = host_api_.count("GET", "/workflows/orders/runs");
  const auto marks_listed = host_api_.count("GET", "/workflows/queue-reader/runs");
  // Goes through six seconds in steps of one, so that each pass can finish before the next is due.
  // The counts below ask for three passes over the selected workflow's runs and two over the
  // marks.
  for (int i = 0; i < 6; ++i) {
    host_.advance(1s);
    host_.wait_blocking();
  }
  // Guards the result below: with no requests sent, an untouched page would prove nothing.
  EXPECT_GE(host_api_.count("GET", "/workflows/orders/runs"), runs_listed + 3);
  EXPECT_GE(host_api_.count("GET", "/workflows/queue-reader/runs"), marks_listed + 2);
  // Not one operation reaches the page.
  size_t ops = 0;
  // Adds up the operations and not the patches, since a patch may be empty.
  for (size_t i = patches; i < host_.patches().size(); ++i) ops += host_.patches()[i].size();
  EXPECT_EQ(ops, 0u) << host_.patch_texts().back();
}

TEST_F(MainScreenTest, ARunStartedOutsideTheProgramIsMarkedOnTheNextPassAndUnmarkedWhenItEnds) {
  mount();
  host_lists();
  host_api_.set_workflows(json::array({{{"name", "orders"}}, {{"name", "queue-reader"}}}));
  host_api_.set_runs("orders", json::array({run_json("o1", "Succeeded")}));
  host_api_.set_runs("queue-reader", json::array({run_json("q1", "Succeeded")}));
  host_.settle();
  // The selected workflow is "orders", so what happens to queue-reader can only be noticed by the
  // poll for the marks.
  ASSERT_EQ(ctx_->runs.selected_workflow.peek(), "orders");
  // A quiet minute first: a workflow whose runs stay the same is still asked on every pass.
  for (int i = 0; i < 60; ++i) {
    host_.advance(1s);
    host_.wait_blocking();
  }
  // The new run goes in front as the newest, with the finished one behind it. The mark has to
  // follow the first entry.
  host_api_.set_runs("queue-reader", json::array({run_json("q2", "Running"), run_json("q1", "Succeeded")}));
  // Four simulated seconds are enough for the next pass but not for a poll that has slowed down
  // during the quiet minute.
  EXPECT_TRUE(host_.loop().run_until([&] { return ctx_->runs.running_workflows.peek().contains("queue-reader"); }, 4s));
  host_api_.set_runs("queue-reader", json::array({run_json("q2", "Succeeded"), run_json("q1", "Succeeded")}));
  EXPECT_TRUE(
      host_.loop().run_until([&] { return !ctx_->runs.running_workflows.peek().contains("queue-reader"); }, 4s));
}

TEST_F(MainScreenTest, FixLinesSayWhatWasDoneAndNoSuccessAfterErrors) {
  mount();
  // A result with one redirect and nothing else: the fix writes that setting, after which nothing
  // stands in the way of a run.
  services::run_readiness::RunReadiness ready_after_fix;
  ready_after_fix.workflow = "queue-reader";
  ready_after_fix.redirects.push_back({"serviceBus_connectionString", "Endpoint=sb://contoso", "local"});
  ctx_->runs.run_gate.set(ready_after_fix);
  // Calls the fix directly and runs the loop until it is done, without the dialog. An empty gate
  // afterwards means that the dialog closes.
  host_.loop().block_on(screens::fix_run_gate(ctx_->local.log, ctx_->runs, project_.path(), ready_after_fix));
  EXPECT_FALSE(ctx_->runs.run_gate.peek());
  std::vector<std::string> messages;
  for (const auto& line : ctx_->local.log.peek()) messages.push_back(line.msg);
  ASSERT_FALSE(messages.empty());
  // The success line has to be the last one, after the lines that say what was changed.
  EXPECT_EQ(messages.back(),
            "✅ Local files updated. Restart func (⏹ then ▶) so it reloads the new connection config, then run the "
            "workflow again.");

  // A project whose settings cannot be written: errors, and no success line.
  ctx_->local.log.set({});
  fs::remove(project_.path() / "local.settings.json");
  // A folder with the file's name makes the write fail for every user, while a read-only file
  // could still be written by root.
  fs::create_directory(project_.path() / "local.settings.json");
  host_.loop().block_on(screens::fix_run_gate(ctx_->local.log, ctx_->runs, project_.path(), ready_after_fix));
  bool error = false;
  for (const auto& line : ctx_->local.log.peek()) {
    // The failure must not be followed by a success line, and at least one line has to be an
    // error, so staying silent fails the test too.
    EXPECT_EQ(line.msg.find("✅"), std::string::npos) << line.msg;
    error = error || line.level == services::LogLevel::Error;
  }
  EXPECT_TRUE(error);
}

// Offline, az login ends with a trace on its error stream: the widget says
// what happened, and the poll does not cover it with a plain "Not signed in".
TEST_F(MainScreenTest, ASignInThatFailsSaysWhatHappened) {
  peers::FakeCommands fakes;
  // The account answer may be used up to 30 times, so a poll that kept running would go on getting
  // "not signed in" and not run out of answers.
  fakes.add("az", R"([
    {"args": ["login", "**"], "exit": 1,
     "stderr": "Traceback (most recent call last):\n  File \"auth.py\", line 3\nConnectionError: Failed to resolve the sign-in host"},
    {"args": ["account", "show", "--query", "user.name", "-o", "tsv"], "times": 30,
     "stderr": "Please run 'az login' to setup account.", "exit": 1}])");
  screens::MainJobs jobs;
  jobs.tools = services::system_check::ToolCheck{};
  screens::set_main_jobs(jobs);  // the real sign-in check, against the fake az
  mount();
  ASSERT_TRUE(host_.find(".az-login-btn"));
  host_.find(".az-login-btn").click();
  ASSERT_TRUE(host_.loop().run_until([&] { return host_.find(".az-signin-error").exists(); }));
  // The message is the last line of the error output, which names the cause. The first line would
  // say no more than that a trace follows.
  EXPECT_EQ(host_.find(".az-signin-error").text(), "⚠ Sign-in failed: ConnectionError: Failed to resolve the sign-in host");
  // Ten seconds cover two steps of the five-second sign-in poll, time enough for a poll still
  // running to overwrite the error.
  host_.advance(10s);
  host_.wait_blocking();
  EXPECT_TRUE(host_.find(".az-signin-error")) << "the poll stopped";
}

TEST_F(MainScreenTest, SignInPollsTwentyFourTimesThenSelectsTheSubscription) {
  peers::FakeCommands fakes;
  // The first 23 account checks fail and the 24th succeeds. The check at the mount uses up one
  // failure and the first 22 polls the others, so the 23rd poll finds the account. The tenant and
  // the choice of the subscription follow after that.
  fakes.add("az", R"([
    {"args": ["login", "**"]},
    {"args": ["account", "show", "--query", "user.name", "-o", "tsv"], "times": 23,
     "stderr": "Please run 'az login' to setup account.", "exit": 1},
    {"args": ["account", "show", "--query", "user.name", "-o", "tsv"], "stdout": "dev@contoso.com\n"},
    {"args": ["account", "show", "--query", "tenantId", "-o", "tsv"], "stdout": "tenant-1\n"},
    {"args": ["account", "set", "--subscription", "**"]}])");
  // The subscription to select after the sign-in comes from the project's settings, not from the
  // account.
  project_.write("local.settings.json",
                 R"({"Values": {"WORKFLOWS_SUBSCRIPTION_ID": "11111111-2222-3333-4444-555555555555"}})");
  screens::MainJobs jobs;
  jobs.tools = services::system_check::ToolCheck{};
  screens::set_main_jobs(jobs);  // the real sign-in check, against the fake az
  mount();
  ASSERT_TRUE(host_.find(".az-login-btn"));
  host_.find(".az-login-btn").click();
  EXPECT_EQ(host_.find(".az-block-checking .az-account").text(), "Checking…");
  // One round is one poll of five seconds. The loop ends as soon as the account is shown, after 23
  // rounds, and the limit of 24 keeps a failing sign-in from looping on.
  for (int attempt = 0; attempt < 24 && !host_.find(".az-block-ok"); ++attempt) {
    host_.advance(5s);
    // The first wait is for the account check and the second for the tenant query that follows it.
    host_.wait_blocking();
    host_.wait_blocking();
  }
  EXPECT_EQ(host_.find(".az-block-ok .az-account").text(), "dev@contoso.com");
  // Selecting the subscription comes after the account is shown, so it needs another wait before
  // the calls are read.
  host_.wait_blocking();
  size_t account_checks = 0;
  bool subscription_set = false;
  for (const auto& call : fakes.calls("az")) {
    // The query's field is at index 3 of "account show --query user.name". The tenant query has
    // the same form but another field there, so it is not counted.
    if (call.argv.size() > 3 && call.argv[3] == "user.name") ++account_checks;
    if (call.argv.size() == 4 && call.argv[1] == "set") {
      subscription_set = call.argv[3] == "11111111-2222-3333-4444-555555555555";
    }
  }
  // The exact number also shows that the poll stopped once it had found the account.
  EXPECT_EQ(account_checks, 24u);  // the check at mount and 23 polls
  EXPECT_TRUE(subscription_set);
}

}  // namespace
