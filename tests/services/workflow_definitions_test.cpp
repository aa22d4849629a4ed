/*
 * Tests the store behind load_definition and the project scans that read through it. Folders are
 * filled with workflow.json texts, changed on disk and read again, to pin that an answer follows
 * the file and that an unchanged file costs one parse. The store, its budget and its parse counter
 * outlive a single test, so tests that change the budget put the old value back, and two tests
 * clear the store with forget_definitions before they look at it. The last test compares summaries
 * with what the helper functions read from a full jsonio::parse document.
 */
#include "services/workflow_definitions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "services/maps_check.h"
#include "services/workflow_analysis.h"
#include "services/workflow_project_scan.h"
#include "services/workflow_scan.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace services::workflows;

// Folds both outcomes into one string, the "kind" value or the error text, so one table column can
// expect either. An object without "kind" gives an empty string.
std::string kind_of(const fs::path& file) {
  auto definition = load_definition(file);
  if (!definition->doc) return definition->error;
  return definition->doc->value("kind", "");
}

TEST(WorkflowDefinitions, OneParseIsSharedUntilTheFileChangesOnDisk) {
  test_env::TempDir dir;
  const fs::path file = dir.write("Orders/workflow.json", R"({"kind": "Stateful"})");
  auto first = load_definition(file);
  ASSERT_TRUE(first->doc);
  // The path goes up and down again through "..", so its spelling differs while the file is the
  // same.
  EXPECT_EQ(load_definition(dir.path() / "Orders" / ".." / "Orders" / "workflow.json")->doc, first->doc);

  struct Change {
    const char* what;
    std::function<void()> make;
    std::string kind;
  };
  // The rows run in order, each starting from the file the one before left. The first relies on
  // that: "Stateful" and "Statelss" both have eight letters, so the size cannot tell the two texts
  // apart.
  const Change changes[] = {
      // Same size, written again at once: the time stamps may not move.
      {"rewritten in place", [&] { dir.write("Orders/workflow.json", R"({"kind": "Statelss"})"); }, "Statelss"},
      {"grown", [&] { dir.write("Orders/workflow.json", R"({"kind": "Stateless"})"); }, "Stateless"},
      {"replaced by a rename",
       [&] {
         // Written beside the target and then moved over it, so the path now leads to a different
         // file.
         const fs::path next = dir.write("next.json", R"({"kind": "Agentic"})");
         fs::rename(next, file);
       },
       "Agentic"},
      {"broken", [&] { dir.write("Orders/workflow.json", "{\n  \"kind\": \n}"); },
       "JSON error at line 3, column 1: unexpected '}'; expected a value"},
      {"removed", [&] { fs::remove(file); }, "cannot read: No such file or directory"},
      {"written anew", [&] { dir.write("Orders/workflow.json", R"({"kind": "Stateful"})"); }, "Stateful"},
      // 2500-01-01: past the end of the nanosecond clock.
      {"dated far ahead",
       [&] {
         // The write comes first because it would set the modification time back to now. A signed
         // 64-bit count of nanoseconds since 1970 ends near 9,223,372,036 seconds, in 2262, and
         // 16,725,225,600 lies beyond it.
         dir.write("Orders/workflow.json", R"({"kind": "Stateless"})");
         const timespec times[2] = {{16725225600, 0}, {16725225600, 0}};
         // On failure this returns from the lambda only; the loop below still runs its checks.
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       "Stateless"},
  };
  for (const auto& change : changes) {
    change.make();
    // The first call has to notice the change. The second meets an unchanged file and must repeat
    // the answer, for errors as well as for kinds.
    EXPECT_EQ(kind_of(file), change.kind) << change.what;
    EXPECT_EQ(kind_of(file), change.kind) << change.what << ", asked again";
  }
}

// The start-up scan goes through the store: a definition fixed on disk is
// healthy on the next scan, and one broken on disk is reported broken.
TEST(WorkflowDefinitions, TheProjectScanSeesWhatIsOnDiskNow) {
  test_env::TempDir project;
  project.write("logic_apps/Orders/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request"}}}})");
  auto scan = scan_project(project.path());
  ASSERT_EQ(scan.workflows.size(), 1u);
  EXPECT_EQ(scan.workflows[0].trigger_type, "Request");

  project.write("logic_apps/Orders/workflow.json", R"({"definition": {"triggers": {"tick": {"type": "Recurrence"}}}})");
  scan = scan_project(project.path());
  ASSERT_EQ(scan.workflows.size(), 1u);
  EXPECT_EQ(scan.workflows[0].trigger_type, "Recurrence");

  // The text stops after its third open brace. The workflow must still be listed, but as
  // unhealthy, with its path from the project folder in front of the message.
  project.write("logic_apps/Orders/workflow.json", R"({"definition": {"triggers": {)");
  scan = scan_project(project.path());
  ASSERT_EQ(scan.workflows.size(), 1u);
  EXPECT_FALSE(scan.workflows[0].healthy);
  ASSERT_TRUE(scan.workflows[0].health_error);
  EXPECT_TRUE(scan.workflows[0].health_error->starts_with("logic_apps/Orders/workflow.json: JSON error at line 1, column "))
      << *scan.workflows[0].health_error;
}

TEST(WorkflowDefinitions, TheStoreKeepsWithinItsBudget) {
  test_env::TempDir dir;
  const std::string text = R"({"kind": ")" + std::string(1000, 'x') + R"("})";
  for (int i = 0; i < 10; ++i) load_definition(dir.write("w" + std::to_string(i) + "/workflow.json", text));
  // Each text is 10 + 1000 + 2 = 1012 bytes, so the limit is 12,144. The call returns the old
  // limit, which the last line puts back. No load stands between this and the size check, so
  // lowering the budget must itself trim what is kept.
  const std::size_t before = set_definition_store_budget(text.size() * 3 * 4);
  EXPECT_LE(definition_store_size().bytes, text.size() * 3 * 4);
  // A document handed out stays valid after the store let it go.
  auto held = load_definition(dir.path() / "w0" / "workflow.json");
  // A budget of zero has to drop the entries at once, yet the 1000 letters are still read through
  // held afterwards.
  set_definition_store_budget(0);
  EXPECT_EQ(definition_store_size().entries, 0u);
  EXPECT_EQ(held->doc->at("kind").get<std::string>().size(), 1000u);
  set_definition_store_budget(before);
}

// However small the store's budget for documents, each file is parsed once
// per change: every scan of the project reads what that parse kept.
TEST(WorkflowDefinitions, EveryScanOfTheProjectSharesOneParsePerFile) {
  test_env::TempDir project;
  const std::string liquid = R"({"type": "Liquid", "inputs": {"map": {"name": "Orders.liquid"}}})";
  for (const char* name : {"a", "b", "c"}) {
    project.write(std::string("logic_apps/") + name + "/workflow.json",
                  R"({"definition": {"triggers": {"manual": {"type": "Request"}}, "actions": {"Map": )" + liquid + "}}}");
  }
  // With a budget of zero no document stays in the store, so a scan that needed the full document
  // would parse again and push the count below past three.
  const std::size_t budget = set_definition_store_budget(0);
  const fs::path apps = project.path() / "logic_apps";
  // In the order the folder lists them.
  auto map_users = [&] {
    // Sorted because a folder listing has no fixed order, while the expected lists are in name
    // order.
    auto users = services::maps_check::scan_workflow_map_usages(apps)["Orders.liquid"];
    std::sort(users.begin(), users.end());
    return users;
  };
  // The counter may already hold parses from earlier tests, so only differences are compared. Two
  // passes of five scans over three files could ask for a file 30 times; the difference must be 3.
  const std::size_t before = definition_parses();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(scan_project(project.path()).workflows.size(), 3u);
    EXPECT_EQ(scan_all_connectors(project.path()).size(), 3u);
    EXPECT_EQ(scan_local_workflows(project.path()).size(), 3u);
    EXPECT_TRUE(scan_broken_workflows(project.path()).empty());
    EXPECT_EQ(map_users(), (std::vector<std::string>{"a", "b", "c"}));
  }
  EXPECT_EQ(definition_parses() - before, 3u);
  // The new text is valid but has no Map action, so b leaves the map's users while scan_project
  // still lists three workflows. One changed file adds one parse, 3 + 1 = 4, and the scan after it
  // adds none.
  project.write("logic_apps/b/workflow.json", R"({"definition": {"triggers": {}}})");
  EXPECT_EQ(map_users(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(scan_project(project.path()).workflows.size(), 3u);
  EXPECT_EQ(definition_parses() - before, 4u);
  set_definition_store_budget(budget);
}

// What a document holds is counted as it is built, and one that would hold
// more than the bound is refused by name before it is built.
TEST(WorkflowDefinitions, DocumentsAreCountedByWhatTheyHoldAndBoundedPerFile) {
  test_env::TempDir project;
  auto repeated = [](std::string_view element, std::size_t bytes) {
    // Appends the element and a comma until the text has at least the given size, then turns the
    // last comma into the closing bracket: repeated("{}", 6) grows "[{}," and "[{},{}," and
    // returns "[{},{}]". The size must be above 1, or the loop adds nothing and the opening
    // bracket is overwritten.
    std::string text = "[";
    while (text.size() < bytes) text.append(element).push_back(',');
    text.back() = ']';
    return text;
  };
  // Empties the store so that the size read below belongs to this one file.
  forget_definitions();
  const std::string small = repeated("{}", 1 << 20);
  const fs::path file = project.write("logic_apps/small/workflow.json", small);
  ASSERT_TRUE(load_definition(file)->doc);
  // About fourteen bytes held a byte of text: far past three.
  EXPECT_GT(definition_store_size().bytes, small.size() * 8);

  // The three texts are all about 16 MiB, but the first two hold some 5.6 million tiny values each
  // and the third about 4,200 long strings. Only the first two may pass the bound, so it follows
  // what the built document holds and not the length of the text.
  project.write("logic_apps/strings/workflow.json", repeated(R"("")", 16 << 20));
  project.write("logic_apps/objects/workflow.json", repeated("{}", 16 << 20));
  project.write("logic_apps/long/workflow.json", repeated(R"(")" + std::string(4000, 'x') + R"(")", 16 << 20));
  std::vector<std::string> broken;
  for (const auto& b : scan_broken_workflows(project.path())) broken.push_back(b.name + ": " + b.message);
  // The order is by name, objects before strings, although strings was written first. The folders
  // small and long are absent because their definitions load.
  EXPECT_EQ(broken, (std::vector<std::string>{"objects: JSON error: the document would hold more than 256 MiB",
                                              "strings: JSON error: the document would hold more than 256 MiB"}));
  forget_definitions();
}

// The summary is read from the compact tree; it says what the same helpers
// read from the ordered document that jsonio::parse builds, for definitions
// shaped like real ones and for the texts where the two could part: escapes,
// repeated keys, values of the wrong kind, deep nesting and broken text.
TEST(WorkflowDefinitions, TheSummaryReadsWhatTheOrderedDocumentSays) {
  // 300 levels lie past the max_depth of 256 given to jsonio::parse below.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string cases[] = {
      R"js({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}},
          "actions": {"Call": {"type": "Http", "inputs": {"uri": "https://api.example.invalid/x"}},
                      "Map": {"type": "Liquid", "inputs": {"map": {"name": "Orders.liquid"}}, "runAfter": {}}}}})js",
      R"js({"definition": {"triggers": {"When_a_blob_is_added": {"type": "ServiceProvider",
          "inputs": {"parameters": {"path": "inbox"}, "serviceProviderConfiguration": {"connectionName": "AzureBlob",
          "operationId": "whenABlobIsAddedOrModified", "serviceProviderId": "/serviceProviders/AzureBlob"}}}},
          "actions": {"If": {"type": "If", "actions": {"Send": {"type": "ServiceProvider", "inputs": {
              "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}}},
            "else": {"actions": {"Save": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
              {"serviceProviderId": "/serviceProviders/sql", "operationId": "executeStoredProcedure"},
              "parameters": {"storedProcedureName": "[dbo].[Save]"}}}}}},
            "Switch": {"type": "Switch", "cases": {"one": {"actions": {"X": {"type": "Xslt",
              "inputs": {"integrationAccount": {"map": {"name": "Out.xslt"}}}}}}},
              "default": {"actions": {"L": {"type": "Liquid", "inputs": {"map": {"name": "Default.liquid"}}}}}}}}})js",
      // Escapes in keys and values, and a repeated trigger whose last value wins at its first place.
      R"js({"defin\u0069tion": {"trigg\u0065rs": {"t\u00e9": {"type": "Req\"uest", "inputs": {
          "serviceProviderConfiguration": {"serviceProviderId": "\/serviceProviders\/Cosmos", "connectionName": "c\n1"}}},
          "second": {"inputs": {"serviceProviderConfiguration": {"connectionName": "other"}}},
          "t\u00e9": {"type": "ServiceProvider", "inputs": {"parameters": {"path": "in\/box"},
            "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/AzureBlob"}}}},
          "actions": [{"A": {"type": "HTTP"}}, {"B": {"type": "liquid", "inputs": {"map": {"name": "M\u00e4p"}}}},
                      {"B": {"type": "Liquid", "inputs": {"map": {"name": "@parameters('map')"}}}}]}})js",
      // Values of the wrong kind where the helpers look.
      R"js({"definition": {"triggers": {"t": {"type": 5, "inputs": {"parameters": {"path": null},
          "serviceProviderConfiguration": {"serviceProviderId": ["sftp"], "containerName": "c", "connectionName": 1}}}},
          "actions": {"Map": {"type": "Liquid", "inputs": {"map": {"name": 3}}}, "S": {"type": "Scope",
            "actions": {"F": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
              {"serviceProviderId": "/serviceProviders/Sftp"}}}}}}}})js",
      R"js({"definition": {"triggers": {}, "actions": {}}})js",
      R"js({"definition": {"triggers": [], "actions": "none"}})js",
      R"js({"definition": []})js",
      "[]",
      R"("text")",
      "{\n  \"definition\": {\n",
      "",
      deep,
  };
  test_env::TempDir project;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The folder name carries the index of its case, w0 to w11. A listing by name would put w10
    // before w2, so the loop below looks the index up instead of counting.
    names.push_back("w" + std::to_string(i));
    project.write("logic_apps/" + names.back() + "/workflow.json", cases[i]);
  }
  forget_definitions();
  std::size_t seen = 0;
  for (const auto& workflow : project_workflows(project.path())) {
    const std::size_t i = std::find(names.begin(), names.end(), workflow.name) - names.begin();
    // A name that is not found gives an index one past the end, which has to be stopped before
    // cases[i] is read.
    ASSERT_LT(i, std::size(cases));
    ++seen;
    const std::string& text = cases[i];
    const DefinitionSummary& summary = *workflow.summary;
    auto doc = jsonio::parse(text, {.max_depth = 256});
    ASSERT_EQ(summary.parsed, doc.ok()) << text;
    if (!doc) {
      EXPECT_EQ(summary.error, "JSON error at " + doc.error()) << text;
      continue;
    }
    EXPECT_EQ(summary.item, workflow_item(workflow.name, *doc)) << text;
    // The set sorts and drops repeats, so the summary must list its connectors in ConnectorKind
    // order, each kind once.
    std::set<ConnectorKind> kinds;
    collect_connectors(*doc, kinds);
    EXPECT_EQ(summary.connectors, std::vector<ConnectorKind>(kinds.begin(), kinds.end())) << text;
    EXPECT_EQ(summary.trigger_provider, trigger_provider(*doc)) << text;
    EXPECT_EQ(summary.blob_trigger, blob_trigger_info(*doc)) << text;
    EXPECT_EQ(summary.trigger_connections, trigger_connections(*doc)) << text;
    auto analysis = services::workflow_analysis::analyse(text);
    // The analysis returns two map lists where the summary has one, so the entries of maps are
    // expected first and those of xslt_maps after them, whatever their order in the definition.
    analysis.maps.insert(analysis.maps.end(), analysis.xslt_maps.begin(), analysis.xslt_maps.end());
    EXPECT_EQ(summary.maps, analysis.maps) << text;
    // A caller that asks for the document gets the one the reader builds.
    EXPECT_EQ(*load_definition(workflow.file)->doc, *doc) << text;
  }
  // The comparisons run inside the loop, so without this count a case left out by
  // project_workflows would go unnoticed.
  EXPECT_EQ(seen, std::size(cases));
  forget_definitions();
}

}  // namespace
