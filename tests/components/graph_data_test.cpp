/*
 * Builds small projects on disk, turns each into graph data and compares the nodes, edges and
 * chains, partly as exact JSON text. Edges arise in two ways: a workflow that sends to a queue
 * another one reads, and hand-written links kept in a separate links file. Problems do not stop
 * the build as long as one workflow parses; they go to stderr, which tests capture around the
 * call, or into the data itself. Expected nodes and edges are listed in the order the builder
 * gives, so a change of order fails these tests too.
 */
#include "components/graph_data.h"

#include "platform/json/json.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "vek-chain/src/links.h"

namespace {

namespace fs = std::filesystem;
using components::ChainInfo;
using components::EdgeEntry;
using components::NodeEntry;
using testing::HasSubstr;

// Names no method, and the node caption for it is still `http:POST`.
constexpr const char* kRequest = R"({"definition": {"triggers": {"t": {"type": "Request"}}}})";

std::string queue_trigger(const std::string& queue) {
  return R"({"definition": {"triggers": {"t": {"type": "ServiceProvider", "inputs": {"parameters": {"queueName": ")" +
         queue + R"("}, "serviceProviderConfiguration": {"operationId": "receiveQueueMessages"}}}}}})";
}

// Used with `queue_trigger` on the same queue name, this yields an edge labelled `queue:` plus
// that name, without a link being written.
std::string sender(const std::string& queue) {
  return R"({"definition": {"triggers": {"t": {"type": "Request"}}, "actions": {"send": {"type": "ServiceProvider",
           "inputs": {"parameters": {"entityName": ")" +
         queue + R"("}, "serviceProviderConfiguration": {"operationId": "sendMessage"}}}}}})";
}

// Saves through the links module, so the text lands where the builder will look for it. A failed
// ASSERT leaves just this helper; the calling test goes on.
void write_links(const fs::path& workflow_dir, const std::string& text) {
  ASSERT_TRUE(vek_chain::links::save(workflow_dir, text));
}

// Reproduces the builder's exact spacing and escapes nothing, so arguments must already be valid
// inside a JSON string.
std::string node(const std::string& id, const std::string& trigger, const std::string& group) {
  return "{ \"id\": \"" + id + "\", \"trigger\": \"" + trigger + "\", \"group\": \"" + group + "\" }";
}

// The group follows from the caption text, not from the trigger type: `queue:http-inbox` counts as
// `http` because the word occurs in the queue name. In `both`, `http` wins although the recurrence
// comes first. A trigger that yields no caption, like the webhook, falls to `generic`.
TEST(GraphData, CaptionsDecideGroupsWithHttpFirst) {
  test_env::TempDir project;
  project.write("both/workflow.json", R"({"definition": {"triggers": {
      "r": {"type": "Recurrence", "recurrence": {"frequency": "Hour"}}, "h": {"type": "Request"}}}})");
  project.write("grid/workflow.json", R"({"definition": {"triggers": {"e": {"type": "EventGridTrigger"}}}})");
  project.write("httpq/workflow.json", queue_trigger("http-inbox"));
  project.write("none/workflow.json", R"({"definition": {"triggers": {"w": {"type": "ApiConnectionWebhook"}}}})");
  project.write("file/workflow.json", R"({"definition": {"triggers": {"b": {"type": "ServiceProvider", "inputs": {
      "parameters": {"path": "in"}, "serviceProviderConfiguration": {"operationId": "whenABlobIsAddedOrModified",
      "connectionName": "AzureBlob"}}}}}})");
  auto data = components::build_graph_data(project.path());
  ASSERT_TRUE(data);
  EXPECT_EQ(data->nodes, (std::vector<NodeEntry>{
                             {"both", node("both", "recurrence:Hour, http:POST", "http")},
                             {"file", node("file", "blob:AzureBlob:in", "blob")},
                             {"grid", node("grid", "eventgrid:subscription", "generic")},
                             {"httpq", node("httpq", "queue:http-inbox", "http")},
                             {"none", node("none", "", "generic")},
                         }));
  EXPECT_TRUE(data->edges.empty());
  EXPECT_TRUE(data->chains.empty()) << "single-step chains are not listed";
}

// `invoked` and the lower-case `eventgrid` give `other`, so those labels must match whole and in
// case, while `queue:` and `function:` are matched as prefixes.
TEST(GraphData, EdgeKindsFollowTheLabel) {
  const std::pair<std::string, std::string> cases[] = {
      {"queue:orders", "queue"}, {"invoke", "invoke"},          {"EventGrid", "eventgrid"}, {"manual", "other"},
      {"function:resize", "function"}, {"invoked", "other"}, {"eventgrid", "other"},
  };
  for (const auto& [label, kind] : cases) EXPECT_EQ(components::edge_kind(label), kind) << label;
}

TEST(GraphData, LogicAppsFolderKeysTheLinksAndUnknownEndsBecomeNodes) {
  test_env::TempDir project;
  const fs::path dir = project.path() / "logic_apps";
  project.write("logic_apps/A/workflow.json", sender("orders"));
  project.write("logic_apps/B/workflow.json", queue_trigger("orders"));
  project.write("logic_apps/C/workflow.json", kRequest);
  // Text after the colon becomes the edge's label, quotes included; a link without one is labelled
  // `manual`. `Ghost` has no folder, to test an unknown end.
  project.write("logic_apps/.vek-chain", "# hand-offs\nB->C:file \"drop\"\nA->Ghost\n");

  testing::internal::CaptureStderr();
  auto data = components::build_graph_data(project.path());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);

  const fs::path home_file = vek_chain::links::links_path(dir);
  EXPECT_THAT(home_file.filename().string(), testing::StartsWith("logic_apps-"));
  EXPECT_TRUE(fs::exists(home_file)) << "the legacy file was migrated";
  EXPECT_THAT(err, HasSubstr("[vek-chain links] Migrated repo " + (dir / ".vek-chain").string()));
  EXPECT_THAT(err, HasSubstr("[vek-chain links] Link references unknown workflow 'Ghost': A->Ghost\n"));

  // A name known just from a link is added after the real workflows, with an empty caption.
  EXPECT_EQ(data->nodes.back(), (NodeEntry{"Ghost", node("Ghost", "", "generic")}));
  EXPECT_EQ(data->edges, (std::vector<EdgeEntry>{
                             {"A", "B", R"({ "source": "A", "target": "B", "label": "queue:orders", "kind": "queue" })"},
                             {"A", "Ghost", R"({ "source": "A", "target": "Ghost", "label": "manual", "kind": "other" })"},
                             {"B", "C", R"({ "source": "B", "target": "C", "label": "file \"drop\"", "kind": "other" })"},
                         }));
  // The length counts the workflows reached, not the longest path: A leads to B and Ghost, and B
  // to C, which makes 4, while the longest path A, B, C has 3.
  EXPECT_EQ(data->chains, (std::vector<ChainInfo>{{"A", {"A", "B", "C", "Ghost"}, 4}}));
}

TEST(GraphData, BrokenFoldersComeLastAndMayBeListedTwice) {
  test_env::TempDir project;
  project.write("A/workflow.json", kRequest);
  project.write("B/workflow.json", R"({"definition": {)");
  project.write("empty/readme.md", "no workflow here");
  write_links(project.path(), "A->B\n");

  testing::internal::CaptureStderr();
  auto data = components::build_graph_data(project.path());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);
  // B does not parse, so the link treats it as an unknown name and adds a generic node; the broken
  // folder then adds its own entry with the same id. The folder without a `workflow.json` adds
  // nothing.
  EXPECT_EQ(data->nodes,
            (std::vector<NodeEntry>{
                {"A", node("A", "http:POST", "http")},
                {"B", node("B", "", "generic")},
                {"B", node("B", "⚠ workflow.json is invalid JSON — fix it to restore this node's chain links", "broken")},
            }));
  EXPECT_THAT(err, HasSubstr("  ⚠ Could not parse " + (project.path() / "B/workflow.json").string() + "\n"));
  EXPECT_THAT(err, HasSubstr("[vek-chain links] Link references unknown workflow 'B': A->B\n"));
}

// A workflow.json the reader refuses is shown with the reader's reason,
// not called invalid JSON and not left out.
TEST(GraphData, RefusedWorkflowFilesShowTheReadersReason) {
  test_env::TempDir project;
  project.write("A/workflow.json", kRequest);
  fs::create_directories(project.path() / "Fifo");
  // Opening a FIFO for plain reading blocks until a writer appears, so the reader has to refuse it
  // by file type or this test would hang.
  ASSERT_EQ(::mkfifo((project.path() / "Fifo/workflow.json").c_str(), 0600), 0);
  project.write("Huge/workflow.json", "");
  // One byte over the limit, 33554433 bytes, set by resizing so that the content need not be
  // written out.
  fs::resize_file(project.path() / "Huge/workflow.json", (std::uintmax_t{32} << 20) + 1);

  testing::internal::CaptureStderr();
  auto data = components::build_graph_data(project.path());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);
  // Returns the whole JSON text of the first node with that id. A missing node gives an empty
  // string, which the substring checks then report.
  auto caption_of = [&](const std::string& id) {
    for (const auto& n : data->nodes) {
      if (n.id == id) return n.json;
    }
    return std::string();
  };
  EXPECT_THAT(caption_of("Fifo"), HasSubstr("⚠ workflow.json could not be read: not a regular file"));
  EXPECT_THAT(caption_of("Huge"), HasSubstr("⚠ workflow.json could not be read: larger than 32 MiB"));
  EXPECT_THAT(caption_of("Huge"), HasSubstr("\"broken\""));
}

TEST(GraphData, NothingWhenNoWorkflowParses) {
  test_env::TempDir project;
  // With no folders at all the result is empty as well, not a graph with zero nodes.
  EXPECT_FALSE(components::build_graph_data(project.path()));
  project.write("logic-apps/X/workflow.json", "not json");
  project.write("X/workflow.json", kRequest);  // beside logic-apps, so never read
  testing::internal::CaptureStderr();
  EXPECT_FALSE(components::build_graph_data(project.path()));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("logic-apps/X/workflow.json"));
}

TEST(GraphData, ValuesAreEscapedSoTheyCannotBreakTheArray) {
  test_env::TempDir project;
  project.write("A/workflow.json", kRequest);
  // After C++ escaping the target is `B\"}]` and the label is `x`, a tab and `y`. The backslash
  // and the quote must each gain a backslash in the JSON, and the tab must become `\t`; otherwise
  // the quote would end the string early.
  write_links(project.path(), "A->B\\\"}]:x\ty\n");
  auto data = components::build_graph_data(project.path());
  ASSERT_TRUE(data);
  ASSERT_EQ(data->edges.size(), 1u);
  EXPECT_EQ(data->edges[0].json,
            R"({ "source": "A", "target": "B\\\"}]", "label": "x\ty", "kind": "other" })");
  for (const auto& n : data->nodes) EXPECT_TRUE(Json::accept(n.json)) << n.json;
  EXPECT_TRUE(Json::accept(data->edges[0].json));
}

}  // namespace

namespace {

// Counts matches that do not overlap, by moving on a full needle each time. The needle must not be
// empty, or the position would never advance.
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A long chain of links to names that are no workflow is reported by its
// first problem and a count, not a line per link.
TEST(GraphData, ALongChainOfUnknownNamesWritesTwoLinesNotOnePerLink) {
  test_env::TempDir project;
  project.write("A/workflow.json", kRequest);
  std::string links = "A->x0\n";
  // Makes 100000 links in all. The first has one unknown end, since A exists, and the other 99999
  // have two each, so there are 199999 problems: one is printed and 199998 are counted.
  for (int i = 1; i < 100000; ++i) links += "x" + std::to_string(i - 1) + "->x" + std::to_string(i) + "\n";
  write_links(project.path(), links);

  testing::internal::CaptureStderr();
  auto data = components::build_graph_data(project.path());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);
  EXPECT_EQ(count_of(err, "[vek-chain links] "), 2u) << err.substr(0, 2000);
  EXPECT_THAT(err, HasSubstr("[vek-chain links] Link references unknown workflow 'x0': A->x0\n"));
  EXPECT_THAT(err, HasSubstr("[vek-chain links] … and 199998 more link problems\n"));
  ASSERT_EQ(data->chains.size(), 1u);
  EXPECT_EQ(data->chains[0].start, "A");
  // A plus `x0` to `x99999` makes 100001. The walk has to follow the chain to its last name
  // without a limit on depth.
  EXPECT_EQ(data->chains[0].length, 100001u);
  EXPECT_TRUE(data->chains[0].nodes.contains("x99999"));
  EXPECT_TRUE(data->links_refused.empty());
}

// A links file that is there but refused leaves its reason in the data, for
// the view to show.
TEST(GraphData, ARefusedLinksFileLeavesItsReason) {
  test_env::TempDir project;
  project.write("A/workflow.json", kRequest);
  project.write("B/workflow.json", kRequest);
  const fs::path home_file = vek_chain::links::links_path(project.path());
  // Nothing has been saved for this project, so the folder for its links file may not exist yet.
  // The FIFO then stands at the very path the builder will read.
  fs::create_directories(home_file.parent_path());
  ASSERT_EQ(::mkfifo(home_file.c_str(), 0600), 0);

  testing::internal::CaptureStderr();
  auto data = components::build_graph_data(project.path());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(data);
  // A refused links file does not fail the build: the workflows are still returned, without edges,
  // and the reason names the path.
  EXPECT_EQ(data->links_refused, "Could not read " + home_file.string() + ": not a regular file");
  EXPECT_TRUE(data->edges.empty());
  // Removed by the test itself, so that no later reader of this path meets the FIFO.
  fs::remove(home_file);
}

}  // namespace
