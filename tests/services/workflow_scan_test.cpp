/*
 * Exercises the scanners that read workflow definitions from disk, using temporary project
 * folders. The scans first settle on a root folder, then read the workflow.json of its subfolders
 * and pick out triggers, connectors, action names or blob containers. Definitions that cannot be
 * read or parsed go to the broken list and are left out of the other scans. A few tests call the
 * functions on JSON text directly, and the last one covers the arithmetic on time stamps.
 */
#include "services/workflow_scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::workflows;
namespace fs = std::filesystem;

// Keeps the order of the items, so comparisons against it check sorting as well.
std::vector<std::string> names_of(const std::vector<WorkflowItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.name);
  return out;
}

// Pastes the argument in unquoted and unchecked, so it must itself be valid JSON.
std::string with_trigger(const std::string& trigger_json) {
  return R"({"definition": {"triggers": )" + trigger_json + R"(, "actions": {}}})";
}

TEST(WorkflowScan, ResolvesTheLogicAppsFolder) {
  test_env::TempDir both;
  fs::create_directories(both.path() / "logic_apps");
  fs::create_directories(both.path() / "logic-apps");
  // With both spellings present the underscore folder wins.
  EXPECT_EQ(resolve_logic_apps_dir(both.path()), both.path() / "logic_apps");

  test_env::TempDir dashed;
  fs::create_directories(dashed.path() / "logic-apps");
  EXPECT_EQ(resolve_logic_apps_dir(dashed.path()), dashed.path() / "logic-apps");

  test_env::TempDir root;
  root.write("wf/workflow.json", with_trigger("{}"));
  // Without either folder the project root itself is searched, so workflow folders may lie
  // directly below it.
  EXPECT_EQ(resolve_logic_apps_dir(root.path()), root.path());
  EXPECT_EQ(names_of(scan_local_workflows(root.path())), std::vector<std::string>{"wf"});

  test_env::TempDir plain_file;
  plain_file.write("logic_apps", "not a folder");
  plain_file.write("wf/workflow.json", with_trigger("{}"));
  // The name decides here, not the kind of entry: a plain file called logic_apps is still chosen.
  // The scans then find nothing, and wf below the root is not used as a fallback.
  EXPECT_EQ(resolve_logic_apps_dir(plain_file.path()), plain_file.path() / "logic_apps");
  EXPECT_TRUE(scan_local_workflows(plain_file.path()).empty());
  EXPECT_TRUE(scan_broken_workflows(plain_file.path()).empty());
}

TEST(WorkflowScan, LocalWorkflowsCarryTheirFirstTriggerAndSortByLowerCaseName) {
  test_env::TempDir project;
  project.write("logic_apps/beta/workflow.json", with_trigger("{}"));
  project.write("logic_apps/Alpha/workflow.json", with_trigger(R"({"no_type": {"kind": "Http"}})"));
  project.write("logic_apps/gamma/workflow.json", R"({"triggers": {"t": {"type": "Request"}}})");
  project.write("logic_apps/delta/workflow.json", with_trigger(R"({
      "When_messages_are_available": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
        {"serviceProviderId": "/serviceProviders/serviceBus"}}},
      "second": {"type": "Recurrence"}})"));
  project.write("logic_apps/broken/workflow.json", "{");
  project.write("logic_apps/notes.txt", "x");
  project.write("logic_apps/empty_folder/readme.md", "x");

  auto items = scan_local_workflows(project.path());
  // The unparsable definition, the loose text file and the folder without workflow.json leave no
  // entry.
  ASSERT_EQ(names_of(items), (std::vector<std::string>{"Alpha", "beta", "delta", "gamma"}));
  // A trigger without a type keeps its name and gets the type Unknown; its kind is not used
  // instead.
  EXPECT_EQ(items[0], (WorkflowItem{"Alpha", "no_type", "Unknown", std::nullopt, std::nullopt, true, false}));
  // An empty triggers object falls back to the name manual and the type Unknown.
  EXPECT_EQ(items[1].trigger_name, "manual");
  EXPECT_EQ(items[1].trigger_type, "Unknown");
  EXPECT_EQ(items[2].trigger_name, "When_messages_are_available");
  EXPECT_EQ(items[2].trigger_type, "ServiceProvider");
  EXPECT_EQ(items[2].service_provider_id, "/serviceProviders/serviceBus");
  // Without a "definition" member there is no trigger.
  EXPECT_EQ(items[3].trigger_name, "manual");
  EXPECT_EQ(items[3].trigger_type, "Unknown");
}

TEST(WorkflowScan, BrokenWorkflowsAreReportedInByteOrderAndMissingElsewhere) {
  test_env::TempDir project;
  project.write("logic-apps/alpha/workflow.json", "{\n  \"definition\": {\n    \"triggers\": ,\n  }\n}");
  project.write("logic-apps/Beta/workflow.json", "not json");
  fs::create_directories(project.path() / "logic-apps/folder/workflow.json");
  // A definition nested deeper than the parser allows is reported, not walked.
  project.write("logic-apps/deep/workflow.json", std::string(100000, '[') + std::string(100000, ']'));
  project.write("logic-apps/good/workflow.json", with_trigger("{}"));

  auto broken = scan_broken_workflows(project.path());
  ASSERT_EQ(broken.size(), 4u);
  // Byte order puts B (0x42) before a (0x61), unlike the lower-case order of the local workflow
  // list.
  EXPECT_EQ(broken[0].name, "Beta");
  EXPECT_EQ(broken[1].name, "alpha");
  EXPECT_EQ(broken[1].message, "JSON error at line 3, column 17: unexpected ','; expected a value");
  EXPECT_EQ(broken[2].name, "deep");
  // Only the start is compared, because the column depends on the depth at which the parser gives
  // up.
  EXPECT_EQ(broken[2].message.rfind("JSON error at line 1, column ", 0), 0u) << broken[2].message;
  EXPECT_EQ(broken[3].name, "folder");
  EXPECT_EQ(broken[3].message, "cannot read: Is a directory");

  const auto& root = project.path();
  EXPECT_EQ(names_of(scan_local_workflows(root)), std::vector<std::string>{"good"});
  // The one entry is good: broken definitions get no entry here, while a readable one without
  // connectors still does.
  EXPECT_EQ(scan_all_connectors(root).size(), 1u);
  EXPECT_TRUE(scan_trigger_providers(root).empty());
  EXPECT_TRUE(scan_all_blob_triggers(root).empty());
}

// Runs SCAN on a thread of its own. Should it block on the FIFO, the test
// fails and frees it (a writer opening and closing the FIFO ends the wait of
// a reader) instead of hanging.
template <class Scan>
auto without_hanging(const fs::path& fifo, Scan scan) {
  // A future from std::async waits for its thread when destroyed, so giving up early would hang as
  // well. A blocked scan has to be freed before this function can return, which also means that
  // scans may capture locals of the caller by reference.
  auto done = std::async(std::launch::async, scan);
  if (done.wait_for(test_env::kPatience) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "the scan blocked on " << fifo;
  // Repeated because a scan may open the FIFO more than once; each opening needs its own release.
  for (int round = 0; done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++round) {
    // After 1000 waits of 50 ms, about 50 seconds, the process is ended, since no return path is
    // left that would not block.
    if (round == 1000) std::abort();
    // O_NONBLOCK makes the open fail at once while no reader is waiting; without it this thread
    // could block on the FIFO too.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  return done.get();
}

TEST(WorkflowScan, DefinitionsThatAreNoRegularFileOrTooLargeAreListedAsBroken) {
  test_env::TempDir project;
  const fs::path apps = project.path() / "logic_apps";
  project.write("logic_apps/good/workflow.json", with_trigger(R"({"manual": {"type": "Request"}})"));
  fs::create_directories(apps / "fifo");
  const fs::path fifo = apps / "fifo/workflow.json";
  // No writer opens this FIFO, so a scan that opened it for blocking reads would wait forever.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(apps / "zero");
  // Reading /dev/zero has no end. The link's target is what counts, so the entry is judged as not
  // a regular file.
  fs::create_symlink("/dev/zero", apps / "zero/workflow.json");
  const fs::path huge = project.write("logic_apps/huge/workflow.json", with_trigger("{}"));
  // One byte past the limit: 32 × 1048576 + 1 = 33554433. Growing the file pads it with zero
  // bytes, yet the message expected below names the size and not a JSON error.
  fs::resize_file(huge, (std::size_t{32} << 20) + 1);

  const auto& root = project.path();
  std::vector<std::string> broken;
  for (const auto& b : without_hanging(fifo, [&] { return scan_broken_workflows(root); }))
    broken.push_back(b.name + ": " + b.message);
  EXPECT_EQ(broken, (std::vector<std::string>{"fifo: cannot read: not a regular file",
                                              "huge: cannot read: larger than 32 MiB",
                                              "zero: cannot read: not a regular file"}));
  auto listed = without_hanging(fifo, [&] { return scan_local_workflows(root); });
  EXPECT_EQ(names_of(listed), std::vector<std::string>{"good"});
  auto connectors = without_hanging(fifo, [&] { return scan_all_connectors(root); });
  // Only good has an entry; the three broken definitions have none.
  EXPECT_EQ(connectors.size(), 1u);
  auto blob_triggers = without_hanging(fifo, [&] { return scan_all_blob_triggers(root); });
  EXPECT_TRUE(blob_triggers.empty());
}

TEST(WorkflowScan, ConnectorKindsFollowTheFirstMatchingSubstring) {
  struct Case {
    const char* json;
    std::vector<ConnectorKind> expected;
  };
  // Builds the smallest node that carries a provider id, without any type member, so a match can
  // come from the id alone.
  auto sp = [](const char* id) {
    return std::string(R"({"inputs": {"serviceProviderConfiguration": {"serviceProviderId": ")") + id +
           "\"}}}";
  };
  // This id contains both serviceBus and sql. One id gives one kind, and the table expects
  // ServiceBus.
  std::string both = sp("/serviceProviders/serviceBus/sql");
  std::string blob = sp("/serviceProviders/AzureBlob");
  std::string bus = sp("/providers/x/serviceBus");
  std::string sql = sp("/serviceProviders/sql");
  std::string other = sp("/serviceProviders/keyVault");
  std::string list = "[" + sp("/x/documentDb") + "," + sp("/x/Sftp") + "," + sp("/x/EventGrid") + "]";
  // The table stores bare pointers, so the strings from sp need names that outlive it; a temporary
  // would leave its pointer dangling.
  Case cases[] = {
      {blob.c_str(), {ConnectorKind::Blob}},
      {bus.c_str(), {ConnectorKind::ServiceBus}},
      {sql.c_str(), {ConnectorKind::Sql}},
      {both.c_str(), {ConnectorKind::ServiceBus}},
      {other.c_str(), {}},
      {list.c_str(), {ConnectorKind::Cosmos, ConnectorKind::Sftp, ConnectorKind::EventGrid}},
      {R"({"a": {"type": "HTTP"}, "b": {"type": "HttpWebhook"}})", {ConnectorKind::Http}},
      {R"({"a": {"type": "HttpWebhook"}, "b": {"type": 4}})", {}},
  };
  // The last two rows show that an action type is compared whole and without regard to case: HTTP
  // gives Http, HttpWebhook gives nothing, and a numeric type is passed over.
  for (const auto& c : cases) {
    auto doc = jsonio::parse(c.json);
    ASSERT_TRUE(doc.ok()) << c.json;
    std::set<ConnectorKind> kinds;
    collect_connectors(*doc, kinds);
    // A std::set iterates in the order of the enum values, so the expected lists follow the enum
    // and not the document.
    EXPECT_EQ(std::vector<ConnectorKind>(kinds.begin(), kinds.end()), c.expected) << c.json;
  }
}

TEST(WorkflowScan, ConnectorsOfAProjectListKindsInDeclarationOrder) {
  test_env::TempDir project;
  project.write("logic_apps/mixed/workflow.json", R"({"definition": {"actions": {
      "Call": {"type": "Http"},
      "Q1": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/sql"}}},
      "Q2": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/sql"}}}}}})");
  project.write("logic_apps/none/workflow.json", with_trigger("{}"));
  auto all = scan_all_connectors(project.path());
  // Http comes first in the file but Sql comes first here, and the two sql queries count once.
  EXPECT_EQ(all["mixed"], (std::vector<ConnectorKind>{ConnectorKind::Sql, ConnectorKind::Http}));
  // Checked before the lookup below, because operator[] would create the missing entry and hide
  // its absence.
  ASSERT_TRUE(all.count("none"));
  EXPECT_TRUE(all["none"].empty());
}

TEST(WorkflowScan, ActionNamesIncludeEveryBranch) {
  test_env::TempDir project;
  project.write("logic_apps/sw/workflow.json", R"({"definition": {"actions": {
      "Route": {"type": "Switch", "cases": {"A": {"actions": {"InA": {}}}, "B": {"actions": {"InB": {}}}},
                "default": {"actions": {"InDefault": {}}}},
      "Check": {"type": "If", "actions": {"Yes": {}}, "else": {"actions": {"No": {
                "type": "Scope", "actions": {"Deep": {}}}}}}}}})");
  project.write("logic_apps/empty/workflow.json", R"({"definition": {"actions": {}}})");
  project.write("logic_apps/bare/workflow.json", R"({"actions": {"Only": {}}})");
  project.write("logic_apps/no_actions/workflow.json", R"({"definition": {"triggers": {}}})");
  project.write("logic_apps/odd/workflow.json", R"({"definition": {"actions": [1]}})");

  auto names = definition_action_names(project.path(), "sw");
  ASSERT_TRUE(names);
  // The walk descends into switch cases, the default, the else branch and nested scopes. The case
  // labels A and B are not actions and stay out.
  EXPECT_EQ(*names, (std::set<std::string>{"Route", "InA", "InB", "InDefault", "Check", "Yes", "No", "Deep"}));
  // An empty set and no value mean different things: an actions member that is empty or malformed
  // gives an empty set, while a definition without one, or a missing workflow, gives no value.
  EXPECT_EQ(definition_action_names(project.path(), "empty"), std::set<std::string>{});
  // Actions at the top level are accepted without a definition wrapper, whereas triggers placed
  // there are ignored.
  EXPECT_EQ(definition_action_names(project.path(), "bare"), std::set<std::string>{"Only"});
  EXPECT_EQ(definition_action_names(project.path(), "odd"), std::set<std::string>{});
  EXPECT_FALSE(definition_action_names(project.path(), "no_actions"));
  EXPECT_FALSE(definition_action_names(project.path(), "missing"));
  // The path would lead back to the existing sw definition, so the refusal comes from the name
  // itself.
  EXPECT_FALSE(definition_action_names(project.path(), "../logic_apps/sw"));

  project.write("logic_apps/other/workflow.json", R"({"definition": {"actions": {"Deep": {}}}})");
  // Deep lies three levels down in sw and at the top in other; both are found, and names are
  // compared with their case.
  EXPECT_EQ(workflows_containing_action(project.path(), "Deep"), (std::vector<std::string>{"other", "sw"}));
  EXPECT_TRUE(workflows_containing_action(project.path(), "deep").empty());
}

TEST(WorkflowScan, BlobTriggerInfoReadsTheFirstTrigger) {
  struct Case {
    const char* json;
    std::optional<BlobTriggerInfo> expected;
  };
  // parameters.path wins over containerName, and a missing connection name becomes AzureBlob. Text
  // that does not parse, a definition without triggers and a trigger with neither member give no
  // value.
  Case cases[] = {
      {R"({"definition": {"triggers": {"t": {"inputs": {"parameters": {"path": "in/{name}"},
          "serviceProviderConfiguration": {"connectionName": "Store", "containerName": "ignored"}}}}}})",
       BlobTriggerInfo{"in/{name}", "Store"}},
      {R"({"definition": {"triggers": {"t": {"inputs": {"serviceProviderConfiguration": {"containerName": "box"}}}}}})",
       BlobTriggerInfo{"box", "AzureBlob"}},
      {R"({"definition": {"triggers": {"manual": {"type": "Request", "inputs": {"schema": {}}}}}})", std::nullopt},
      {R"({"triggers": {"t": {"inputs": {"parameters": {"path": "root"}}}}})", std::nullopt},
      {R"({"definition": {"triggers": {}}})", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_blob_trigger_info(c.json), c.expected) << c.json;

  test_env::TempDir project;
  project.write("zeta/workflow.json", cases[1].json);
  project.write("Alpha/workflow.json", cases[0].json);
  project.write("http/workflow.json", cases[2].json);
  // The result is sorted by name although zeta is written first, and the Request trigger is left
  // out.
  EXPECT_EQ(scan_all_blob_triggers(project.path()),
            (std::vector<BlobTriggerEntry>{{"Alpha", "in/{name}"}, {"zeta", "box"}}));
  auto providers = scan_trigger_providers(project.path());
  // Neither blob definition carries a serviceProviderId, so a workflow can have a blob entry
  // without a provider entry.
  EXPECT_TRUE(providers.empty());
}

TEST(WorkflowScan, TriggerProvidersMapWorkflowsWithAProviderId) {
  test_env::TempDir project;
  project.write("logic_apps/sb/workflow.json", with_trigger(R"({"t": {"inputs": {"serviceProviderConfiguration":
      {"serviceProviderId": "/serviceProviders/serviceBus"}}}})"));
  project.write("logic_apps/http/workflow.json", with_trigger(R"({"manual": {"type": "Request"}})"));
  // The Request trigger has no provider id, so http is absent from the map and not mapped to an
  // empty text.
  EXPECT_EQ(scan_trigger_providers(project.path()),
            (std::map<std::string, std::string>{{"sb", "/serviceProviders/serviceBus"}}));
}

TEST(WorkflowScan, AllBlobContainersComeFromTriggersActionsAndParameterDefaults) {
  // The js delimiter is needed because the parameters expression ends with a parenthesis followed
  // by a quote, which would close a plain raw string.
  std::string json = R"js({"definition": {
      "triggers": {"t1": {"inputs": {"parameters": {"path": "incoming/{name}"}}},
                   "t2": {"inputs": {"parameters": {"path": "@parameters('p')"}}}},
      "actions": {"Up": {"inputs": {"parameters": {"containerName": "archive"}}},
                  "Loop": {"actions": {"Inner": {"inputs": [{"containerName": "nested"}, {"containerName": "@x"},
                                                            {"containerName": ""}]}}}},
      "parameters": {"ok": {"defaultValue": "orders-in"}, "caps": {"defaultValue": "Orders"},
                     "short": {"defaultValue": "ab"}, "long": {"defaultValue": ")js" +
                     std::string(64, 'a') + R"js("}, "expr": {"defaultValue": "@abc"},
                     "max": {"defaultValue": ")js" + std::string(63, 'b') + R"js("},
                     "num": {"defaultValue": 123}, "under": {"defaultValue": "a_b"}}}})js";
  auto found = extract_all_blob_containers(json);
  // Sorting first keeps the test independent of the order in which containers are found.
  std::sort(found.begin(), found.end());
  // Names taken from inputs are kept unless they are empty or start with @. Parameter defaults
  // must also look like a container name: capitals, an underscore, a number, 2 letters or 64
  // letters are refused, while 63 letters pass.
  EXPECT_EQ(found, (std::vector<std::string>{"archive", std::string(63, 'b'), "incoming/{name}", "nested",
                                             "orders-in"}));
  EXPECT_TRUE(extract_all_blob_containers("nope").empty());
}

TEST(WorkflowScan, DurationBetweenTimeStamps) {
  struct Case {
    std::optional<std::string> start, end;
    std::optional<std::int64_t> expected;
  };
  // Offsets are applied, so 12:00 at +02:00 equals 10:00Z and gives 0. Fractions are cut after the
  // subtraction: 1.3 ms - 0.4 ms = 0.9 ms gives 0, where cutting each stamp first would give 1. A
  // stamp without an offset gives no value, and a negative span is kept.
  Case cases[] = {
      {"2024-01-01T10:00:00Z", "2024-01-01T10:00:01.5Z", 1500},
      {"2024-01-01T10:00:01.5Z", "2024-01-01T10:00:00Z", -1500},
      {"2024-01-01T10:00:00Z", "2024-01-01T12:00:00+02:00", 0},
      {"2024-01-01T10:00:00.0004Z", "2024-01-01T10:00:00.0013Z", 0},
      {"2024-01-01T10:00:00Z", std::nullopt, std::nullopt},
      {"2024-01-01T10:00:00", "2024-01-01T10:00:01Z", std::nullopt},
      {"yesterday", "2024-01-01T10:00:01Z", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_ms(c.start, c.end), c.expected) << c.start.value_or("-") << " " << c.end.value_or("-");
  }
}

}  // namespace
