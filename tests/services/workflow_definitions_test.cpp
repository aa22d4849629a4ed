#include "services/workflow_definitions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "services/maps_check.h"
#include "services/workflow_project_scan.h"
#include "services/workflow_scan.h"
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
      // 2500-01-01: past the end of the nanosecond clock.
      {"dated far ahead",
       [&] {
         dir.write("Orders/workflow.json", R"({"kind": "Stateless"})");
         const timespec times[2] = {{16725225600, 0}, {16725225600, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       "Stateless"},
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

// However small the store's budget for documents, each file is parsed once
// per change: every scan of the project reads what that parse kept.
TEST(WorkflowDefinitions, EveryScanOfTheProjectSharesOneParsePerFile) {
  test_env::TempDir project;
  const std::string liquid = R"({"type": "Liquid", "inputs": {"map": {"name": "Orders.liquid"}}})";
  for (const char* name : {"a", "b", "c"}) {
    project.write(std::string("logic_apps/") + name + "/workflow.json",
                  R"({"definition": {"triggers": {"manual": {"type": "Request"}}, "actions": {"Map": )" + liquid + "}}}");
  }
  const std::size_t budget = set_definition_store_budget(0);
  const fs::path apps = project.path() / "logic_apps";
  // In the order the folder lists them.
  auto map_users = [&] {
    auto users = services::maps_check::scan_workflow_map_usages(apps)["Orders.liquid"];
    std::sort(users.begin(), users.end());
    return users;
  };
  const std::size_t before = definition_parses();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(scan_project(project.path()).workflows.size(), 3u);
    EXPECT_EQ(scan_all_connectors(project.path()).size(), 3u);
    EXPECT_EQ(scan_local_workflows(project.path()).size(), 3u);
    EXPECT_TRUE(scan_broken_workflows(project.path()).empty());
    EXPECT_EQ(map_users(), (std::vector<std::string>{"a", "b", "c"}));
  }
  EXPECT_EQ(definition_parses() - before, 3u);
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
    std::string text = "[";
    while (text.size() < bytes) text.append(element).push_back(',');
    text.back() = ']';
    return text;
  };
  forget_definitions();
  const std::string small = repeated("{}", 1 << 20);
  const fs::path file = project.write("logic_apps/small/workflow.json", small);
  ASSERT_TRUE(load_definition(file)->doc);
  // About fourteen bytes held a byte of text: far past three.
  EXPECT_GT(definition_store_size().bytes, small.size() * 8);

  project.write("logic_apps/strings/workflow.json", repeated(R"("")", 16 << 20));
  project.write("logic_apps/objects/workflow.json", repeated("{}", 16 << 20));
  project.write("logic_apps/long/workflow.json", repeated(R"(")" + std::string(4000, 'x') + R"(")", 16 << 20));
  std::vector<std::string> broken;
  for (const auto& b : scan_broken_workflows(project.path())) broken.push_back(b.name + ": " + b.message);
  EXPECT_EQ(broken, (std::vector<std::string>{"objects: JSON error: the document would hold more than 256 MiB",
                                              "strings: JSON error: the document would hold more than 256 MiB"}));
  forget_definitions();
}

}  // namespace
