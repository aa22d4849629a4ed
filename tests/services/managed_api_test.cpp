/*
 * Checks how the names of managed API connections are read from a connections file and how
 * references to them are looked up in workflow files, first on texts and then on a folder. The
 * names found in the first step are the filter of the second.
 */
#include "services/managed_api.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using namespace services::managed_api;

TEST(ManagedApiTest, NamesComeFromTheManagedApiObjectOnly) {
  struct Case {
    const char* text;
    std::set<std::string> names;
  } cases[] = {
      {R"({"managedApiConnections":{"office365":{},"sql":{}},"serviceProviderConnections":{"sb":{}}})",
       {"office365", "sql"}},
      {R"({"managedApiConnections":[]})", {}},
      {R"({"serviceProviderConnections":{}})", {}},
      {"not json", {}},
  };
  // Malformed input gives an empty set instead of an error.
  for (const auto& c : cases) EXPECT_EQ(managed_api_names(c.text), c.names) << c.text;
}

TEST(ManagedApiTest, ReferencesAreFoundAnywhereOnceEach) {
  const std::set<std::string> names = {"office365", "teams"};
  // office365 occurs three times at different depths, once inside an array, and is listed once. sb
  // is left out because it is not among the names, and teams counts although no connection object
  // surrounds it.
  const char* workflow = R"({"definition":{"actions":{
      "a":{"inputs":{"host":{"connection":{"referenceName":"office365"}}}},
      "b":{"actions":{"c":{"inputs":{"host":{"connection":{"referenceName":"office365"}}}}}},
      "d":{"else":{"actions":[{"inputs":{"host":{"connection":{"referenceName":"office365"}}}}]}},
      "e":{"inputs":{"host":{"connection":{"referenceName":"sb"}}}},
      "f":{"referenceName":"teams"}}}})";
  EXPECT_EQ(referenced_managed_apis(workflow, names), (std::vector<std::string>{"office365", "teams"}));
  EXPECT_TRUE(referenced_managed_apis(workflow, {}).empty());
  EXPECT_TRUE(referenced_managed_apis("{", names).empty());
}

TEST(ManagedApiTest, FolderReadersTreatMissingFilesAsEmpty) {
  test_env::TempDir app;
  EXPECT_TRUE(managed_api_names_in(app.path()).empty());
  app.write("connections.json", R"({"managedApiConnections":{"office365":{}}})");
  app.write("wf/workflow.json", R"({"x":{"referenceName":"office365"}})");
  const auto names = managed_api_names_in(app.path());
  EXPECT_EQ(workflow_managed_apis(app.path(), "wf", names), std::vector<std::string>{"office365"});
  EXPECT_TRUE(workflow_managed_apis(app.path(), "missing", names).empty());
  EXPECT_TRUE(workflow_managed_apis(app.path(), "..", names).empty());
}

}  // namespace
