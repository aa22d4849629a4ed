/*
 * Runs workflows through handle_run against a fake management host and a temporary project, and
 * checks what the user would see: log lines, run marks, the gate and the recorded steps. The
 * request is read from workflow.json first. handle_run then checks readiness and either opens the
 * gate or sends the trigger by HTTP callback, direct run or Service Bus message, and follows the
 * run when the host keeps one. Everything happens as tasks in the session, so a test must write
 * its project files and script the host before it starts a run, then turn the loop until the tasks
 * have ended.
 */
#include "handlers/workflow_run.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/text/time.h"
#include "handlers/workflow_select.h"
#include "screens/main_parts.h"
#include "services/config.h"
#include "services/run_readiness.h"
#include "services/run_request.h"
#include "services/setup_manager.h"
#include "services/workflow_definitions.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

using namespace handlers::workflow_run;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;

const std::string kWorkflowRunBase = peers::FakeManagementHost::kBasePath;

using peers::action_record;

// Splices the trigger text unescaped into a definition whose single trigger is called "t" and
// which has no actions, so the argument must itself be a valid JSON object. With no actions there
// are no action connections for the readiness check to miss.
std::string definition(const std::string& trigger) {
  return R"({"definition": {"triggers": {"t": )" + trigger + R"(}, "actions": {}}})";
}

// Fixture with one HTTP workflow "w", empty settings and a Service Bus port where nobody answers.
// Tests overwrite those files to reach other routes. The session holds tasks that run on the loop
// and talk to the host, which is why all of them live together here.
class RunRoad : public ::testing::Test {
 protected:
  RunRoad() {
    ctx.endpoints.management_port = host.port();
    host.set_workflows(json::array({{{"name", "w"}}}));
    // The sink captures this fixture, so it must not outlive it; the destructor puts an empty one
    // in its place.
    set_notification_sink([this](RunOutcome, const std::string&, const std::string&) { ++notices; });
    ctx.project_dir = project.path().string();
    project.write("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
    write_workflow(R"({"type": "Request", "kind": "Http"})");
    // Nothing listens on the emulator's port unless a test starts a broker.
    ctx.endpoints.sb_port = peers::free_port();
  }
  // Tasks are cancelled before the sink is replaced and before any member goes away, so no task is
  // left running against a host or project directory that is being torn down.
  ~RunRoad() override {
    ctx.tasks.cancel();
    set_notification_sink({});
  }

  // Replaces the definition of "w". A request built earlier keeps what it read then, so call this
  // before request() or run().
  void write_workflow(const std::string& trigger) { project.write("w/workflow.json", definition(trigger)); }

  // What the run dialog hands on: the request read from the project as the
  // dialog reads it, with the queue it showed and the body as typed.
  services::run_request::RunRequest request(const std::string& type, const std::string& payload,
                                            const std::string& queue = "") {
    // Reads the definition from disk at this moment. The trigger name handed in is "manual",
    // although the definitions here call theirs "t"; this is why the URLs checked below contain
    // "manual".
    auto r = services::run_request::read_run_request(project.path(), "w", "manual", type);
    // An empty queue name stands for "none resolved" and becomes nullopt, so a test cannot pass on
    // an empty but present queue.
    r.input_queue = queue.empty() ? std::nullopt : std::optional(queue);
    r.body = payload;
    return r;
  }
  // Starts a run and turns the loop until no task is left, so log and marks are final on return.
  // The ASSERT leaves only this helper when it fails; the calling test goes on to its own checks.
  void run(const std::string& type, const std::string& payload = R"({"order": 1})", const std::string& queue = "") {
    handle_run(ctx, request(type, payload, queue), project.path());
    ASSERT_TRUE(loop.run_until([&] { return ctx.tasks.empty(); }, 10min)) << "the trigger task did not end";
  }
  // Copies the log texts in order, so index i here is also index i in the log itself, where the
  // level can be looked up.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : ctx.local.log.peek()) out.push_back(line.msg);
    return out;
  }
  bool logged(const std::string& msg, LogLevel level) const {
    for (const auto& line : ctx.local.log.peek()) {
      if (line.msg == msg && line.level == level) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: the session goes first, then the project directory and
  // the host, and the loop last. Keep the loop at the top, since the others may still need it
  // while they go away.
  rt::TestLoop loop;
  peers::FakeManagementHost host;
  test_env::TempDir project;
  session::ProjectSession ctx;
  int notices = 0;
};

TEST_F(RunRoad, RequestRunIsPostedFollowedAndSummarised) {
  peers::ScriptedRun scripted;
  scripted.appear_after = 1;
  // The three actions follow each other without a gap from 10:00:00 to 10:00:01.5. Each takes 500
  // ms, and the whole span gives the 1.5s in the expected summary line.
  scripted.actions = json::array({action_record("A", "Succeeded", "2026-01-01T10:00:00Z", "2026-01-01T10:00:00.500Z"),
                                  action_record("B", "Succeeded", "2026-01-01T10:00:00.500Z", "2026-01-01T10:00:01Z"),
                                  action_record("C", "Succeeded", "2026-01-01T10:00:01Z", "2026-01-01T10:00:01.500Z")});
  host.script_run("w", scripted);
  // Opens the dialog with a different body, "{}", so the checks below show both that handle_run
  // closes it and that the body sent is the one in its argument.
  ctx.runs.run_dialog.set(request("Request", "{}"));
  // The recorder takes steps only for a started recording; without this the two steps checked at
  // the end would not be there.
  ctx.runs.recorder.update([&](services::recorder::RecorderState& s) { s.start("rec", project.path().string()); });
  const auto before = std::chrono::system_clock::now();

  handle_run(ctx, request("Request", R"({"order": 1})"), project.path());
  // The dialog closes at once; the run's marks follow the readiness check.
  EXPECT_FALSE(ctx.runs.run_dialog.peek());
  // Stops the loop while the run is still marked as running, because that mark is gone again once
  // the task ends.
  ASSERT_TRUE(loop.run_until([&] { return ctx.runs.running_workflows.peek().contains("w"); }, 10min));
  EXPECT_EQ(ctx.view.detail_tab.peek(), "Run");
  EXPECT_TRUE(ctx.runs.workflows_with_runs.peek().contains("w"));
  EXPECT_TRUE(ctx.runs.running_workflows.peek().contains("w"));
  ASSERT_TRUE(ctx.runs.runs_since.peek().contains("w"));
  auto mark = text::parse_rfc3339(ctx.runs.runs_since.peek().at("w"));
  ASSERT_TRUE(mark);
  // Allows for a mark cut to whole seconds. If before is 10:00:00.9 and the mark reads 10:00:00,
  // adding one second gives 10:00:01, which still passes.
  EXPECT_GE(*mark + 1s, before);
  // Compares whole epoch seconds with a tolerance of 2, so a second boundary crossed between
  // taking before and setting the mark does not fail the test.
  EXPECT_NEAR(static_cast<double>(ctx.runs.trigger_epochs.peek().at("w")),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()), 2);
  ASSERT_TRUE(loop.run_until([&] { return ctx.tasks.empty(); }, 10min));

  const std::string url = host.callback_url("w", "manual");
  // Keeps the URL up to "sig=" and puts *** in place of everything after it, so the expected curl
  // line shows that the signature stays out of the log. A parameter after the signature would be
  // cut off too.
  const std::string masked = url.substr(0, url.find("sig=")) + "sig=***";
  const std::vector<std::string> expected{"Triggering: w",
                                          "$ curl -X POST \"" + masked + "\"",
                                          "Run started: 08584-run-new",
                                          "  [w] ✅ A  500ms",
                                          "  [w] ✅ B  500ms",
                                          "  [w] ✅ C  500ms",
                                          "Run complete — w: 3 actions in 1.5s"};
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(notices, 1);
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
  EXPECT_EQ(ctx.runs.actions.peek().size(), 3u);

  // The payload went out as JSON and is remembered for the next dialog.
  ASSERT_EQ(host.count("POST", "/api/w/triggers/manual/invoke"), 1u);
  for (const auto& r : host.requests()) {
    if (r.path == "/api/w/triggers/manual/invoke") {
      // The body has lost the space that was typed after the colon, so it was parsed and written
      // out again before sending. The remembered payload and the recorded step below keep the
      // typed text, space included.
      EXPECT_EQ(r.body, R"({"order":1})");
    }
  }
  EXPECT_EQ(services::config::load().get_last_payload(project.path().string(), "w"), R"({"order": 1})");
  // The recording got the run and its wait.
  const auto& steps = ctx.runs.recorder.peek().steps;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(std::get<services::scenario::RunWorkflow>(steps[0]).body, R"({"order": 1})");
  EXPECT_EQ(std::get<services::scenario::WaitForRun>(steps[1]).workflow, "w");
}

// The gate must stop a run before it leaves any trace: no log line, no run marks and no request to
// the host, not even the one for the callback URL. The typed body must survive, so that cancelling
// costs the user nothing.
TEST_F(RunRoad, AWorkflowThatIsNotReadyOpensTheGateAndKeepsTheTypedBody) {
  // The action names the connection "ghost", and the project has no connections.json to define it,
  // which is what makes the workflow not ready.
  project.write("w/workflow.json", R"({"definition": {"triggers": {"t": {"type": "Request"}}, "actions": {
    "a": {"inputs": {"serviceProviderConfiguration": {"connectionName": "ghost"}}}}}})");
  ctx.runs.run_dialog.set(request("Request", "{}"));
  handle_run(ctx, request("Request", "{\"x\": 1}"), project.path());
  ASSERT_TRUE(loop.run_until([&] { return ctx.runs.run_gate.peek().has_value(); }, 10min));
  EXPECT_EQ(ctx.runs.run_gate.peek()->missing_connections, std::vector<std::string>{"ghost"});
  EXPECT_FALSE(ctx.runs.run_dialog.peek());
  EXPECT_TRUE(ctx.local.log.peek().empty());
  EXPECT_TRUE(ctx.runs.running_workflows.peek().empty());
  EXPECT_TRUE(ctx.runs.runs_since.peek().empty());
  EXPECT_TRUE(ctx.tasks.empty());
  EXPECT_EQ(host.requests().size(), 0u);

  // Cancelled, then opened again: the dialog offers what was typed.
  ctx.runs.run_gate.set(std::nullopt);
  ctx.runs.selected_workflow.set("w");
  handlers::workflow_select::handle_open_dialog(ctx.runs, ctx.view, ctx.tasks, "w", "manual", "Request",
                                                project.path());
  ASSERT_TRUE(loop.run_until([&] { return ctx.runs.run_dialog.peek().has_value(); }, 10min));
  // The dialog was opened with "{}" and the run asked for with {"x": 1}. Getting the latter back
  // shows that a gated run remembers its body as well.
  EXPECT_EQ(ctx.runs.run_dialog.peek()->body, "{\"x\": 1}");
  EXPECT_EQ(host.requests().size(), 0u);
}

// A real project's naming: the setting names neither "SERVICE_BUS" nor the
// exact emulator name, but its connection is a Service Bus one.
TEST_F(RunRoad, TheGateFillsAServiceBusSettingWithTheEmulatorStringAndRunsOnceFixed) {
  // The action uses the connection "serviceBus", whose connection string comes from the app
  // setting ServiceBus_ConnectionString. The gate has to follow that chain from action to
  // connection to setting to know which value to replace.
  project.write("w/workflow.json", R"({"definition": {"triggers": {"t": {"type": "Request"}}, "actions": {
    "send": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"connectionName": "serviceBus",
      "operationId": "sendMessage", "serviceProviderId": "/serviceProviders/serviceBus"}}}}}})");
  project.write("connections.json", R"j({"serviceProviderConnections": {"serviceBus": {
    "parameterValues": {"connectionString": "@appsetting('ServiceBus_ConnectionString')"},
    "serviceProvider": {"id": "/serviceProviders/serviceBus"}, "displayName": "bus"}}})j");
  const std::string emulator = services::setup_manager::detail::service_bus_emulator_connection();
  // The empty value is reported as a fill, something missing. The two others are present but do
  // not suit a Service Bus connection, so they are reported as misfits along with the old value
  // and its replacement.
  for (const char* value : {"", "any-servicebus-connection-string",
                            "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;"}) {
    SCOPED_TRACE(value);
    project.write("local.settings.json",
                  jsonio::pretty(json{{"IsEncrypted", false}, {"Values", {{"ServiceBus_ConnectionString", value}}}}));
    ctx.local.log.set({});
    handle_run(ctx, request("Request", "{}"), project.path());
    ASSERT_TRUE(loop.run_until([&] { return ctx.runs.run_gate.peek().has_value(); }, 10min)) << "not ready";
    // Takes a copy, because the fix clears run_gate while it still needs the list of settings to
    // change.
    const auto gate = *ctx.runs.run_gate.peek();
    if (std::string(value).empty()) {
      EXPECT_EQ(gate.fills, (std::vector<services::run_readiness::Fill>{{"serviceBus", "ServiceBus_ConnectionString", emulator}}));
    } else {
      EXPECT_EQ(gate.misfits, (std::vector<services::run_readiness::Misfit>{
                                  {"serviceBus", "ServiceBus_ConnectionString", value, emulator}}));
    }
    ctx.tasks.spawn(screens::fix_run_gate(ctx.local.log, ctx.runs, project.path(), gate));
    // Waits for the tasks as well as for the closed gate, so the settings file is completely
    // written before it is read below.
    ASSERT_TRUE(loop.run_until([&] { return !ctx.runs.run_gate.peek() && ctx.tasks.empty(); }, 10min));
    EXPECT_EQ(json::parse(test_env::read_file(project.path() / "local.settings.json"))["Values"]["ServiceBus_ConnectionString"],
              emulator);
    EXPECT_TRUE(services::run_readiness::check(project.path(), "w").ready());
  }
  // Once fixed, the next run goes out.
  run("Request");
  EXPECT_FALSE(ctx.runs.run_gate.peek());
  EXPECT_EQ(host.count("POST", "/api/w/triggers/manual/invoke"), 1u);
}

// Whatever the route and however far it gets, one run reads the workflow's
// definition once: the request came read from the dialog, and the readiness
// check's read serves every later step.
TEST_F(RunRoad, OneRunReadsTheDefinitionOnce) {
  peers::ScriptedRun scripted;
  scripted.statuses = {"Succeeded"};
  host.script_run("w", scripted);
  project.write("connections.json", R"j({"serviceProviderConnections": {"sb": {
    "serviceProvider": {"id": "/serviceProviders/serviceBus"},
    "parameterValues": {"fullyQualifiedNamespace": "@appsetting('SB_NS')"}}}})j");
  project.write("local.settings.json", R"({"IsEncrypted": false, "Values": {"SB_NS": "orders"}})");
  struct Case {
    std::string file;
    std::string type;
  };
  // Each case ends at a different point: two runs are followed to completion, two fail at their
  // Service Bus or blob step, and the last never gets past the gate. Repeated reads tend to hide
  // in such side branches.
  const Case cases[] = {
      {definition(R"({"type": "Request", "kind": "Http"})"), "Request"},  // posted and followed
      {definition(R"({"type": "Recurrence"})"), "Recurrence"},            // run directly and followed
      {definition(R"({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "orders"},
         "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}})"),
       "ServiceProvider"},  // a message that cannot go
      {definition(R"({"type": "ServiceProvider", "inputs": {"parameters": {"path": "inbox"}}})"),
       "ServiceProvider"},  // a container that cannot be listed
      {R"({"definition": {"triggers": {"t": {"type": "Request"}}, "actions": {
         "a": {"inputs": {"serviceProviderConfiguration": {"connectionName": "ghost"}}}}}})",
       "Request"},  // stopped by the gate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    project.write("w/workflow.json", c.file);
    ctx.runs.run_gate.set(std::nullopt);
    // Must come before the counter is read: building the request loads the definition too, and
    // that load belongs to the dialog, not to the run.
    const auto opened = request(c.type, "{}");
    const std::size_t before = services::workflows::definition_loads();
    handle_run(ctx, opened, project.path());
    // Also waits for blocking work still in flight, which could load the definition after the task
    // list has emptied and so escape the count.
    ASSERT_TRUE(loop.run_until([&] { return loop.blocking_in_flight() == 0 && ctx.tasks.empty(); }, 10min));
    // The counter keeps growing across rounds, so only the difference counts: 5 before and 6 after
    // means one load.
    EXPECT_EQ(services::workflows::definition_loads() - before, 1u);
  }
}

TEST_F(RunRoad, BlankPayloadIsSentAsNoBodyAndNotRemembered) {
  host.set_callback_answer({500, "", "text/plain", {{"x-ms-workflow-run-id", "r-500"}}});  // the run exists
  // The lower-case "request" must take the HTTP route just as "Request" does. A payload of spaces
  // counts as blank: it is neither sent as text nor stored for the next dialog.
  run("request", "   ");
  // The answer's status is 500, but its run id header proves that a run was created, so it is
  // logged as started and not as a trigger error.
  EXPECT_TRUE(logged("Run started: r-500", LogLevel::Ok));
  for (const auto& r : host.requests()) {
    if (r.path == "/api/w/triggers/manual/invoke") {
      EXPECT_EQ(r.body, "");
    }
  }
  EXPECT_FALSE(services::config::load().get_last_payload(project.path().string(), "w"));
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
}

// A stateless workflow leaves no run history unless its setting asks for
// one: its HTTP answer is the result, and no route waits for a run.
TEST_F(RunRoad, AStatelessRunWithoutItsSettingIsNotFollowed) {
  // The note names the exact setting for this workflow and how to add it. It closes the log on
  // both routes below, since neither has a run to wait for.
  const std::string note =
      "ℹ w is stateless: the host keeps its runs only when Workflows.w.OperationOptions is WithStatelessRunHistory in "
      "local.settings.json, so there is no run to follow. ➕ Keep runs in the run dialog adds it; then restart func "
      "start.";
  host.set_callback_answer({200, R"({"total": 3})", "application/json", {}});
  struct Case {
    std::string trigger;
    std::string type;
    std::vector<std::string> lines;  // after "Triggering: w" (and the curl line)
  };
  const Case cases[] = {
      {R"({"type": "Request", "kind": "Http"})", "Request",
       {"Run result — w: HTTP 200 OK", R"(  {"total": 3})", note}},
      {R"({"type": "Recurrence"})", "Recurrence", {"Run triggered (Recurrence)", note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    project.write("w/workflow.json", R"({"kind": "Stateless", "definition": {"triggers": {"t": )" + c.trigger +
                                         R"(}, "actions": {}}})");
    ctx.local.log.set({});
    // The host counts requests over the whole test, so the count is taken before each round and
    // must not have moved after it.
    const auto before = host.count("GET", "/workflows/w/runs");
    const auto opened = request(c.type, "{}");
    // The request itself carries the name of the setting that is missing. It is read from the
    // definition's kind and the settings file, before anything is sent.
    ASSERT_EQ(opened.unkept_runs, "Workflows.w.OperationOptions");
    handle_run(ctx, opened, project.path());
    ASSERT_TRUE(loop.run_until([&] { return ctx.tasks.empty(); }, 10min));
    auto msgs = messages();
    // Drops the lines both routes start with: "Triggering: w" and the curl line for HTTP, but just
    // the first for Recurrence, which sends no callback and so logs no curl command.
    msgs.erase(msgs.begin(), msgs.begin() + (c.type == "Request" ? 2 : 1));
    EXPECT_EQ(msgs, c.lines);
    EXPECT_EQ(host.count("GET", "/workflows/w/runs"), before) << "nothing to follow";
    EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
  }

  // The dialog's offer adds the setting and leaves the file's other bytes.
  const std::string settings = "{\n\t\"IsEncrypted\": false,\n\t\"Values\": {\"A\":1.50}\n}";
  project.write("local.settings.json", settings);
  ctx.runs.run_dialog.set(request("Request", "{}"));
  ctx.local.log.set({});
  handle_keep_runs(ctx, "w", project.path());
  ASSERT_TRUE(loop.run_until([&] { return ctx.tasks.empty(); }, 10min));
  EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"),
            "{\n\t\"IsEncrypted\": false,\n\t\"Values\": {\"A\":1.50,\"Workflows.w.OperationOptions\":"
            "\"WithStatelessRunHistory\"}\n}");
  EXPECT_EQ(messages(), (std::vector<std::string>{"🔧 Added Workflows.w.OperationOptions = WithStatelessRunHistory to "
                                                  "local.settings.json — restart func start so the host keeps w's runs."}));
  // The open dialog is updated too, so its offer to keep runs goes away without reopening it.
  EXPECT_FALSE(ctx.runs.run_dialog.peek()->unkept_runs);

  // With the setting, the run is followed as any other.
  EXPECT_FALSE(request("Request", "{}").unkept_runs);
  peers::ScriptedRun scripted;
  scripted.statuses = {"Succeeded"};
  host.script_run("w", scripted);
  // This time the answer names a run by its header and the settings file keeps the history, so
  // both conditions for following the run are met.
  host.set_callback_answer({202, "", "text/plain", {{"x-ms-workflow-run-id", "r-1"}}});
  ctx.local.log.set({});
  run("Request", "{}");
  EXPECT_EQ(messages().back(), "Run complete — w: succeeded");
}

TEST_F(RunRoad, ACallbackRefusedWithoutARunIsATriggerError) {
  // Without a run id header there is no run behind the error. This is the counterpart to the blank
  // payload test, where the same status with the header counts as a started run.
  host.set_callback_answer({500, "boom", "text/plain", {}});
  run("Request");
  EXPECT_EQ(messages().back(), "Trigger error: HTTP 500 Internal Server Error: boom");
  EXPECT_EQ(ctx.local.log.peek().back().level, LogLevel::Error);
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
  EXPECT_EQ(host.count("GET", "/workflows/w/runs"), 0u);  // not followed
  // The failed route keeps the trigger marks.
  EXPECT_TRUE(ctx.runs.runs_since.peek().contains("w"));
  EXPECT_TRUE(ctx.runs.workflows_with_runs.peek().contains("w"));
}

TEST_F(RunRoad, DirectRunOfAnUnknownWorkflowAddsTheHints) {
  host.set_direct_answer({404,
                          R"({"error": {"code": "WorkflowNotFound", "message": "The workflow 'w' could not be found."}})",
                          "application/json",
                          {}});
  // The connection points to an app setting that local.settings.json does not define. No action
  // uses it, so the gate lets the run pass, and the trouble is left for the hints to bring up.
  project.write("connections.json", R"j({"serviceProviderConnections": {"blob": {
    "serviceProvider": {"id": "/serviceProviders/AzureBlob"},
    "parameterValues": {"blobStorageEndpoint": "@appsetting('AzureBlob_blobStorageEndpoint')"}}}})j");
  run("Recurrence");
  const auto msgs = messages();
  // Guards the indexing below: one line for the trigger, one for the error and at least one hint.
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], "Triggering: w");
  EXPECT_TRUE(msgs[1].starts_with("Trigger error: The workflow 'w' could not be found. — if all workflows fail, check "
                                  "AzureWebJobsStorage"))
      << msgs[1];
  EXPECT_TRUE(msgs.back().starts_with("  hint: ")) << msgs.back();
  // Everything after the error line must be a warning, so the hints stand apart from the error
  // they explain.
  for (std::size_t i = 2; i < msgs.size(); ++i) EXPECT_EQ(ctx.local.log.peek()[i].level, LogLevel::Warn);
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));

  // An error that names no missing workflow gets no hints.
  ctx.local.log.set({});
  // With an empty body the message ends after the status text, with no dangling colon.
  host.set_direct_answer({500, "", "text/plain", {}});
  run("schedule");
  EXPECT_EQ(messages(), (std::vector<std::string>{"Triggering: w", "Trigger error: HTTP 500 Internal Server Error"}));
}

TEST_F(RunRoad, ScheduleRunIsTriggeredDirectlyAndFollowed) {
  peers::ScriptedRun scripted;
  scripted.statuses = {"Succeeded"};
  host.script_run("w", scripted);
  // A schedule trigger takes no payload. It goes to the trigger's "run" address on the management
  // API instead of the callback's "invoke", so the log has no curl line.
  run("Recurrence", "");
  EXPECT_EQ(messages(), (std::vector<std::string>{"Triggering: w", "Run triggered (Recurrence)", "Run complete — w: succeeded"}));
  EXPECT_EQ(host.count("POST", "/workflows/w/triggers/manual/run"), 1u);
}

TEST_F(RunRoad, ServiceBusRoutesWithoutAQueueOrEmulator) {
  // Any type that is neither HTTP nor schedule nor a blob trigger is Service Bus.
  run("ApiConnection", "{}", "");
  EXPECT_EQ(messages().back(),
            "This workflow is triggered by Service Bus — cannot resolve the queue name. Check ServiceBus_*QueueName in "
            "local.settings.json.");
  EXPECT_EQ(ctx.local.log.peek().back().level, LogLevel::Warn);
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));

  // A host-name namespace, no emulator setting, nothing listening.
  write_workflow(R"({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "orders"},
    "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus", "operationId": "receiveQueueMessages"}}})");
  project.write("connections.json", R"j({"serviceProviderConnections": {"sb": {
    "serviceProvider": {"id": "/serviceProviders/serviceBus"},
    "parameterValues": {"fullyQualifiedNamespace": "@appsetting('SB_NS')"}}}})j");
  struct Case {
    std::string values;
    std::string failure;
  };
  const std::string refused = " — is the SB Emulator running? (start it from the toolbar)";
  // A namespace such as "orders", with no emulator setting, gives the plain "not running" advice.
  // A localhost namespace, or a connection string with UseDevelopmentEmulator=true, gives the "is
  // the SB Emulator running?" ending.
  const Case cases[] = {
      {R"({"SB_NS": "orders"})", "SB Emulator is not running — start it from the toolbar first."},
      {R"({"SB_NS": "localhost"})", refused},
      {R"({"SB_NS": "orders", "SB_CONN": "Endpoint=sb://localhost;UseDevelopmentEmulator=true;"})", refused},
  };
  for (const auto& c : cases) {
    ctx.local.log.set({});
    project.write("local.settings.json", R"({"IsEncrypted": false, "Values": )" + c.values + "}");
    run("ServiceProvider", "{}", "orders");
    const auto msgs = messages();
    ASSERT_EQ(msgs.size(), 3u) << c.values;
    EXPECT_EQ(msgs[1], "📨 Sending message to localhost:" + std::to_string(ctx.endpoints.sb_port) + "/orders…")
        << "the address used, not the namespace the settings name";
    EXPECT_TRUE(msgs[2].starts_with("❌ Send failed: ")) << msgs[2];
    EXPECT_TRUE(msgs[2].ends_with(c.failure)) << msgs[2];
    EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
  }
  EXPECT_TRUE(ctx.runs.recorder.peek().steps.empty());
}

}  // namespace
