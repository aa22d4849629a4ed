/*
 * Checks the counts of differences between a local project and what is deployed. Each case writes
 * a local file into a temporary folder, lets the fake `az` answer with the deployed content and
 * compares the count. Workflows are compared by lines, parameters by names and then values,
 * connections by names alone. The failure tests fix the order of the steps: find the local file,
 * ask az, then parse.
 */
#include "services/azure_compare.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::azure_sync {
namespace {

using az_test::FakeAz;

// Wraps a definition in the nesting of the az answer. `kind_member` is pasted in behind the
// definition, so it must bring its own leading comma.
std::string deployed(const std::string& definition, const std::string& kind_member = "") {
  return R"({"properties": {"files": {"workflow.json": {"definition": )" + definition + kind_member + "}}}}";
}

// `a` and `c` each exist on one side, which gives 2; `b` is on both and doesn't count although its
// values differ. A value that isn't an object has no names, so against the array just `a` counts.
TEST(KeyDiffCount, CountsNamesOnOneSideOnly) {
  EXPECT_EQ(key_diff_count(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":5,"c":3})")), 2u);
  EXPECT_EQ(key_diff_count(Json::parse(R"({"a":1})"), Json::parse("[1,2]")), 1u);
  EXPECT_EQ(key_diff_count(Json(), Json()), 0u);
}

// Lines found on one side only are counted on both sides, so changing `b` from 2 to 3 gives 2. A
// deployed workflow without a kind is taken as Stateful, a local one is not: the added `kind` line
// and the closing brace with and without its comma make 3. Swapped array elements leave the same
// lines in another order, yet the count is 1, so unequal documents don't pass as equal.
TEST(WorkflowDiff, CountsDifferingLinesOfThePrettyPrints) {
  struct Case {
    const char* what;
    std::string local;
    std::string remote;  // the az answer
    size_t expected;
  } cases[] = {
      {"member order only", R"({"kind":"Stateful","definition":{"b":2,"a":1}})",
       deployed(R"({"a":1,"b":2})", R"(, "kind": "Stateful")"), 0},
      {"local without kind against none deployed", R"({"definition":{"a":1}})", deployed(R"({"a":1})"), 3},
      {"one changed value", R"({"definition":{"a":1,"b":2},"kind":"Stateful"})", deployed(R"({"a":1,"b":3})"), 2},
      {"two array elements swapped", R"({"definition":{"s":[{"x":1},{"y":2}]},"kind":"Stateful"})",
       deployed(R"({"s":[{"y":2},{"x":1}]})"), 1},
      {"a fraction never equals an integer", R"({"definition":{"n":1},"kind":"Stateful"})",
       deployed(R"({"n":1.0})"), 2},
  };
  FakeAz az;
  for (const auto& c : cases) {
    test_env::TempDir project;
    project.write("logic_apps/flow/workflow.json", c.local);
    az.reply(c.remote);
    auto count = diff_workflow_vs_local("sub", "rg", "site", "flow", project.path());
    ASSERT_TRUE(count.ok()) << c.what << ": " << to_string(count.error());
    EXPECT_EQ(*count, c.expected) << c.what;
  }
}

TEST(WorkflowDiff, LocalProblemsAreReportedWithoutOrBeforeTheirParse) {
  FakeAz az;
  az.reply(deployed("{}"));
  test_env::TempDir project;
  // Nothing has been written to the project yet. The name with `..` is refused as well, and
  // neither call reaches az.
  auto missing = diff_workflow_vs_local("sub", "rg", "site", "flow", project.path());
  EXPECT_EQ(missing.error(), AzError::other("read local: No such file or directory"));
  EXPECT_EQ(diff_workflow_vs_local("sub", "rg", "site", "../flow", project.path()).error().kind,
            azure_cli::AzErrorKind::Other);
  EXPECT_TRUE(az.calls().empty()) << "Azure is not asked without a local file";

  project.write("flow/workflow.json", "{broken");
  auto broken = diff_workflow_vs_local("sub", "rg", "site", "flow", project.path());
  ASSERT_FALSE(broken.ok());
  // `rfind` with position 0 tests whether the text starts with the prefix; the parser's own
  // message after it is left open.
  EXPECT_EQ(broken.error().text.rfind("parse local: ", 0), 0u) << broken.error().text;

  // The local file is still broken, yet the sign-in error wins, which shows that az is asked
  // before the local text is parsed.
  az.reply("", "ERROR: please run az login", 1);
  EXPECT_EQ(diff_workflow_vs_local("sub", "rg", "site", "flow", project.path()).error(), AzError::not_logged_in());
}

// Names on one side only are counted first, so renaming `b` to `c` gives 2. If the names agree but
// any value differs, the result is 1, which means "changed" and not a number of changes.
TEST(ParametersDiff, CountsNamesOrOneForChangedValues) {
  struct Case {
    const char* what;
    std::string local, remote;
    size_t expected;
  } cases[] = {
      {"equal in another order", R"({"a":{"value":1},"b":{"value":2}})", R"({"b":{"value":2},"a":{"value":1}})", 0},
      {"a value differs", R"({"a":{"value":1}})", R"({"a":{"value":2}})", 1},
      {"one added", R"({"a":1,"b":2})", R"({"a":1})", 1},
      {"one renamed", R"({"a":1,"b":2})", R"({"a":1,"c":2})", 2},
  };
  FakeAz az;
  for (const auto& c : cases) {
    test_env::TempDir project;
    project.write("parameters.json", c.local);
    az.reply(c.remote);
    auto count = diff_parameters_vs_local("sub", "rg", "site", project.path());
    ASSERT_TRUE(count.ok()) << c.what << ": " << to_string(count.error());
    EXPECT_EQ(*count, c.expected) << c.what;
  }
  // The log covers all cases, so `back()` is the latest call; its fifth argument is the address of
  // the deployed file.
  EXPECT_EQ(az.calls().back().at(4),
            "https://management.azure.com/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Web/sites/site/"
            "hostruntime/admin/vfs/site/wwwroot/parameters.json?api-version=2022-03-01");

  test_env::TempDir project;
  // This file lies in a `logic-apps` subfolder, while the cases above keep it in the project's
  // root; both places are searched.
  project.write("logic-apps/parameters.json", "{}");
  az.reply("<not json>");
  auto bad = diff_parameters_vs_local("sub", "rg", "site", project.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("parse remote: ", 0), 0u) << bad.error().text;
}

// Names are compared within each of the three sections, and the settings below a name are ignored.
// A section missing on one side counts as empty, so `office` gives 1 against `{}`, and `f1`
// against `f2` gives 2.
TEST(ConnectionsDiff, CountsConnectionNamesPerSection) {
  struct Case {
    const char* what;
    std::string local, remote;
    size_t expected;
  } cases[] = {
      {"settings differ, names match", R"({"serviceProviderConnections":{"sql":{"x":1}}})",
       R"({"serviceProviderConnections":{"sql":{"x":2}}})", 0},
      {"local only, service provider", R"({"serviceProviderConnections":{"sql":{},"blob":{}}})",
       R"({"serviceProviderConnections":{"sql":{}}})", 1},
      {"local only, managed api, section missing remotely", R"({"managedApiConnections":{"office":{}}})", "{}", 1},
      {"both sides one each, function", R"({"functionConnections":{"f1":{}}})", R"({"functionConnections":{"f2":{}}})",
       2},
      {"other members ignored", R"({"extra":{"q":1}})", R"({"extra":{"r":1}})", 0},
  };
  FakeAz az;
  for (const auto& c : cases) {
    test_env::TempDir project;
    project.write("connections.json", c.local);
    az.reply(c.remote);
    auto count = diff_connections_vs_local("sub", "rg", "site", project.path());
    ASSERT_TRUE(count.ok()) << c.what << ": " << to_string(count.error());
    EXPECT_EQ(*count, c.expected) << c.what;
  }
}

TEST(FileDiffs, MissingLocalFilesAreReportedWithoutAskingAzure) {
  FakeAz az;
  // The answer is valid JSON, so a call to az would not fail by itself; the empty log is what
  // proves that none was made.
  az.reply("{}");
  test_env::TempDir project;
  EXPECT_EQ(diff_connections_vs_local("sub", "rg", "site", project.path()).error(),
            AzError::other("No local connections.json"));
  EXPECT_EQ(diff_parameters_vs_local("sub", "rg", "site", project.path()).error(),
            AzError::other("No local parameters.json"));
  EXPECT_TRUE(az.calls().empty());
}

}  // namespace
}  // namespace services::azure_sync
