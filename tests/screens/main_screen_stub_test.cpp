/*
 * Drives the main screen in an in-memory UI host, against a temporary project with one workflow
 * that can run as it is and one whose trigger is bound to a cloud Service Bus. The fixture writes
 * the project and mounts the screen anew for each test. Tests then click and type as a user would,
 * and wait for pending work before reading results that depend on it. Outcomes are read from three
 * places: the rendered page, the saved configuration with its last payloads, and
 * local.settings.json on disk.
 */
#include "screens/main_screen_stub.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "services/workflows.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;

const std::string kReady = R"js({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}}})js";
// Leads to the cloud in three steps: connectionName serviceBus picks the entry in kConnections,
// which names the setting serviceBus_connectionString, whose value in kSettings has a
// servicebus.windows.net host.
const std::string kCloudBound = R"js({"definition": {"triggers": {"On_message": {"type": "ServiceProvider",
  "inputs": {"parameters": {"queueName": "orders-in"}, "serviceProviderConfiguration": {"connectionName": "serviceBus",
  "operationId": "receiveQueueMessages", "serviceProviderId": "/serviceProviders/serviceBus"}}}}}})js";
const std::string kConnections = R"js({"serviceProviderConnections": {"serviceBus": {
  "parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
  "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})js";
const std::string kSettings = R"js({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
  "serviceBus_connectionString": "Endpoint=sb://contoso.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=c2VjcmV0"}})js";

class MainScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // Clears the configuration saved by an earlier test, so no remembered payload carries over.
    // The error_code overload keeps a failed removal from throwing.
    fs::remove_all(config::config_path().parent_path(), ec);
    // Nothing answers: a run that gets through fails fast instead of reaching a real host.
    services::workflows::set_management_base("http://127.0.0.1:" + std::to_string(peers::free_port()) +
                                             "/runtime/webhooks/workflow/api/management");
    // The project is complete before the mount, so the screen's first listing already finds both
    // workflows.
    project_.write("orders/workflow.json", kReady);
    project_.write("queue-reader/workflow.json", kCloudBound);
    project_.write("connections.json", kConnections);
    project_.write("local.settings.json", kSettings);
    host_.mount(ui::component(screens::MainScreenWithContext,
                              screens::MainScreenProps{project_.path().string(), {}, light_, chosen_}));
    host_.wait_blocking();
  }
  // The management base outlives the fixture, so it is reset here to keep this test's dead port
  // from reaching later tests.
  void TearDown() override { services::workflows::set_management_base(""); }

  // A failed ASSERT in here returns only from this helper, and the calling test goes on.
  void open_dialog(std::string_view workflow) {
    host_.find(".workflow-item", workflow).find(".btn-run").click();
    host_.wait_blocking();
    ASSERT_TRUE(host_.find("#run-dialog-textarea")) << workflow;
  }
  void run_with(std::string body) {
    host_.find("#run-dialog-textarea").input(std::move(body));
    host_.find("#run-dialog-footer .btn-run").click();
    host_.wait_blocking();
  }
  // Reads the configuration from disk on each call, so it sees what was really saved; empty when
  // the workflow has no payload.
  std::optional<std::string> remembered(const std::string& workflow) {
    return config::load().get_last_payload(project_.path().string(), workflow);
  }

  // Members are destroyed in reverse order: the host and its mounted screen go first, while the
  // signals and the project folder they were given still exist.
  test_env::TempDir project_;
  ui::Signal<bool> light_{false};
  ui::Signal<bool> chosen_{false};
  ui::TestHost host_;
};

TEST_F(MainScreenTest, ListsTheProjectsWorkflowsAndSelectsOnClick) {
  ASSERT_EQ(host_.find_all(".workflow-item").size(), 2u);
  EXPECT_TRUE(host_.find(".main-detail-empty"));
  host_.find(".workflow-item", "orders").click();
  host_.wait_blocking();  // the run list request ends before the test does
  EXPECT_TRUE(host_.find(".workflow-item.selected", "orders"));
  EXPECT_EQ(host_.find(".main-detail-title").text(), "orders");
}

TEST_F(MainScreenTest, TheGateDialogReplacesTheRunWithNoConsoleLineAndNoPayloadSaved) {
  open_dialog("queue-reader");
  EXPECT_EQ(host_.find(".dialog-blob-container").text(), "📨 orders-in");
  run_with("{\"order\": 1}");
  EXPECT_FALSE(host_.find("#run-dialog-textarea"));
  ASSERT_TRUE(host_.find("#run-dialog.run-gate-dialog"));
  EXPECT_TRUE(host_.find_all(".log-msg").empty());
  EXPECT_FALSE(remembered("queue-reader"));
  // This is the SharedAccessKey value from kSettings, which must not show anywhere in the page
  // while the gate explains the problem.
  EXPECT_EQ(host_.html().find("c2VjcmV0"), std::string::npos);

  host_.find("#run-dialog-footer .btn-run").click();  // "Set up local files"
  EXPECT_FALSE(host_.find("#run-dialog"));
  EXPECT_FALSE(host_.find_all(".log-msg.ok").empty());
  // The setting is now rewritten on disk, with the cloud host gone from it.
  EXPECT_EQ(test_env::read_file(project_.path() / "local.settings.json").find("contoso.servicebus"), std::string::npos);
}

// A literal connection string in connections.json is a value, not the name
// of a setting: the run stays gated, the fix writes nothing for it, and its
// secret reaches neither the dialog nor the console.
TEST_F(MainScreenTest, ALiteralCloudConnectionStringKeepsTheGateAndItsSecret) {
  // Replaces the file after the screen has mounted, so the gate has to judge the connections as
  // they are at the time of the run.
  project_.write("connections.json", R"js({"serviceProviderConnections": {"serviceBus": {
    "parameterValues": {"connectionString": "Endpoint=sb://contoso.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=S3cret;ConnectionRetries=3"},
    "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})js");
  const std::string settings = test_env::read_file(project_.path() / "local.settings.json");
  // The second pass shows that pressing the fix button did not open the gate: the same run is
  // stopped again, and the settings file still equals the copy taken before the first attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    open_dialog("queue-reader");
    run_with("{}");
    ASSERT_TRUE(host_.find("#run-dialog.run-gate-dialog")) << "attempt " << attempt;
    EXPECT_EQ(host_.html().find("S3cret"), std::string::npos);
    host_.find("#run-dialog-footer .btn-run").click();  // "Set up local files"
    EXPECT_EQ(test_env::read_file(project_.path() / "local.settings.json"), settings);
    for (const auto& line : host_.find_all(".log-msg")) {
      EXPECT_EQ(line.text().find("S3cret"), std::string::npos) << line.text();
    }
  }
}

// The orders workflow has a Request trigger and no cloud connection, so its run passes the gate
// and its body is saved. The whitespace-only body that follows must leave that saved one in place,
// which the third opening confirms by offering it again.
TEST_F(MainScreenTest, ABlankBodyIsNotRememberedSoTheEarlierOneIsOfferedAgain) {
  open_dialog("orders");
  run_with("{\"first\": true}");
  EXPECT_EQ(remembered("orders"), "{\"first\": true}");

  open_dialog("orders");
  EXPECT_EQ(host_.find("#run-dialog-textarea").value(), "{\"first\": true}");
  run_with("  \n");
  EXPECT_EQ(remembered("orders"), "{\"first\": true}");
  open_dialog("orders");
  EXPECT_EQ(host_.find("#run-dialog-textarea").value(), "{\"first\": true}");

  host_.find("#run-dialog-footer .btn", "Cancel").click();
  EXPECT_FALSE(host_.find("#run-dialog"));
}

}  // namespace
