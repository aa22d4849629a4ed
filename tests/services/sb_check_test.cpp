/*
 * Checks how Service Bus queues, namespaces and settings are read out of a project folder. Small
 * builders compose the JSON of workflows, connections and settings, which the detection tests
 * write to a temporary folder whose path they pass on. A value may sit in connections.json
 * directly or lead through an `@appsetting` reference to the Values of local.settings.json; a
 * linked namespace is the last resort. Two tests also touch state outside the project folder: one
 * saves the user configuration and later an empty one, the other writes the emulator's Config.json
 * below HOME.
 */
#include "services/sb_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "services/config.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::sb_check;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// Includes the leading dot, so a bare namespace plus this text is the full host name.
const std::string kSuffix = "." + std::string(kSbDnsSuffix);

// params is pasted in as it stands and has to be the text of a complete JSON value, while
// operation goes between quotes and must need no escaping.
std::string sb_trigger(const std::string& params, const std::string& operation = "receiveQueueMessages") {
  return R"({"type": "ServiceProvider", "inputs": {"parameters": )" + params +
         R"(, "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus", "operationId": ")" +
         operation + R"("}}})";
}
// An action has the same shape as a trigger and differs here only in its operation; the detection
// tells them apart by the section they stand in.
std::string sb_action(const std::string& queue) { return sb_trigger(R"({"queueName": ")" + queue + R"("})", "sendMessage"); }

// The blob connection comes first and has a namespace too, so choosing by position and not by
// provider id would give blob.example.
std::string sb_connections(const std::string& parameter_values) {
  return R"({"serviceProviderConnections": {
    "other": {"serviceProvider": {"id": "/serviceProviders/AzureBlob"}, "parameterValues": {"fullyQualifiedNamespace": "blob.example"}},
    "sb": {"serviceProvider": {"id": "/serviceProviders/serviceBus"}, "parameterValues": )" +
         parameter_values + "}}}";
}

std::string settings(const std::string& values) { return R"({"IsEncrypted": false, "Values": )" + values + "}"; }

// A project with triggers and actions spread over scopes, conditions and
// switches, app-setting references, a session trigger and files to skip.
void write_fixture_project(const test_env::TempDir& dir) {
  // The namespace takes the whole route: the reference names SB_NS, its value is "orders", and the
  // suffix is added to that.
  dir.write("connections.json", sb_connections(R"j({"fullyQualifiedNamespace": "@appsetting('SB_NS')"})j"));
  // The blanks around the queue name must be trimmed after the lookup, and the number in N must
  // not upset the reading of the other values.
  dir.write("local.settings.json", settings(R"({"SB_NS": "orders", "ORDERS_QUEUE": " orders ", "N": 3})"));
  // The send action sits two levels down, in a Foreach within a Scope, so it is found only if
  // nested actions are followed.
  dir.write("wf-a/workflow.json", R"({"definition": {
    "triggers": {"t": )" + sb_trigger(R"j({"queueName": "@appsetting('ORDERS_QUEUE')"})j") + R"(},
    "actions": {"Scope": {"type": "Scope", "actions": {"Loop": {"type": "Foreach", "actions": {"Send": )" +
                                         sb_action("audit") + R"(}}}}}}})");
  // Covers the else branch of a condition, the cases of a switch and its default. The session
  // trigger has another type and no provider id, and is still to be recognised; NotSb has a
  // queueName but is a plain Http action and must add nothing.
  dir.write("wf-b/workflow.json", R"({"definition": {
    "triggers": {
      "plain": )" + sb_trigger(R"({"queueName": "orders"})") + R"(,
      "session": {"kind": "ServiceBusTrigger", "type": "Other", "inputs": {"parameters": {"entityName": "orders"},
                  "serviceProviderConfiguration": {"operationId": "onNewMessagesFromQueueSession"}}},
      "http": {"type": "Request", "kind": "Http"}},
    "actions": {
      "Cond": {"type": "If", "actions": {}, "else": {"actions": {"ToOrders": )" + sb_action("orders") + R"(, "Again": )" +
                                         sb_action("orders") + R"(}}},
      "Switch": {"type": "Switch", "cases": {"c1": {"actions": {"Bill": )" + sb_action("billing") + R"(}},
                                             "c2": {"actions": {"Deep": {"type": "Scope", "actions": {"Z": )" +
                                         sb_action("audit") + R"(}}}}},
                 "default": {"actions": {"Def": )" + sb_action("fallback") + R"(}}},
      "NotSb": {"type": "Http", "inputs": {"parameters": {"queueName": "nope"}}}}}})");
  // No "definition": the document itself is scanned.
  dir.write("wf-c/workflow.json", R"({
    "triggers": {"t": )" + sb_trigger(R"({"queueName": "", "entityName": "ignored"})") + R"(},
    "actions": {"S": )" + sb_trigger(R"({"queueOrTopicName": "zeta"})") + "}}");
  // A workflow that cannot be parsed is skipped and must not spoil the results of the others.
  dir.write("broken/workflow.json", "{not json");
  dir.write("notes.txt", "not a workflow");
}

TEST(SbCheck, DetectsQueuesOfAFixtureProject) {
  test_env::TempDir dir;
  write_fixture_project(dir);
  const auto [ns, queues] = detect_sb_queues(dir.path().string());
  EXPECT_EQ(ns, "orders" + kSuffix);
  // The five queues come sorted by name: audit, billing, fallback, orders, zeta. Neither "nope"
  // nor "ignored" may appear.
  ASSERT_EQ(queues.size(), 5u);
  EXPECT_EQ(queues[0].name, "audit");
  // The order of workflows within a queue is left open here, so the matcher accepts either.
  EXPECT_THAT(queues[0].action_workflows, UnorderedElementsAre("wf-a", "wf-b"));
  EXPECT_TRUE(queues[0].trigger_workflows.empty());
  // The fields in order are name, namespace, trigger workflows, action workflows and the session
  // flag.
  EXPECT_EQ(queues[1], (SbQueueInfo{"billing", ns, {}, {"wf-b"}, false}));
  EXPECT_EQ(queues[2], (SbQueueInfo{"fallback", ns, {}, {"wf-b"}, false}));
  EXPECT_EQ(queues[3].name, "orders");
  EXPECT_THAT(queues[3].trigger_workflows, UnorderedElementsAre("wf-a", "wf-b"));
  EXPECT_THAT(queues[3].action_workflows, ElementsAre("wf-b"));  // two actions, listed once
  // One session trigger is enough: wf-b also has a plain trigger on this queue, and wf-a another,
  // yet the queue as a whole needs sessions.
  EXPECT_TRUE(queues[3].requires_session);
  // wf-c's node carries a receive operation but stands under actions, and so it counts as an
  // action.
  EXPECT_EQ(queues[4], (SbQueueInfo{"zeta", ns, {}, {"wf-c"}, false}));

  EXPECT_EQ(trigger_queue_for(dir.path().string(), "wf-b"), std::make_pair(ns, std::string("orders")));
  // The trigger's queueName is empty, which ends the search before entityName, so the workflow has
  // no trigger queue.
  EXPECT_EQ(trigger_queue_for(dir.path().string(), "wf-c"), std::nullopt);
}

TEST(SbCheck, LogicAppsFolderAndMissingFilesGiveLess) {
  test_env::TempDir dir;
  dir.write("logic_apps/wf/workflow.json",
            R"({"definition": {"triggers": {"t": )" + sb_trigger(R"({"queueName": "q"})") + "}}}");
  // Once a logic_apps folder exists only its workflows are read, so this one beside it must not be
  // listed.
  dir.write("wf-outside/workflow.json",
            R"({"definition": {"triggers": {"t": )" + sb_trigger(R"({"queueName": "outside"})") + "}}}");
  const auto [ns, queues] = detect_sb_queues(dir.path().string());
  // Without connections and settings the namespace is empty, but the queues are still found.
  EXPECT_EQ(ns, "");
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_EQ(queues[0], (SbQueueInfo{"q", "", {"wf"}, {}, false}));

  // A folder that does not exist gives empty results and no exception.
  const auto missing = detect_sb_queues((dir.path() / "nowhere").string());
  EXPECT_EQ(missing.first, "");
  EXPECT_TRUE(missing.second.empty());
}

TEST(SbCheck, ResolvesQueueNames) {
  const SettingsMap settings = {{"ORDERS_QUEUE", " orders "}, {"BLANK", "  "}};
  // queueName is looked at before entityName, and only strings count. A reference is resolved and
  // trimmed: ORDERS_QUEUE holds " orders " and gives "orders", while BLANK trims to nothing and
  // gives no queue. With a blank in front the text is no reference, so it is merely trimmed and
  // kept as a name.
  struct Case {
    std::string params;
    std::optional<std::string> queue;
  } cases[] = {
      {R"({"queueName": "", "entityName": "x"})", std::nullopt},  // an empty string stops the search
      {R"({"queueName": 7, "entityName": "x"})", "x"},            // a non-string is skipped
      {R"j({"queueName": "@appsetting('ORDERS_QUEUE')"})j", "orders"},
      {R"j({"queueName": "@appsetting('MISSING')"})j", std::nullopt},
      {R"j({"queueName": "@appsetting('BLANK')"})j", std::nullopt},
      {R"j({"queueName": " @appsetting('ORDERS_QUEUE')"})j", "@appsetting('ORDERS_QUEUE')"},  // not a reference
      {R"({"queueOrTopicName": "t1"})", "t1"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json node = Json::parse(R"({"inputs": {"parameters": )" + c.params + "}}");
    EXPECT_EQ(resolve_queue_name(node, settings), c.queue) << c.params;
  }
  EXPECT_EQ(resolve_appsetting("@appsetting('')", {{"", "empty key"}}), "empty key");
  // The opening `@appsetting('` takes 13 characters and the closing `')` 2, so a reference has at
  // least 15. This text has 14, with one quote serving both ends, and comes back unchanged.
  EXPECT_EQ(resolve_appsetting("@appsetting(')", settings), "@appsetting(')");  // too short to be one
}

TEST(SbCheck, NormalisesNamespacesAndReadsConnectionStrings) {
  for (const std::string bare : {"orders", " orders "}) EXPECT_EQ(normalise_sb_fqdn(bare), "orders" + kSuffix);
  // localhost, IP addresses and names that already contain a dot are kept, as a suffix would make
  // them wrong hosts.
  for (const std::string kept : {"localhost", "127.0.0.1", "127.foo", "::1", "10.1.2.3", "orders.example"}) {
    EXPECT_EQ(normalise_sb_fqdn(kept), kept);
  }
  // A blank name is not rejected here but gives the suffix alone, so callers have to rule out
  // blanks first.
  EXPECT_EQ(normalise_sb_fqdn("  "), kSuffix);

  struct Case {
    std::string text;
    std::optional<std::string> host;
  } cases[] = {
      {"Endpoint=sb://orders.example/;SharedAccessKeyName=RootManageSharedAccessKey", "orders.example"},
      {"Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=k;"
       "UseDevelopmentEmulator=true",
       "localhost"},
      {"Endpoint=sb:///;Endpoint=sb://b", "b"},
      {" Endpoint=sb://host:5671// ; x", "host:5671"},
      {"endpoint=sb://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fqdn_from_conn_str(c.text), c.host) << c.text;
}

TEST(SbCheck, FindsTheNamespaceByRule) {
  // The rows follow the fallbacks: the connection's namespace, its connection string, then
  // settings whose value looks like a namespace, and the linked one last. A value that already
  // holds the suffix is taken whole, with scheme and port, while "orders-sb" and "sbns-dev" get
  // the suffix added.
  struct Case {
    std::string name;
    std::optional<std::string> connections;
    std::string values;
    std::optional<std::string> linked;
    std::string expected;
  } cases[] = {
      {"blank namespace falls through to the connection string",
       sb_connections(R"j({"fullyQualifiedNamespace": "@appsetting('NS')", "connectionString": "@appsetting('CS')"})j"),
       R"({"NS": "", "CS": "Endpoint=sb://from-cs.example/;SharedAccessKey=x"})", std::nullopt, "from-cs.example"},
      {"host of a connection string is not normalised",
       sb_connections(R"({"connectionString": "Endpoint=sb://bare;SharedAccessKey=x"})"), "{}", std::nullopt, "bare"},
      {"suffix with scheme and port in a setting",
       std::nullopt, R"({"X": "amqps://orders)" + kSuffix + R"(:5671"})", std::nullopt,
       "amqps://orders" + kSuffix + ":5671"},
      {"name ending in -sb", std::nullopt, R"({"X": "orders-sb"})", std::nullopt, "orders-sb" + kSuffix},
      {"name starting with sbns-", std::nullopt, R"({"X": " sbns-dev "})", std::nullopt, "sbns-dev" + kSuffix},
      {"case matters", std::nullopt, R"({"X": "MyServiceBus"})", std::nullopt, ""},
      {"linked namespace is the last resort", std::nullopt, R"({"X": "plain"})", "linked.example", "linked.example"},
      {"project files win over the link", std::nullopt, R"({"X": "orders-sb"})", "linked.example",
       "orders-sb" + kSuffix},
  };
  for (const auto& c : cases) {
    // A new folder for each row keeps a connections.json from an earlier row out of the rows that
    // have none.
    test_env::TempDir dir;
    if (c.connections) dir.write("connections.json", *c.connections);
    dir.write("local.settings.json", settings(c.values));
    EXPECT_EQ(detect_sb_queues(dir.path().string(), c.linked).first, c.expected) << c.name;
  }
}

TEST(SbCheck, TakesTheLinkedNamespaceFromTheUserConfiguration) {
  test_env::TempDir dir;
  dir.write("wf/workflow.json", R"({"definition": {"triggers": {"t": )" + sb_trigger(R"({"queueName": "q"})") + "}}}");
  services::config::AppConfig cfg;
  services::config::WorkspaceLink link;
  link.resource_group = "rg";
  link.sb_namespace = "linked-ns.example";
  // The link is filed under the exact text of the folder path, the same text that is passed to the
  // detection below.
  cfg.workspace_links[dir.path().string()] = link;
  // Saving has to come first, because the detection is given only the folder and reads the link
  // from the stored configuration.
  services::config::save(cfg);
  const auto [ns, queues] = detect_sb_queues(dir.path().string());
  EXPECT_EQ(ns, "linked-ns.example");
  ASSERT_EQ(queues.size(), 1u);
  // The linked name reaches each queue as it is, without a suffix being added.
  EXPECT_EQ(queues[0].namespace_, "linked-ns.example");
  EXPECT_EQ(trigger_queue_for(dir.path().string(), "wf"), std::make_pair(ns, std::string("q")));
  // Another folder text is another key.
  EXPECT_EQ(detect_sb_queues(dir.path().string() + "/").first, "");
  // Stores an empty configuration so that the link does not reach tests that run later.
  services::config::save({});
}

TEST(SbCheck, FindsTheConnectionStringAndNamespaceSettings) {
  // The result pairs a setting's key with its value. A key referenced by the connection is
  // reported even if Values lacks it, with an empty value; a null value is reported as empty too.
  // Without a reference the search goes by name, and a fitting name with an unfitting value, such
  // as "orders", is passed over. With no readable Values there is no result, even when a reference
  // names the key.
  struct Case {
    std::string name;
    std::optional<std::string> connections;
    std::optional<std::string> local_settings;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"referenced key absent from Values", sb_connections(R"j({"connectionString": "@appsetting('SB_CONN')"})j"),
       settings(R"({"Other": "x"})"), std::make_pair(std::string("SB_CONN"), std::string())},
      {"referenced key present", sb_connections(R"j({"connectionString": "@appsetting('SB_CONN')"})j"),
       settings(R"({"SB_CONN": "Endpoint=sb://a/"})"), std::make_pair(std::string("SB_CONN"), std::string("Endpoint=sb://a/"))},
      {"null value by name", std::nullopt, settings(R"({"ServiceBusConnection": null})"),
       std::make_pair(std::string("ServiceBusConnection"), std::string())},
      {"name fits but value is no connection string", std::nullopt,
       settings(R"({"ServiceBus_Connection_Name": "orders", "service_bus_connection": "SharedAccessKey=k"})"),
       std::make_pair(std::string("service_bus_connection"), std::string("SharedAccessKey=k"))},
      {"no local settings", sb_connections(R"j({"connectionString": "@appsetting('SB_CONN')"})j"), std::nullopt,
       std::nullopt},
      {"Values not an object", std::nullopt, R"({"Values": []})", std::nullopt},
  };
  for (const auto& c : cases) {
    test_env::TempDir dir;
    if (c.connections) dir.write("connections.json", *c.connections);
    if (c.local_settings) dir.write("local.settings.json", *c.local_settings);
    EXPECT_EQ(detect_sb_conn_str_key(dir.path().string()), c.expected) << c.name;
  }

  test_env::TempDir dir;
  EXPECT_EQ(detect_sb_namespace_key(dir.path().string()), std::nullopt);
  dir.write("connections.json", sb_connections(R"j({"fullyQualifiedNamespace": "@appsetting('SB_NS')"})j"));
  EXPECT_EQ(detect_sb_namespace_key(dir.path().string()), "SB_NS");
  // A namespace written out literally has no setting behind it, so there is no key to report.
  dir.write("connections.json", sb_connections(R"({"fullyQualifiedNamespace": "orders.example"})"));
  EXPECT_EQ(detect_sb_namespace_key(dir.path().string()), std::nullopt);
}

TEST(SbCheck, TellsWhetherTheEmulatorIsConfigured) {
  test_env::TempDir dir;
  EXPECT_FALSE(is_emulator_configured(dir.path().string()));
  // The flag is matched with its exact case, so the lower-case spelling does not count.
  dir.write("local.settings.json", settings(R"({"A": "Endpoint=sb://localhost;usedevelopmentemulator=true"})"));
  EXPECT_FALSE(is_emulator_configured(dir.path().string()));
  // The number in A must be passed over, and the flag found in whichever string value holds it.
  dir.write("local.settings.json", settings(R"({"A": 1, "B": "Endpoint=sb://localhost;UseDevelopmentEmulator=true;"})"));
  EXPECT_TRUE(is_emulator_configured(dir.path().string()));
}

TEST(SbCheck, ListsQueuesOnlyTheEmulatorDeclares) {
  const fs::path work = emulator_work_dir();
  ASSERT_EQ(work, fs::path(std::getenv("HOME")) / ".vek-runner" / "sb-emulator");
  // Guards the writes below: the test replaces Config.json under HOME, so it has to stop here
  // unless HOME lies within the test root.
  ASSERT_TRUE(work.string().rfind(test_env::root().string(), 0) == 0) << "HOME must be the test's own";
  const std::vector<SbQueueInfo> project = {{"a", "", {}, {}, false}};
  EXPECT_TRUE(emulator_only_queues(project).empty());  // no Config.json yet

  fs::create_directories(work);
  test_env::TempDir scratch;
  // "a" is known to the project and left out, the entry without a Name is skipped, and "b" is
  // listed as often as it is declared.
  const std::string config = R"({"UserConfig": {"Namespaces": [{"Name": "sbemulatorns", "Queues": [
      {"Name": "a"}, {"Name": "b"}, {"Properties": {}}, {"Name": "b"}]}], "Logging": {"Type": "Console"}}})";
  // The scratch folder can write only below itself, so the file is made there and copied into
  // place. Overwriting is needed because a Config.json may already be there, as it is at the
  // second copy.
  std::filesystem::copy_file(scratch.write("Config.json", config), work / "Config.json",
                             fs::copy_options::overwrite_existing);
  EXPECT_THAT(emulator_only_queues(project), ElementsAre("b", "b"));

  // Namespaces is an object here where a list is expected; that gives an empty result and no
  // failure.
  std::filesystem::copy_file(scratch.write("Config.json", R"({"UserConfig": {"Namespaces": {}}})"),
                             work / "Config.json", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(emulator_only_queues(project).empty());
}

}  // namespace
