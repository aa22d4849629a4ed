/*
 * Checks how workflow definitions in JSON become lists of triggers, sends and calls. Two tables go
 * through parse_definition() one form at a time, where an empty list means that the form is passed
 * over without an error. Further tests cover nesting: which branches are walked, in what order and
 * how deep. The last ones write folders to disk and run parse_all() with stderr captured, because
 * a file it cannot use is reported there and left out of the result.
 */
#include "vek-chain/src/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/support/test_env.h"

namespace {

using vek_chain::parser::Link;
using vek_chain::parser::Workflow;

Json parse(const char* text) { return Json::parse(text); }

TEST(ChainParser, TriggerFormsAreExactCase) {
  struct Case {
    const char* triggers;
    std::vector<Link> expected;
  };
  // Missing values are not treated alike: a recurrence without a text frequency gives "?" and a
  // blob trigger without its parts gives "?:?", but a queue trigger without a queue name gives no
  // link. The "V2" ending is taken for the queue operation and not for the blob one. In the case
  // with two triggers, "t" comes out before "h", so links follow the document and not the
  // alphabet.
  const Case cases[] = {
      {R"({"t": {"type": "Request"}})", {{"http", "POST"}}},
      {R"({"t": {"type": "request"}})", {}},
      {R"({"t": {"type": "ApiConnectionWebhook"}})", {}},
      {R"({"t": {"type": 5}, "u": {}})", {}},
      {R"({"t": {"type": "Recurrence", "recurrence": {"frequency": "Hour"}}})", {{"recurrence", "Hour"}}},
      {R"({"t": {"type": "Recurrence"}})", {{"recurrence", "?"}}},
      {R"({"t": {"type": "Recurrence", "recurrence": {"frequency": 3}}})", {{"recurrence", "?"}}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "orders"},
           "serviceProviderConfiguration": {"operationId": "peekLockQueueMessagesV2"}}}})",
       {{"queue", "orders"}}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "in"},
           "serviceProviderConfiguration": {"operationId": "receiveQueueMessages"}}}})",
       {{"queue", "in"}}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {
           "serviceProviderConfiguration": {"operationId": "peekLockQueueMessages"}}}})",
       {}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "x"},
           "serviceProviderConfiguration": {"operationId": "PeekLockQueueMessages"}}}})",
       {}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {"parameters": {"path": "in/{name}"},
           "serviceProviderConfiguration": {"operationId": "whenABlobIsAddedOrModified", "connectionName": "AzureBlob"}}}})",
       {{"blob", "AzureBlob:in/{name}"}}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {
           "serviceProviderConfiguration": {"operationId": "whenABlobIsAddedOrModified"}}}})",
       {{"blob", "?:?"}}},
      {R"({"t": {"type": "ServiceProvider", "inputs": {"parameters": {"path": "p"},
           "serviceProviderConfiguration": {"operationId": "whenABlobIsAddedOrModifiedV2"}}}})",
       {}},
      {R"({"t": {"type": "EventGridTrigger"}, "h": {"type": "Request"}})", {{"eventgrid", "subscription"}, {"http", "POST"}}},
      {R"([{"type": "Request"}])", {}},
  };
  for (const auto& c : cases) {
    // The definition has no "actions" at all, so each case also shows that the key may be absent.
    Json def = {{"triggers", parse(c.triggers)}};
    EXPECT_EQ(vek_chain::parser::parse_definition(def).triggers, c.expected) << c.triggers;
  }
}

TEST(ChainParser, ActionFormsAreExactCase) {
  struct Case {
    const char* action;
    std::vector<Link> sends;
    std::vector<Link> calls;
  };
  // A queue name counts only when it is plain text: one with an "@{...}" expression gives no send,
  // and neither does one that merely contains "triggerBody". Operation, header and type names must
  // match exactly, so "sendMessages" and "workflow" give nothing. A function's name gets the
  // prefix "func:", while a child workflow's id is used as it is.
  const Case cases[] = {
      {R"({"type": "Http", "inputs": {"headers": {"aeg-sas-key": ""}}})", {{"eventgrid", "EventGrid"}}, {}},
      {R"({"type": "Http", "inputs": {"headers": {"Aeg-Sas-Key": "k"}}})", {}, {}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "orders"},
           "serviceProviderConfiguration": {"operationId": "sendMessage"}}})",
       {{"queue", "orders"}}, {}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "@{parameters('q')}"},
           "serviceProviderConfiguration": {"operationId": "sendMessage"}}})",
       {}, {}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "q-triggerBody"},
           "serviceProviderConfiguration": {"operationId": "sendMessage"}}})",
       {}, {}},
      {R"({"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "orders"},
           "serviceProviderConfiguration": {"operationId": "sendMessages"}}})",
       {}, {}},
      {R"({"type": "Workflow", "inputs": {"host": {"workflow": {"id": "child"}}}})", {}, {{"invoke", "child"}}},
      {R"({"type": "Function", "inputs": {"function": {"connectionName": "calc"}}})", {}, {{"function", "func:calc"}}},
      {R"({"type": "workflow", "inputs": {"host": {"workflow": {"id": "child"}}}})", {}, {}},
  };
  for (const auto& c : cases) {
    Json def = {{"actions", {{"a", parse(c.action)}}}};
    auto w = vek_chain::parser::parse_definition(def);
    // Both lists are compared for each case, so an action that landed in the wrong one, or in
    // both, would be noticed.
    EXPECT_EQ(w.sends, c.sends) << c.action;
    EXPECT_EQ(w.calls, c.calls) << c.action;
  }
}

// Sends named after the branch they sit in, so the walk order is visible.
Json send(const std::string& queue) {
  // The smallest action that counts as a queue send, in the same shape as the "orders" case in the
  // table above.
  return {{"type", "ServiceProvider"},
          {"inputs",
           {{"parameters", {{"entityName", queue}}},
            {"serviceProviderConfiguration", {{"operationId", "sendMessage"}}}}}};
}

TEST(ChainParser, WalkDescendsActionsAndElseButNotSwitchBranches) {
  // The keys are deliberately not in alphabetical order. Sorted, "dup1" and "first" would both
  // come before "loop" and the two "top" sends would stand together.
  Json def = {{"actions",
               {{"first", send("top")},
                {"loop",
                 {{"type", "Foreach"},
                  {"actions",
                   {{"scope",
                     {{"type", "Scope"},
                      {"actions",
                       {{"cond",
                         {{"type", "If"},
                          {"actions", {{"yes", send("then")}}},
                          {"else", {{"actions", {{"no", send("else")}}}}}}}}}}}}}}},
                {"switch",
                 {{"type", "Switch"},
                  {"cases", {{"c1", {{"actions", {{"s", send("case")}}}}}}},
                  {"default", {{"actions", {{"d", send("default")}}}}}}},
                {"dup1", send("top")},
                {"last", {{"type", "Workflow"}, {"inputs", {{"host", {{"workflow", {{"id", "child"}}}}}}}}}}}};
  auto w = vek_chain::parser::parse_definition(def);
  // "then" comes before "else" because an action's own actions are walked before its else branch.
  // "case" and "default" are missing, as switch branches are not entered. The second "top" stays,
  // since repeats are dropped only when the graph is built.
  EXPECT_EQ(w.sends, (std::vector<Link>{{"queue", "top"}, {"queue", "then"}, {"queue", "else"}, {"queue", "top"}}));
  EXPECT_EQ(w.calls, (std::vector<Link>{{"invoke", "child"}}));
}

TEST(ChainParser, WalkStopsAtItsDepthBound) {
  Json deep = send("bottom");
  // Each turn wraps the action in one more scope, which puts the send ten levels and more below
  // the bound.
  for (int i = 0; i < vek_chain::parser::kMaxWalkDepth + 10; ++i) deep = {{"type", "Scope"}, {"actions", {{"a", deep}}}};
  std::vector<Link> sends, calls;
  vek_chain::parser::walk_actions(Json{{"root", deep}}, sends, calls);
  // Past the bound the walk gives up quietly: what lies deeper is left out and no error is raised.
  EXPECT_TRUE(sends.empty());
}

TEST(ChainParser, ParseAllReadsWorkflowFoldersAndWarnsAboutBrokenFiles) {
  // Of these entries only three give a workflow. "notes" has no workflow.json, "stray.json" is not
  // in a folder of its own, and "broken" and "latin1" cannot be parsed.
  test_env::TempDir dir;
  dir.write("notes/readme.txt", "x");
  dir.write("plain/workflow.json", R"({"triggers": {"t": {"type": "Request"}}, "actions": {}})");
  // The triggers may sit at the top level, as in "plain", or under "definition", as here.
  dir.write("wrapped/workflow.json", R"({"definition": {"triggers": {"t": {"type": "EventGridTrigger"}}}})");
  dir.write("broken/workflow.json", R"({"definition": )");
  // The JSON is well formed but for one byte that is not valid UTF-8, which is enough to reject
  // the file.
  dir.write("latin1/workflow.json", "{\"definition\": {\"x\": \"caf\xE9\"}}");
  dir.write("stray.json", "{}");
  // Here the folder's name is not valid UTF-8 while the file in it is fine. The workflow is kept
  // under the name "unknown".
  const std::string odd = std::string("caf\xE9");
  dir.write(odd + "/workflow.json", "{}");

  testing::internal::CaptureStderr();
  auto all = vek_chain::parser::parse_all(dir.path());
  const std::string err = testing::internal::GetCapturedStderr();

  std::map<std::string, Workflow> by_name;
  // Looking workflows up by name keeps the checks free of the order in which the folders were
  // read.
  for (auto& w : all) by_name[w.name] = w;
  // Counts the list and not the map, where two workflows of one name would pass as one.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(by_name["plain"].triggers, (std::vector<Link>{{"http", "POST"}}));
  EXPECT_EQ(by_name["wrapped"].triggers, (std::vector<Link>{{"eventgrid", "subscription"}}));
  EXPECT_TRUE(by_name.contains("unknown"));
  EXPECT_THAT(err, testing::HasSubstr("  ⚠ Could not parse " + (dir.path() / "broken/workflow.json").string() + "\n"));
  EXPECT_THAT(err, testing::HasSubstr("  ⚠ Could not parse " + (dir.path() / "latin1/workflow.json").string() + "\n"));
  // One line for each of the two broken files, and so none for the folders and files that were
  // merely passed over.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);

  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(vek_chain::parser::parse_all(dir.path() / "missing").empty());
}

TEST(ChainParser, DefinitionsThatAreNoRegularFileAreSkippedWithoutWaiting) {
  test_env::TempDir dir;
  dir.write("good/workflow.json", R"({"triggers": {"t": {"type": "Request"}}})");
  std::filesystem::create_directories(dir.path() / "fifo");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo/workflow.json").c_str(), 0600), 0);  // a blocking open waits for a writer
  std::filesystem::create_directories(dir.path() / "zero");
  // The check has to look at what the link points to, as reading this device never comes to an
  // end.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero/workflow.json");

  testing::internal::CaptureStderr();
  auto all = vek_chain::parser::parse_all(dir.path());
  const std::string err = testing::internal::GetCapturedStderr();
  // The good workflow is still returned, so one unusable entry does not stop the rest of the
  // folder from being read.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "good");
  EXPECT_THAT(err, testing::HasSubstr((dir.path() / "fifo/workflow.json").string()));
  EXPECT_THAT(err, testing::HasSubstr((dir.path() / "zero/workflow.json").string()));
}

}  // namespace
