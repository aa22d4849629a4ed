#include "services/workflow_definitions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/workflow_project_scan.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace services::workflows;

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
  EXPECT_EQ(load_definition(dir.path() / "Orders" / ".." / "Orders" / "workflow.json")->doc, first->doc);

  struct Change {
    const char* what;
    std::function<void()> make;
    std::string kind;
  };
  const Change changes[] = {
      // Same size, written again at once: the time stamps may not move.
      {"rewritten in place", [&] { dir.write("Orders/workflow.json", R"({"kind": "Statelss"})"); }, "Statelss"},
      {"grown", [&] { dir.write("Orders/workflow.json", R"({"kind": "Stateless"})"); }, "Stateless"},
      {"replaced by a rename",
       [&] {
         const fs::path next = dir.write("next.json", R"({"kind": "Agentic"})");
         fs::rename(next, file);
       },
       "Agentic"},
      {"broken", [&] { dir.write("Orders/workflow.json", "{\n  \"kind\": \n}"); },
       "JSON error at line 3, column 1: unexpected '}'; expected a value"},
      {"removed", [&] { fs::remove(file); }, "cannot read: No such file or directory"},
      {"written anew", [&] { dir.write("Orders/workflow.json", R"({"kind": "Stateful"})"); }, "Stateful"},
  };
  for (const auto& change : changes) {
    change.make();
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
  const std::size_t before = set_definition_store_budget(text.size() * 3 * 4);
  EXPECT_LE(definition_store_size().bytes, text.size() * 3 * 4);
  // A document handed out stays valid after the store let it go.
  auto held = load_definition(dir.path() / "w0" / "workflow.json");
  set_definition_store_budget(0);
  EXPECT_EQ(definition_store_size().entries, 0u);
  EXPECT_EQ(held->doc->at("kind").get<std::string>().size(), 1000u);
  set_definition_store_budget(before);
}

}  // namespace
