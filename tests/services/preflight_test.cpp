/*
 * Runs the preflight check on small temporary projects and compares its blockers, its notes and
 * the settings file it rewrites. The check both repairs and reports: settings left pointing at a
 * mock server get a real value back where one can be found, and what remains becomes a blocker
 * with a title and a reason. It also creates the local connections file when that is missing, so a
 * second run on the same project starts from a changed state.
 */
#include "services/preflight.h"

#include <gtest/gtest.h>

#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace services::preflight {
namespace {

TEST(Preflight, RecoversStaleMockSettingsFromTheBestSource) {
  test_env::TempDir project;
  // Each key needs a different source. Api_url has a saved original that is itself a mock address,
  // so its value comes from the config folder, with the spaces trimmed. Dev_url is in three files:
  // dev wins over prod, and the mock address in "other" is no source. Svc_Endpoint is taken from
  // the endpoint part of the connection string with the same prefix. Hook_triggerUrl has no source
  // at all.
  project.write("logic_apps/local.settings.json", R"({"Values":{
      "Api_url":"http://localhost:4000/__mock__/Api_url",
      "__mock_original__Api_url":"http://localhost:4000/__mock__/x",
      "Dev_url":"http://localhost:4000/__mock__/Dev_url",
      "Prod_only":"http://localhost:4000/__mock__/Prod_only",
      "Svc_Endpoint":"http://localhost:4000/__mock__/Svc_Endpoint",
      "Svc_connectionString":"Key=k; endpoint = https://svc.example.org ;",
      "Hook_triggerUrl":"http://localhost:4000/__mock__/Hook_triggerUrl",
      "keep":"1",
      "__mock_original__Gone":"x"}})");
  project.write("logic_apps/local.settings.prod.json", R"({"Values":{"Dev_url":"https://prod","Prod_only":"https://p"}})");
  project.write("logic_apps/local.settings.dev.json", R"({"Values":{"Dev_url":"https://dev"}})");
  project.write("logic_apps/local.settings.other.json", R"({"Values":{"Dev_url":"http://localhost/__mock__/no"}})");
  // Lies too many folders down to be searched; if it were read, its value could displace the one
  // from config/test.json.
  project.write("config/a/b/c/d/deep.json", R"({"Api_url":"https://too-deep"})");
  project.write("config/test.json", R"({"Api_url":"  https://from-config  "})");

  PreflightResult result = check(project.path());
  EXPECT_EQ(result.sanitize.repaired, (std::vector<std::string>{"Api_url", "Dev_url", "Prod_only", "Svc_Endpoint"}));
  EXPECT_EQ(result.sanitize.unresolved, (std::vector<std::string>{"Hook_triggerUrl"}));
  // The two saved originals, for Api_url and Gone, are removed whether or not their setting still
  // exists.
  EXPECT_EQ(result.sanitize.cleared, 2u);

  const Json doc = setup_test::read_json(project.path() / "logic_apps" / "local.settings.json");
  EXPECT_EQ(doc["Values"]["Api_url"], "https://from-config");
  EXPECT_EQ(doc["Values"]["Dev_url"], "https://dev");
  EXPECT_EQ(doc["Values"]["Prod_only"], "https://p");
  EXPECT_EQ(doc["Values"]["Svc_Endpoint"], "https://svc.example.org");
  // Repairs happen in place, so the remaining keys keep the order they had in the file.
  std::vector<std::string> order;
  for (const auto& [key, value] : doc["Values"].items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"Api_url", "Dev_url", "Prod_only", "Svc_Endpoint", "Svc_connectionString",
                                             "Hook_triggerUrl", "keep"}));

  ASSERT_EQ(result.blockers.size(), 1u);
  EXPECT_EQ(result.blockers[0].title, "1 setting(s) still point at a stopped mock server");
  // A find from the end limited to position 0 is a test for a prefix, which leaves the rest of the
  // wording free.
  EXPECT_EQ(result.blockers[0].why.rfind("Hook_triggerUrl — their real values", 0), 0u);
  ASSERT_EQ(result.notes.size(), 2u);
  EXPECT_NE(result.notes[0].find("Prod_only was recovered from "), std::string::npos) << result.notes[0];
  EXPECT_NE(result.notes[0].find("local.settings.prod.json"), std::string::npos);
  EXPECT_EQ(result.notes[1], "Created " + (project.path() / "logic_apps" / "connections.local.json").string() +
                                 " (gitignored)");
  EXPECT_TRUE(check(project.path()).notes.empty()) << "the note comes only once";
}

TEST(Preflight, EnvironmentRanks) {
  // Case does not matter, and local outranks prod when a name has both. The second part of the
  // result is the file name in lower case, without its folder.
  const std::pair<const char*, int> cases[] = {{"local.settings.LOCAL-prod.json", 0}, {"ci.json", 1}, {"dev.json", 1},
                                               {"staging.json", 2}, {"x.json", 3}, {"prod.json", 4}};
  for (const auto& [name, rank] : cases) EXPECT_EQ(environment_rank(name).first, rank) << name;
  EXPECT_EQ(environment_rank("A/Dev.JSON").second, "dev.json");
}

TEST(Preflight, ManagedApiUrlsAndOverrideFileBlockers) {
  test_env::TempDir project;
  // The settings file lies in the project root here, not under logic_apps. The key's ending is
  // matched without regard to case, and an empty address is not counted, so one of the three is
  // reported.
  project.write("local.settings.json", R"({"Values":{"Teams_CONNECTIONURL":"http://localhost:1/t",
      "Ok_connectionUrl":"https://x.common.logic-westeurope.azure-apihub.net/apim/teams/abc/","Empty_connectionUrl":""}})");
  // A broken file is reported and not replaced by a fresh one.
  project.write("connections.local.json", "{ broken");
  PreflightResult result = check(project.path());
  ASSERT_EQ(result.blockers.size(), 2u);
  EXPECT_EQ(result.blockers[0].title, "1 managed-API connection URL(s) no longer point at apim");
  EXPECT_EQ(result.blockers[0].why.rfind("Teams_CONNECTIONURL = http://localhost:1/t. The runtime", 0), 0u);
  EXPECT_EQ(result.blockers[1].title, "connections.local.json is not valid JSON");
  EXPECT_EQ(result.blockers[1].fix, "Fix the syntax in " + (project.path() / "connections.local.json").string() + ".");

  test_env::TempDir dir;
  // The project path is a plain file, so nothing can be created beneath it, whatever rights the
  // test runs with.
  const auto file = dir.write("project", "a file where the folder should be");
  PreflightResult blocked = check(file);
  ASSERT_EQ(blocked.blockers.size(), 1u);
  EXPECT_EQ(blocked.blockers[0].title, "connections.local.json could not be created");
}

}  // namespace
}  // namespace services::preflight
