/*
 * Checks how choosing a workflow, choosing a run, refreshing and opening the run dialog fill the
 * session's run state. Selected names and cleared lists change at once, while files and host
 * answers arrive later through tasks. The tests therefore look at some values straight after the
 * call and at the rest after settle(). Several of them hold back or break an answer, to show that
 * late results never appear under a newer choice and that failures keep or clear the right lists.
 */
#include "handlers/workflow_select.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "services/config.h"
#include "services/payload.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace select = handlers::workflow_select;
using nlohmann::json;
using services::run_request::RunRequest;
using services::run_request::TriggerRoute;
using services::workflows::WorkflowItem;

// The ParseJson action reads the trigger body with a schema, which gives the payload suggestion
// something to build on; a definition without one could not be told apart from the "{}" fallback.
const std::string kRequestWorkflow = R"js({"definition": {
  "triggers": {"manual": {"type": "Request", "kind": "Http"}},
  "actions": {"Parse": {"type": "ParseJson", "inputs": {"content": "@triggerBody()",
    "schema": {"type": "object", "properties": {"orderId": {"type": "string"}}}}}}}})js";

// Carries a blob path and a queue name together on purpose. The blob trigger must win, and the
// queue name must not turn up in the dialog.
const std::string kBlobQueueWorkflow = R"js({"definition": {"triggers": {"When_a_blob_is_added": {
  "type": "ServiceProvider",
  "inputs": {"parameters": {"path": "inbox", "queueName": "orders-in"},
    "serviceProviderConfiguration": {"connectionName": "AzureBlob", "operationId": "whenABlobIsAdded",
      "serviceProviderId": "/serviceProviders/AzureBlob"}}}}}})js";

const std::string kQueueWorkflow = R"js({"definition": {"triggers": {"On_message": {
  "type": "ServiceProvider",
  "inputs": {"parameters": {"queueName": "orders-in"},
    "serviceProviderConfiguration": {"connectionName": "serviceBus", "operationId": "receiveQueueMessages",
      "serviceProviderId": "/serviceProviders/serviceBus"}}}}}})js";

// Builds a run in the shape the host lists it. The start time matters, as it is compared with the
// runs_since mark.
json run(const std::string& name, const std::string& start, const std::string& status = "Succeeded") {
  return {{"name", name}, {"properties", {{"status", status}, {"startTime", start}}}};
}
json action(const std::string& name) { return {{"name", name}, {"properties", {{"status", "Succeeded"}}}}; }

// Fixture with three workflows on disk, of which only "orders" is in the session's list. That
// difference lets tests tell a workflow that merely exists from one that is listed.
class WorkflowSelectTest : public ::testing::Test {
 protected:
  WorkflowSelectTest() {
    ctx_.endpoints.management_port = host_.port();
    host_.set_workflows(json::array({{{"name", "orders"}}, {{"name", "queue-reader"}}}));
    project_.write("orders/workflow.json", kRequestWorkflow);
    project_.write("inbox-watch/workflow.json", kBlobQueueWorkflow);
    project_.write("queue-reader/workflow.json", kQueueWorkflow);
    ctx_.project_dir = project_.path().string();
    WorkflowItem orders;
    orders.name = "orders";
    orders.trigger_name = "manual";
    orders.trigger_type = "Request";
    ctx_.runs.workflows.set({orders});
    std::error_code ec;
    // Removes the stored configuration, so a payload remembered by an earlier test cannot take the
    // place of the suggestion. The error code overload is used because the directory may not
    // exist, which is fine.
    fs::remove_all(services::config::config_path().parent_path(), ec);
  }
  // Lets held-back answers go before cancelling, so a test that stopped early during a stall does
  // not leave the host holding a request.
  ~WorkflowSelectTest() override {
    host_.release();
    ctx_.tasks.cancel();
  }
  // Waits for blocking work as well as tasks, since file reads and host calls may still be under
  // way. A failed ASSERT leaves only this helper, not the calling test.
  void settle() { ASSERT_TRUE(loop_.run_until([&] { return loop_.blocking_in_flight() == 0 && ctx_.tasks.empty(); })); }
  std::vector<std::string> run_names() {
    std::vector<std::string> out;
    for (const auto& r : ctx_.runs.runs.peek()) out.push_back(r.name);
    return out;
  }
  std::vector<std::string> action_names() {
    std::vector<std::string> out;
    for (const auto& a : ctx_.runs.actions.peek()) out.push_back(a.name);
    return out;
  }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& l : ctx_.local.log.peek()) out.push_back(l.msg);
    return out;
  }

  // Destroyed from the bottom up, so the session goes before the directory, host and loop that its
  // tasks use.
  rt::TestLoop loop_;
  peers::FakeManagementHost host_;
  test_env::TempDir project_;
  session::ProjectSession ctx_;
};

TEST_F(WorkflowSelectTest, OpeningTheDialogPrefersTheRememberedPayloadOverTheSuggestion) {
  const std::string suggested = services::payload::suggest_payload(project_.path(), "orders");
  // Were the suggestion "{}", the body check below would also pass on the fallback used when
  // nothing can be suggested.
  ASSERT_NE(suggested, "{}");
  select::handle_open_dialog(ctx_.runs, ctx_.view, ctx_.tasks, "orders", "manual", "Request", project_.path());
  EXPECT_EQ(ctx_.runs.selected_workflow.peek(), "orders");  // at once
  EXPECT_EQ(ctx_.view.detail_tab.peek(), "Run");
  settle();
  ASSERT_TRUE(ctx_.runs.run_dialog.peek());
  // The whole request is compared, so the fields not set here (container, queue and unkept runs)
  // must have stayed at their defaults.
  RunRequest opened;
  opened.workflow = "orders";
  opened.trigger_name = "manual";
  opened.trigger_type = "Request";
  opened.route = TriggerRoute::Http;
  opened.body = suggested;
  EXPECT_EQ(*ctx_.runs.run_dialog.peek(), opened);
  EXPECT_EQ(ctx_.runs.workflow_source.peek(), kRequestWorkflow);

  services::config::update([&](services::config::AppConfig& c) {
    c.set_last_payload(project_.path().string(), "orders", "{\"remembered\": true}");
  });
  // Clears the first dialog, so the body read below can only come from the second opening.
  ctx_.runs.run_dialog.set(std::nullopt);
  select::handle_open_dialog(ctx_.runs, ctx_.view, ctx_.tasks, "orders", "manual", "Request", project_.path());
  settle();
  EXPECT_EQ(ctx_.runs.run_dialog.peek()->body, "{\"remembered\": true}");
  EXPECT_TRUE(log().empty());
}

TEST_F(WorkflowSelectTest, DialogValuesCarryTheContainerAndTheQueue) {
  struct Case {
    std::string workflow;
    std::string type;
    std::optional<std::string> container;
    std::optional<std::string> queue;
    TriggerRoute route;
  };
  // Neighbouring cases differ in their route, so a dialog left over from the previous round would
  // fail the check. In the last case the trigger type passed in decides, not the definition on
  // disk.
  const std::vector<Case> cases = {
      {"inbox-watch", "ServiceProvider", "inbox", std::nullopt, TriggerRoute::Blob},
      {"queue-reader", "ServiceProvider", std::nullopt, "orders-in", TriggerRoute::ServiceBus},
      // Only a service provider trigger watches a blob.
      {"inbox-watch", "Request", std::nullopt, std::nullopt, TriggerRoute::Http},
  };
  for (const auto& c : cases) {
    select::handle_open_dialog(ctx_.runs, ctx_.view, ctx_.tasks, c.workflow, "t", c.type, project_.path());
    settle();
    ASSERT_TRUE(ctx_.runs.run_dialog.peek()) << c.workflow;
    EXPECT_EQ(ctx_.runs.run_dialog.peek()->blob_container, c.container) << c.workflow << " " << c.type;
    EXPECT_EQ(ctx_.runs.run_dialog.peek()->input_queue, c.queue) << c.workflow << " " << c.type;
    EXPECT_EQ(ctx_.runs.run_dialog.peek()->route, c.route) << c.workflow << " " << c.type;
  }
}

TEST_F(WorkflowSelectTest, ADeletedDefinitionStillOpensTheDialogWithTheReadError) {
  fs::remove(project_.path() / "orders" / "workflow.json");
  select::handle_open_dialog(ctx_.runs, ctx_.view, ctx_.tasks, "orders", "manual", "Request", project_.path());
  settle();
  const std::string path = (project_.path() / "orders" / "workflow.json").string();
  // The read error takes the place of the source, written as a comment line, and the dialog still
  // opens with "{}" because there is no definition to suggest from. The ending is the system's own
  // text for a missing file.
  EXPECT_EQ(ctx_.runs.workflow_source.peek(), "// could not read " + path + ": No such file or directory");
  ASSERT_TRUE(ctx_.runs.run_dialog.peek());
  EXPECT_EQ(ctx_.runs.run_dialog.peek()->body, "{}");
}

TEST_F(WorkflowSelectTest, TriggerFromDetailNeedsAListedSelection) {
  // Two ways to have nothing to trigger: no selection at all, and a selected name that is not in
  // the list, for which no trigger name or type is known. Neither opens a dialog.
  select::handle_trigger_from_detail(ctx_.runs, ctx_.tasks, project_.path());
  ctx_.runs.selected_workflow.set("not-listed");
  select::handle_trigger_from_detail(ctx_.runs, ctx_.tasks, project_.path());
  settle();
  EXPECT_FALSE(ctx_.runs.run_dialog.peek());

  ctx_.runs.selected_workflow.set("orders");
  // Marker values for the source and the tab. Unlike handle_open_dialog, which loads the source
  // and switches to "Run", this way into the dialog must leave both as they are.
  ctx_.runs.workflow_source.set("kept");
  ctx_.view.detail_tab.set("Source");
  select::handle_trigger_from_detail(ctx_.runs, ctx_.tasks, project_.path());
  settle();
  ASSERT_TRUE(ctx_.runs.run_dialog.peek());
  // The name comes from the listed item for "orders", as the call itself passes no trigger.
  EXPECT_EQ(ctx_.runs.run_dialog.peek()->trigger_name, "manual");
  EXPECT_EQ(ctx_.runs.workflow_source.peek(), "kept");
  EXPECT_EQ(ctx_.view.detail_tab.peek(), "Source");
}

TEST_F(WorkflowSelectTest, SelectingListsRunsAfterTheClearedMarkAndTheFirstRunsActions) {
  host_.set_runs("orders", json::array({run("r2", "2026-01-01T10:00:05Z"), run("r1", "2026-01-01T09:00:00Z")}));
  host_.set_actions("orders", "r2", json::array({action("Parse"), action("Respond")}));
  // The mark lies between the two runs: r2 started five seconds after it and is kept, while r1
  // started an hour before it and is dropped. Actions are then fetched for the first run that
  // remains.
  ctx_.runs.runs_since.set({{"orders", "2026-01-01T10:00:00Z"}});
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "orders", project_.path());
  settle();
  EXPECT_EQ(run_names(), std::vector<std::string>{"r2"});
  EXPECT_EQ(action_names(), (std::vector<std::string>{"Parse", "Respond"}));
  EXPECT_EQ(ctx_.runs.workflows_with_runs.peek(), std::set<std::string>{"orders"});
  EXPECT_EQ(ctx_.runs.workflow_source.peek(), kRequestWorkflow);

  // Only runs older than the mark: the workflow loses its history mark.
  ctx_.runs.runs_since.set({{"orders", "2026-02-01T00:00:00Z"}});
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "orders", project_.path());
  settle();
  EXPECT_TRUE(run_names().empty());
  EXPECT_TRUE(action_names().empty());
  EXPECT_TRUE(ctx_.runs.workflows_with_runs.peek().empty());
  EXPECT_TRUE(log().empty());
}

TEST_F(WorkflowSelectTest, ChoosingAnotherWorkflowClearsItsRunsAtOnceAndAFailureKeepsThemEmpty) {
  host_.set_runs("orders", json::array({run("r1", "2026-01-01T09:00:00Z")}));
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "orders", project_.path());
  settle();
  ASSERT_EQ(run_names(), std::vector<std::string>{"r1"});
  EXPECT_FALSE(ctx_.runs.runs_unreachable.peek());

  // Points the session to a port where nobody listens, so the listing fails while the host object
  // stays ready for the last step.
  ctx_.endpoints.management_port = peers::free_port();
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "queue-reader", project_.path());
  // Read before the loop turns, so the clearing must happen inside the call itself. Otherwise the
  // old runs would show under the new name until an answer came.
  EXPECT_TRUE(run_names().empty());  // before any answer
  settle();
  EXPECT_TRUE(run_names().empty());
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("Runs error: ")) << log()[0];
  // The flag separates "this workflow has no runs" from "the host could not be asked"; both leave
  // the list empty.
  EXPECT_TRUE(ctx_.runs.runs_unreachable.peek()) << "the empty list is no answer";

  ctx_.endpoints.management_port = host_.port();
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "orders", project_.path());
  settle();
  EXPECT_EQ(run_names(), std::vector<std::string>{"r1"});
  EXPECT_FALSE(ctx_.runs.runs_unreachable.peek()) << "the host answers again";
}

TEST_F(WorkflowSelectTest, ASlowAnswerForAWorkflowNeverShowsUnderTheNextOne) {
  host_.set_runs("orders", json::array({run("orders-run", "2026-01-01T09:00:00Z")}));
  host_.set_runs("queue-reader", json::array({run("queue-run", "2026-01-01T09:00:00Z")}));
  // Holds back the answer for orders until release(), which fixes the order of arrival and keeps
  // the test independent of timing.
  host_.stall("/workflows/orders/runs");
  // Both requests go out together; the one for orders can only answer after
  // the one for queue-reader was shown.
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "orders", project_.path());
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "queue-reader", project_.path());
  // Cannot wait for everything to settle here, since the stalled request would keep its task
  // alive. The first non-empty list must therefore be that of queue-reader.
  ASSERT_TRUE(loop_.run_until([&] { return !ctx_.runs.runs.peek().empty(); }));
  EXPECT_EQ(run_names(), std::vector<std::string>{"queue-run"});
  host_.release();
  settle();
  // Shows that the request for orders was really sent, so the unchanged list below means that a
  // late answer was dropped, not that none ever came.
  EXPECT_EQ(host_.count("GET", "/workflows/orders/runs"), 1u);
  EXPECT_EQ(run_names(), std::vector<std::string>{"queue-run"});
  EXPECT_EQ(ctx_.runs.selected_workflow.peek(), "queue-reader");
  // What the late answer says about its own workflow still counts.
  EXPECT_EQ(ctx_.runs.workflows_with_runs.peek(), (std::set<std::string>{"orders", "queue-reader"}));
}

TEST_F(WorkflowSelectTest, OnlyTheNewestRunChoiceWritesTheActions) {
  host_.set_runs("orders", json::array({run("r2", "2026-01-01T10:00:00Z"), run("r1", "2026-01-01T09:00:00Z")}));
  host_.set_actions("orders", "r1", json::array({action("FromR1")}));
  host_.set_actions("orders", "r2", json::array({action("FromR2")}));
  // Sets the selection directly instead of calling handle_select, so no listing of runs starts
  // that would load actions on its own.
  ctx_.runs.selected_workflow.set("orders");
  host_.stall("/runs/r1/actions");
  // r1 is chosen first and its answer held back, so it arrives after r2 has been shown. The newest
  // choice must win, whichever answer comes last.
  select::handle_select_run(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "r1");
  select::handle_select_run(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "r2");
  ASSERT_TRUE(loop_.run_until([&] { return !ctx_.runs.actions.peek().empty(); }));
  host_.release();
  settle();
  EXPECT_EQ(host_.count("GET", "/runs/r1/actions"), 1u);
  EXPECT_EQ(action_names(), std::vector<std::string>{"FromR2"});
  EXPECT_EQ(ctx_.runs.actions_run.peek(), "r2");  // the run the actions belong to

  // The host has no such run, so the listing fails. The actions on screen and the run they belong
  // to must stay together as they were, with one error added to the log.
  select::handle_select_run(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "missing-run");
  settle();
  EXPECT_EQ(action_names(), std::vector<std::string>{"FromR2"});
  EXPECT_EQ(ctx_.runs.actions_run.peek(), "r2");

  // Selecting the workflow again lists the newest run's actions.
  ctx_.runs.selected_workflow.set(std::nullopt);
  select::handle_select(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints, "orders", project_.path());
  EXPECT_EQ(ctx_.runs.actions_run.peek(), std::nullopt);
  settle();
  EXPECT_EQ(action_names(), std::vector<std::string>{"FromR2"});
  EXPECT_EQ(ctx_.runs.actions_run.peek(), "r2");
  // The one error comes from the missing run. The outdated answer for r1 was dropped without a log
  // line.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("Actions error: ")) << log()[0];
}

TEST_F(WorkflowSelectTest, RefreshReplacesRunsAndKeepsOldActionsWhenTheirListingFails) {
  ctx_.runs.selected_workflow.set("orders");
  services::workflows::ActionItem old;
  old.name = "Old";
  old.properties.status = "Succeeded";
  // Stands for actions already on screen, which a failed refresh must not take away.
  ctx_.runs.actions.set({old});
  host_.set_runs("orders", json::array({run("r9", "2026-01-01T09:00:00Z")}));
  // Answers this one address, query included, with an error, while the runs listing still works.
  // The refresh thus succeeds in its first half and fails in its second.
  host_.respond("GET", std::string(peers::FakeManagementHost::kBasePath) + "/workflows/orders/runs/r9/actions?$expand=outputLinks",
                peers::CannedResponse{500, R"({"error": {"code": "Boom", "message": "broken"}})", "application/json", {}});
  select::handle_refresh(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints);
  settle();
  EXPECT_EQ(run_names(), std::vector<std::string>{"r9"});
  EXPECT_EQ(action_names(), std::vector<std::string>{"Old"});
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("Actions error: ")) << log()[0];
  EXPECT_TRUE(ctx_.runs.workflows_with_runs.peek().empty());  // refresh leaves the mark alone

  // Without a selection a refresh has nothing to ask for, so the log still holds just the earlier
  // error.
  ctx_.runs.selected_workflow.set(std::nullopt);
  select::handle_refresh(ctx_.runs, ctx_.local.log, ctx_.tasks, ctx_.endpoints);
  settle();
  EXPECT_EQ(log().size(), 1u);
}

}  // namespace
