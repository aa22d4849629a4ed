/*
 * Checks how a worker failure is told from other connection errors in a log line, and how
 * workflows with inline JavaScript are found.
 */
#include "services/inline_js.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using services::inline_js::is_inline_js_worker_error;
using services::inline_js::workflows_with_inline_js;

// Case is ignored. "Actively refused" is enough alone, while "No connection could be made" also
// needs localhost, so example.com fails.
TEST(InlineJsTest, WorkerFailureIsARefusedLocalConnection) {
  struct Case {
    const char* line;
    bool worker;
  } cases[] = {
      {"connect ECONNREFUSED 127.0.0.1:50051", false},
      {"No connection could be made because the target machine actively refused it. (localhost:50051)", true},
      {"No connection could be made to LOCALHOST:1234", true},
      {"No connection could be made to example.com", false},
      {"Connection ACTIVELY REFUSED", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inline_js_worker_error(c.line), c.worker) << c.line;
}

// The quoted token must be in a workflow.json: prose without the quotes and a readme do not count.
// Names come back sorted, and a missing folder gives an empty list.
TEST(InlineJsTest, OnlyTheQuotedActionTypeCounts) {
  test_env::TempDir project;
  project.write("logic_apps/zeta/workflow.json", R"({"actions":{"js":{"type":"JavaScriptCode"}}})");
  project.write("logic_apps/Alpha/workflow.json", R"({"actions":{"js":{"type": "JavaScriptCode" }}})");
  project.write("logic_apps/prose/workflow.json", R"({"description":"uses JavaScriptCode later"})");
  project.write("logic_apps/nofile/readme.txt", "\"JavaScriptCode\"");
  EXPECT_EQ(workflows_with_inline_js(project.path()), (std::vector<std::string>{"Alpha", "zeta"}));
  test_env::TempDir empty;
  EXPECT_TRUE(workflows_with_inline_js(empty.path() / "missing").empty());
}

}  // namespace
