/*
 * Checks what is read from a project's files before a workflow is run by hand: the blob container
 * of a trigger, the route by which the trigger can be started, and whether the run will be kept.
 * Each case writes a workflow file, and a settings file where one matters, then asks the service
 * and compares the answer. The trigger's definition decides the route, while settings supply the
 * queue name and the choice to keep the runs of a stateless workflow.
 */
#include "services/run_request.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using services::run_request::blob_container_for;

// The argument is pasted in as it stands, so it has to be a complete JSON object. The trigger is
// named "t", the name that opened() asks for.
std::string one_trigger(const std::string& trigger) {
  return R"({"definition": {"triggers": {"t": )" + trigger + R"(}, "actions": {}}})";
}

// The type passed in is compared without regard to case, and it has to agree with the trigger in
// the file: asking for "Request" finds nothing, although workflow b has a container. A missing
// workflow and the name ".." give no value instead of an error.
TEST(BlobContainerFor, OnlyServiceProviderTriggersWithAContainer) {
  test_env::TempDir project;
  project.write("logic_apps/b/workflow.json",
                one_trigger(R"({"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"containerName": "inbox"}}})"));
  project.write("logic_apps/r/workflow.json", one_trigger(R"({"type": "Request"})"));
  EXPECT_EQ(blob_container_for(project.path(), "b", "serviceProvider"), "inbox");
  EXPECT_EQ(blob_container_for(project.path(), "b", "Request"), std::nullopt);
  EXPECT_EQ(blob_container_for(project.path(), "r", "ServiceProvider"), std::nullopt);
  EXPECT_EQ(blob_container_for(project.path(), "missing", "ServiceProvider"), std::nullopt);
  EXPECT_EQ(blob_container_for(project.path(), "..", "ServiceProvider"), std::nullopt);
}

}  // namespace

namespace {

using services::run_request::RunRequest;
using services::run_request::TriggerRoute;

// The request the run dialog opens with for trigger "t" of the project's
// workflow "w", as the files stand.
RunRequest opened(const std::string& workflow_json, const std::string& settings, const std::string& type) {
  test_env::TempDir project;
  project.write("w/workflow.json", workflow_json);
  project.write("local.settings.json", settings);
  return services::run_request::read_run_request(project.path(), "w", "t", type);
}

TEST(ReadRunRequest, TheTriggersOwnDefinitionDecidesWhetherAndHowItRuns) {
  // One setting is empty and one has a value, to tell apart a reference that leads to a name from
  // one that does not.
  const std::string settings = R"({"Values": {"FfcServiceBusTopic": "", "OrdersQueue": "orders-in"}})";
  struct Case {
    std::string what;
    std::string trigger;
    std::string type;
    TriggerRoute route;
    std::optional<std::string> queue;
    std::optional<std::string> setting;
    std::string reason_start;  // for None
  };
  // The reference to FfcServiceBusTopic is empty, so there is no queue, but the route stays
  // ServiceBus and the setting's name is still returned. With OrdersQueue both come back: the
  // value orders-in and the name of the setting.
  const Case cases[] = {
      {"managed connection", R"({"type": "ApiConnection", "inputs": {"host": {"connection": {"referenceName": "eventhubs"}}}})",
       "ApiConnection", TriggerRoute::None, std::nullopt, std::nullopt,
       "its trigger (ApiConnection) is served by a managed API connection in the cloud"},
      {"e-mail notification", R"({"type": "ApiConnectionNotification", "inputs": {}})", "ApiConnectionNotification",
       TriggerRoute::None, std::nullopt, std::nullopt, "its trigger (ApiConnectionNotification) is served by"},
      {"built-in event hub",
       R"({"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/eventHub"}}})",
       "ServiceProvider", TriggerRoute::None, std::nullopt, std::nullopt,
       "its trigger listens to /serviceProviders/eventHub, which has no local emulator here"},
      {"topic from an empty setting",
       R"j({"type": "ServiceProvider", "inputs": {"parameters": {"topicName": "@appsetting('FfcServiceBusTopic')", "subscriptionName": "s"},
         "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}})j",
       "ServiceProvider", TriggerRoute::ServiceBus, std::nullopt, "FfcServiceBusTopic", ""},
      {"queue from a set setting",
       R"j({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "@appsetting('OrdersQueue')"},
         "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}})j",
       "ServiceProvider", TriggerRoute::ServiceBus, "orders-in", "OrdersQueue", ""},
      {"request", R"({"type": "Request", "kind": "Http"})", "Request", TriggerRoute::Http, std::nullopt, std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunRequest r = opened(one_trigger(c.trigger), settings, c.type);
    EXPECT_EQ(r.route, c.route);
    EXPECT_EQ(r.input_queue, c.queue);
    EXPECT_EQ(r.entity_setting, c.setting);
    // Comparing the start is enough, since a case may give just the first words of the reason.
    EXPECT_TRUE(r.no_route.starts_with(c.reason_start)) << r.no_route;
    // A reason is present exactly when there is no route; a request that can run must not carry
    // one.
    EXPECT_EQ(r.no_route.empty(), c.reason_start.empty());
    EXPECT_FALSE(r.chat);
  }
  // Index 3 is the topic case, so a case inserted before it would make this line test something
  // else.
  const RunRequest topic = opened(one_trigger(cases[3].trigger), settings, "ServiceProvider");
  EXPECT_TRUE(topic.topic);

  // An agent's chat trigger takes the request route.
  const RunRequest chat =
      opened(R"({"kind": "Agent", "definition": {"triggers": {"t": {"type": "Agent", "kind": "Agent"}}}})", "{}", "Agent");
  EXPECT_EQ(chat.route, TriggerRoute::Http);
  EXPECT_TRUE(chat.chat);
}

// The key contains the workflow's name, so for w it is Workflows.w.OperationOptions, and the same
// option set for another workflow does not count. The value is matched in any letter case. A
// stateful workflow needs no setting.
TEST(ReadRunRequest, AStatelessWorkflowsRunsAreKeptOnlyWithItsSetting) {
  const std::string stateless = R"({"kind": "Stateless", "definition": {"triggers": {"t": {"type": "Request"}}}})";
  struct Case {
    std::string workflow_json;
    std::string settings;
    bool unkept;
  };
  const Case cases[] = {
      {stateless, "{}", true},
      {stateless, R"({"Values": {"Workflows.w.OperationOptions": "WithStatelessRunHistory"}})", false},
      {stateless, R"({"Values": {"Workflows.w.OperationOptions": "withstatelessrunhistory"}})", false},
      {stateless, R"({"Values": {"Workflows.other.OperationOptions": "WithStatelessRunHistory"}})", true},
      {R"({"kind": "Stateful", "definition": {"triggers": {"t": {"type": "Request"}}}})", "{}", false},
  };
  for (const auto& c : cases) {
    const RunRequest r = opened(c.workflow_json, c.settings, "Request");
    // The result is the name of the setting to add, not a flag, and it has no value when the runs
    // are kept.
    EXPECT_EQ(r.unkept_runs, c.unkept ? std::optional<std::string>("Workflows.w.OperationOptions") : std::nullopt)
        << c.settings;
  }
}

}  // namespace
