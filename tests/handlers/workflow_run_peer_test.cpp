// The blob and Service Bus routes of a run against the real storage emulator
// and the AMQP test broker, with the fake management host for following.
#include <gtest/gtest.h>

#include "handlers/workflow_run.h"
#include "platform/rt/loop.h"
#include "services/azurite_client.h"
#include "services/run_request.h"
#include "services/workflow_definitions.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/azurite.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

using namespace handlers::workflow_run;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;

// Fixture for runs triggered through handle_run. The emulator and the broker are started once and
// shared by the suite, while the loop, the management host, the project folder and the session are
// new for each test. Nothing here empties the shared peers between tests, so a container or
// message left by one test can be met by the next; a test that needs something to be absent must
// use a name no other test creates.
class RunRoadPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    azurite_ = new peers::Azurite();
    broker_ = new peers::AmqpBroker({"orders"});
  }
  static void TearDownTestSuite() {
    // The blob settings belong to the client, not to the fixture, so they are put back to their
    // defaults here; otherwise the key of the ended emulator would stay configured for later
    // suites in the same process.
    azurite_client::configure(azurite_client::BlobSettings{});
    delete broker_;
    delete azurite_;
  }

  RunRoadPeer() {
    ctx.endpoints.blob_port = azurite_->blob_port();
    // The client needs the emulator's own account key before a test makes its first container or
    // upload call.
    azurite_client::BlobSettings blob;
    blob.account_key = azurite_->key();
    azurite_client::configure(blob);
    ctx.endpoints.management_port = host.port();
    host.set_workflows(json::array({{{"name", "w"}}}));
    ctx.endpoints.sb_port = broker_->port();
    // Run outcomes go to a sink that does nothing, so a finished run notifies nobody during the
    // tests. The destructor replaces it with an empty one.
    set_notification_sink([](RunOutcome, const std::string&, const std::string&) {});
    project.write("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
  }
  ~RunRoadPeer() override {
    // A test that stopped early can leave a trigger task pending. Cancelling in the destructor
    // body happens while the loop, host and project that the task may use are all still alive.
    ctx.tasks.cancel();
    set_notification_sink({});
  }

  // A blob-triggered workflow watching INBOX whose actions use OTHER.
  void blob_workflow(const std::string& inbox, const std::string& other) {
    project.write("w/workflow.json", R"({"definition": {"triggers": {"t": {"type": "ServiceProvider",
      "inputs": {"parameters": {"path": ")" + inbox + R"("}, "serviceProviderConfiguration": {
        "connectionName": "AzureBlob", "operationId": "whenABlobIsAddedOrModified", "serviceProviderId": "/serviceProviders/AzureBlob"}}}},
      "actions": {"Copy": {"type": "ServiceProvider", "inputs": {"parameters": {"containerName": ")" + other + R"("},
        "serviceProviderConfiguration": {"connectionName": "AzureBlob", "operationId": "uploadBlob", "serviceProviderId": "/serviceProviders/AzureBlob"}}}}}})");
    // The j delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, after the appsetting name, which would end a plain raw string.
    project.write("connections.json", R"j({"serviceProviderConnections": {"AzureBlob": {
      "serviceProvider": {"id": "/serviceProviders/AzureBlob"},
      "parameterValues": {"connectionString": "@appsetting('AzureWebJobsStorage')"}}}})j");
    // Replaces the empty Values written by the constructor, so that the setting named in
    // connections.json has a value.
    project.write("local.settings.json",
                  R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  }

  // Runs the request the dialog would hand on (read from the project as the
  // dialog reads it, with the queue it showed); counts the definition reads.
  void run(const std::string& type, const std::string& queue = "", const std::string& payload = R"({"id": 7})") {
    auto request = services::run_request::read_run_request(project.path(), "w", "t", type);
    // An empty name stands for no queue at all, which is what the blob tests pass by default.
    request.input_queue = queue.empty() ? std::nullopt : std::optional(queue);
    request.body = payload;
    // Taken after read_run_request, so reading the request does not count: definition_reads holds
    // only the loads made by handle_run and its task.
    const std::size_t before = services::workflows::definition_loads();
    handle_run(ctx, std::move(request), project.path());
    // handle_run leaves its work in ctx.tasks, so the log and the run state are final only once
    // that is empty.
    ASSERT_TRUE(loop.run_until([&] { return ctx.tasks.empty(); }, 10min)) << "the trigger task did not end";
    definition_reads = services::workflows::definition_loads() - before;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : ctx.local.log.peek()) out.push_back(line.msg);
    return out;
  }

  std::size_t definition_reads = 0;  // by the last run
  static peers::Azurite* azurite_;
  static peers::AmqpBroker* broker_;
  // Members are destroyed in reverse order, so the session goes first and the loop last; keep ctx
  // below what its tasks use.
  rt::TestLoop loop;
  peers::FakeManagementHost host;
  test_env::TempDir project;
  session::ProjectSession ctx;
};

peers::Azurite* RunRoadPeer::azurite_ = nullptr;
peers::AmqpBroker* RunRoadPeer::broker_ = nullptr;

TEST_F(RunRoadPeer, BlobRouteChecksTheContainersThenWatches) {
  blob_workflow("inbox", "archive");
  ASSERT_TRUE(azurite_client::create_container(azurite_->blob_port(), "inbox").ok());
  // The container now exists and holds one blob, yet it must still be reported as empty.
  ASSERT_TRUE(azurite_client::upload_blob_bytes_sync(azurite_->blob_port(), "inbox", "folder/.keep", "").ok());

  // Only a folder placeholder: empty.
  run("ServiceProvider");
  EXPECT_EQ(messages().back(), "❌ Container 'inbox' is empty — upload a file first.");
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));

  // A file, but the definition also names a container that is not there.
  ASSERT_TRUE(azurite_client::upload_blob_bytes_sync(azurite_->blob_port(), "inbox", "folder/order.json", "{}").ok());
  // The log is cleared before each further run, so that comparing the whole list shows just that
  // run's lines.
  ctx.local.log.set({});
  run("ServiceProvider");
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Triggering: w",
                            "❌ Container 'archive' does not exist in Azurite — create it first (🔌 Connectors → 🗄 Blob → + Create)."}));
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));

  // Everything in place: nothing is sent, the host's own trigger run is followed.
  ASSERT_TRUE(azurite_client::create_container(azurite_->blob_port(), "archive").ok());
  peers::ScriptedRun scripted;
  scripted.appear_after = 3;
  scripted.statuses = {"Succeeded"};
  host.script_run("w", scripted);
  ctx.local.log.set({});
  run("ServiceProvider");
  // The inbox holds two blobs, folder/.keep and folder/order.json, but the count is 1 because the
  // placeholder is left out.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Triggering: w", "👁 Watching 'inbox' (1 file(s)) — polling for a run…",
                                                  "Run complete — w: succeeded"}));
  EXPECT_EQ(host.count("POST", ""), 0u);
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
  EXPECT_EQ(definition_reads, 1u) << "the containers the definition names come from the one read";
}

TEST_F(RunRoadPeer, AMissingContainerIsNamedAndOnlyASilentPortAsksForAzurite) {
  // No test creates missing-box. It is the watched container and the run ends on it, so the log
  // has no line about archive, whether or not an earlier test made that one.
  blob_workflow("missing-box", "archive");
  run("ServiceProvider");
  EXPECT_EQ(messages(), (std::vector<std::string>{"Triggering: w",
                                                  "❌ Container 'missing-box' does not exist in Azurite — create it "
                                                  "first (🔌 Connectors → 🗄 Blob → + Create)."}));
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));

  // Nothing listens: a failed listing, not an empty or missing container.
  ctx.endpoints.blob_port = peers::free_port();
  ctx.local.log.set({});
  run("ServiceProvider");
  // The reason in the middle comes from the failed connection and can vary, so only the fixed
  // start and end are compared.
  EXPECT_TRUE(messages().back().starts_with("❌ Cannot list container 'missing-box': ")) << messages().back();
  EXPECT_TRUE(messages().back().ends_with(" — is Azurite running?")) << messages().back();
  EXPECT_EQ(ctx.local.log.peek().back().level, LogLevel::Error);
  EXPECT_FALSE(ctx.runs.running_workflows.peek().contains("w"));
}

TEST_F(RunRoadPeer, ServiceBusRouteSendsOneJsonMessageToTheDialogsQueue) {
  project.write("w/workflow.json", R"({"definition": {"triggers": {"t": {"type": "ServiceProvider",
    "inputs": {"parameters": {"queueName": "orders"}, "serviceProviderConfiguration": {
      "serviceProviderId": "/serviceProviders/serviceBus", "operationId": "receiveQueueMessages"}}}}, "actions": {}}})");
  peers::ScriptedRun scripted;
  scripted.appear_after = 2;
  scripted.statuses = {"Succeeded"};
  host.script_run("w", scripted);
  // Recording has to be on before the run, since the test expects the send to be added as a step.
  ctx.runs.recorder.update([&](services::recorder::RecorderState& s) { s.start("rec", project.path().string()); });
  run("ServiceProvider", "orders", R"({"id": 7})");
  const auto msgs = messages();
  // Checked first because the lines below index into the list; a shorter log would be read out of
  // bounds.
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[1], "📨 Sending message to localhost:" + std::to_string(ctx.endpoints.sb_port) + "/orders…");
  EXPECT_EQ(msgs[2], "✅ Message sent — waiting for workflow run…");
  EXPECT_EQ(msgs[3], "Run complete — w: succeeded");
  auto on_queue = broker_->messages("orders");
  ASSERT_EQ(on_queue.size(), 1u);
  // The body arrives exactly as typed, including the space after the colon, so it was not parsed
  // and written out again.
  EXPECT_EQ(on_queue[0].body, R"({"id": 7})");
  EXPECT_EQ(on_queue[0].content_type, "application/json");
  EXPECT_EQ(definition_reads, 1u);
  const auto& steps = ctx.runs.recorder.peek().steps;
  ASSERT_EQ(steps.size(), 1u);
  // std::get throws if the step is of another kind, so this checks the kind as well as the queue,
  // body and content type.
  EXPECT_EQ(std::get<services::scenario::SendMessage>(steps[0]),
            (services::scenario::SendMessage{"orders", R"({"id": 7})", "application/json"}));
}

}  // namespace
