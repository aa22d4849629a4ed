/*
 * Checks how a folder is recognised as a workflow project and how broken definitions in it are
 * reported. Both tests walk a table and build a new TempDir for each case, so no file carries over
 * to the next. The layouts cover the project folder itself and its logic_apps and logic-apps
 * subfolders.
 */
#include "services/workflow_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

using namespace services::workflows;
namespace fs = std::filesystem;

TEST(WorkflowFolder, AWorkflowProjectHasHostJsonOrAWorkflowFolder) {
  struct Case {
    std::string what;
    std::vector<std::string> files;
    bool project;
  };
  const std::vector<Case> cases = {
      {"host.json", {"host.json"}, true},
      {"host.json in logic_apps", {"logic_apps/host.json", "README.md"}, true},
      {"a workflow folder", {"orders/workflow.json"}, true},
      {"a workflow folder in logic-apps", {"logic-apps/orders/workflow.json"}, true},
      {"sources only", {"README.txt", "src/main.c"}, false},
      {"a definition one folder too deep", {"flows/orders/workflow.json"}, false},
      {"workflow.json beside the folders", {"workflow.json", "connections.json"}, false},
      {"nothing at all", {}, false},
  };
  for (const auto& c : cases) {
    test_env::TempDir dir;
    // The same content does for each file, because the expected answers differ only by file name
    // and place.
    for (const auto& file : c.files) dir.write(file, "{}");
    EXPECT_EQ(is_workflow_project(dir.path()), c.project) << c.what;
  }
  // A folder that cannot be listed tells nothing; the checks then say what fails.
  EXPECT_TRUE(is_workflow_project("/nowhere/project"));
}

// Each broken definition is named by its file as seen from the project folder.
TEST(WorkflowFolder, BrokenDefinitionsAreNamedByTheirFileFromTheProjectFolder) {
  struct Case {
    std::string what;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"in logic_apps", "logic_apps/orders/workflow.json"},
      {"in logic-apps", "logic-apps/orders/workflow.json"},
      {"at the top", "orders/workflow.json"},
  };
  for (const auto& c : cases) {
    test_env::TempDir project;
    project.write(c.file, "{\n  \"definition\": {\n    \"triggers\": ,\n  }\n}");
    const BrokenDefinition expected{"orders", c.file, "JSON error at line 3, column 17: unexpected ','; expected a value"};
    EXPECT_EQ(scan_broken_definitions(project.path()), std::vector<BrokenDefinition>{expected}) << c.what;
    EXPECT_EQ(broken_health_error(expected), c.file + ": " + expected.message) << c.what;
  }
}

}  // namespace
