/*
 * Exercises localize on throwaway project folders: a case writes connections and settings files,
 * runs it, then compares the returned report with what is on disk. The two have to agree, since a
 * listed change must be in the settings and a failed one must be in neither. Repeated runs check
 * that localize copes with what an earlier run left behind. The backup of the settings under
 * .vek-cache is read back to prove that replaced values survive.
 */
#include "services/localize.h"

#include <gtest/gtest.h>

#include "services/cosmos_check.h"
#include "services/setup_manager.h"
#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace services::localize {
namespace {

TEST(Localize, StubsRedirectsKeepsTheOriginalAndLeavesConnections) {
  test_env::TempDir project;
  // The entries cover the outcomes for managed identity: blob can be switched, hub cannot, and
  // other, whose set name starts with a small m, lands in neither list. The sb entry refers to two
  // settings, of which just one is used as a connection string.
  const std::string connections = R"j({"serviceProviderConnections":{
      "blob":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}},
      "hub":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{},"serviceProvider":{"id":"/serviceProviders/eventHub"}},
      "other":{"parameterSetName":"managedServiceIdentity","serviceProvider":{"id":"/serviceProviders/sql"}},
      "sb":{"parameterValues":{"connectionString":"@appsetting('serviceBus_connectionString')","x":"@appsetting('Partner_timeout')"}}}})j";
  const auto conn_path = project.write("logic_apps/connections.json", connections);
  // Empty values and cloud addresses are mixed with near misses. Api is no storage host,
  // Mgr_connectionUrl has a blob host but must stay, and Partner_timeout is empty yet is
  // referenced by a parameter other than connectionString, so it must not be filled.
  const std::string original = R"({"Values":{"AzureWebJobsStorage":"","serviceBus_connectionString":"",
      "Files":"https://acct.blob.core.windows.net/in","Api":"https://api.example.org",
      "Mgr_connectionUrl":"https://files.blob.core.windows.net","Partner_timeout":""}})";
  const auto settings = project.write("logic_apps/local.settings.json", original);

  LocalizeReport report = localize(project.path());
  // blob counts as switched although connections.json is compared byte for byte below, so the list
  // reports a switch without a rewrite of that file.
  EXPECT_EQ(report.msi_switched, (std::vector<std::string>{"blob"}));
  EXPECT_EQ(report.msi_remaining, (std::vector<std::string>{"hub"}));
  EXPECT_EQ(report.filled, (std::vector<std::string>{"AzureWebJobsStorage", "serviceBus_connectionString"}));
  EXPECT_EQ(report.redirected, (std::vector<std::string>{"Files"}));
  // Files had a value to lose, so it is in replaced; the two settings that were empty are just in
  // filled.
  EXPECT_EQ(report.replaced, (std::vector<std::string>{"Files"}));
  EXPECT_TRUE(report.errors.empty());
  ASSERT_TRUE(report.original_copy);
  EXPECT_EQ(test_env::read_file(*report.original_copy), original);
  EXPECT_EQ(test_env::read_file(conn_path), connections) << "connections.json is byte-identical";

  const Json values = setup_test::read_json(settings)["Values"];
  EXPECT_EQ(values["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
  EXPECT_EQ(values["Files"], "UseDevelopmentStorage=true");
  EXPECT_EQ(values["Api"], "https://api.example.org") << "no local service stands in for it";
  EXPECT_EQ(values["Mgr_connectionUrl"], "https://files.blob.core.windows.net");
  EXPECT_EQ(values["Partner_timeout"], "");

  // A new cloud address after the first run stands for a later edit by the user; it has to be
  // redirected and backed up again.
  const std::string edited = R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true",
      "serviceBus_connectionString":"x","Files":"https://second.blob.core.windows.net"}})";
  project.write("logic_apps/local.settings.json", edited);
  LocalizeReport second = localize(project.path());
  EXPECT_EQ(second.redirected, (std::vector<std::string>{"Files"}));
  // The copy holds the value replaced last; the first copy is set aside.
  EXPECT_EQ(test_env::read_file(*second.original_copy), edited);
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(project.path() / "logic_apps/.vek-cache")) {
    // The trailing dot in the prefix skips the current copy, which has no suffix, and matches just
    // those set aside.
    if (entry.path().filename().string().starts_with("local.settings.json.before-localize.")) {
      aside.push_back(test_env::read_file(entry.path()));
    }
  }
  EXPECT_EQ(aside, std::vector<std::string>{original});
  // With nothing left to change there is no new copy, so a repeated run does not push the last
  // useful one aside.
  LocalizeReport third = localize(project.path());
  EXPECT_TRUE(third.redirected.empty() && third.filled.empty());
  EXPECT_FALSE(third.original_copy);
}

// A value that the connection's kind cannot use is replaced like an empty one
// is filled, by the kind's local value, and kept in the copy first.
TEST(Localize, AValueItsConnectionsKindCannotUseIsReplacedAndKept) {
  test_env::TempDir project;
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections":{
      "orders":{"parameterValues":{"connectionString":"@appsetting('sb_conn')"},"serviceProvider":{"id":"/serviceProviders/serviceBus"}}}})j");
  const std::string original = R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","sb_conn":"any-servicebus-connection-string"}})";
  const auto settings = project.write("logic_apps/local.settings.json", original);
  const LocalizeReport report = localize(project.path());
  // The key is in both lists: filled names the setting that got the local value, replaced says
  // that a non-empty value was overwritten.
  EXPECT_EQ(report.filled, std::vector<std::string>{"sb_conn"});
  EXPECT_EQ(report.replaced, std::vector<std::string>{"sb_conn"});
  EXPECT_TRUE(report.errors.empty());
  ASSERT_TRUE(report.original_copy);
  EXPECT_EQ(test_env::read_file(*report.original_copy), original);
  EXPECT_EQ(setup_test::read_json(settings)["Values"]["sb_conn"],
            setup_manager::detail::service_bus_emulator_connection());
  EXPECT_TRUE(localize(project.path()).filled.empty()) << "the local value fits";
}

TEST(Localize, AFailedWriteIsAnErrorAndNotAChange) {
  test_env::TempDir project;
  const std::string original = R"({"Values":{"Files":"https://acct.blob.core.windows.net"}})";
  const auto settings = project.write("local.settings.json", original);
  LocalizeReport report;
  {
    // The inner scope ends the simulated failure before the settings are read back; report is
    // declared outside it so that it survives.
    setup_test::ScopedWriteFailure failing;
    report = localize(project.path());
  }
  EXPECT_TRUE(report.redirected.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  // rfind with position 0 tests just the start of the string, so this is a prefix check.
  EXPECT_EQ(report.errors[0].rfind("rewrite settings: ", 0), 0u) << report.errors[0];
  EXPECT_EQ(test_env::read_file(settings), original);
}

// The copy holds cloud keys: it is as private as the original (an older,
// more open copy is narrowed) and git never sees it.
TEST(Localize, TheCopyKeepsTheOriginalsModeAndIsIgnoredByGit) {
  namespace fs = std::filesystem;
  test_env::TempDir project;
  const std::string original =
      R"({"Values":{"AzureWebJobsStorage":"DefaultEndpointsProtocol=https;AccountName=prod;AccountKey=S3cret;EndpointSuffix=core.windows.net"}})";
  const auto settings = project.write("local.settings.json", original);
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(settings, owner_only);

  LocalizeReport report = localize(project.path());
  EXPECT_EQ(report.redirected, (std::vector<std::string>{"AzureWebJobsStorage"})) << "the suffix without its dot is cloud";
  ASSERT_TRUE(report.original_copy);
  EXPECT_EQ(test_env::read_file(*report.original_copy), original);
  EXPECT_EQ(fs::status(*report.original_copy).permissions() & fs::perms::mask, owner_only);
  // A lone star ignores the whole folder, the .gitignore included, so the project's own ignore
  // rules need no entry.
  EXPECT_EQ(test_env::read_file(project.path() / ".vek-cache" / ".gitignore"), "*\n");
  EXPECT_EQ(setup_test::read_json(settings)["Values"]["AzureWebJobsStorage"], "UseDevelopmentStorage=true");

  test_env::TempDir older;
  const auto older_settings = older.write("local.settings.json", original);
  fs::permissions(older_settings, owner_only);
  // This copy already holds the same text, so even a run that skips equal content has to narrow
  // its mode from 0644 to 0600.
  const auto older_copy = older.write(".vek-cache/local.settings.json.before-localize", original);
  fs::permissions(older_copy, owner_only | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(localize(older.path()).original_copy);
  EXPECT_EQ(fs::status(older_copy).permissions() & fs::perms::mask, owner_only);
}

// A settings file that is absent or does not parse is never written, and the
// error says which file and why.
TEST(Localize, ASettingsFileItCannotReadIsNamedAndLeftAlone) {
  namespace fs = std::filesystem;
  test_env::TempDir project;
  project.write("connections.json", R"j({"serviceProviderConnections":{
      "sb":{"parameterValues":{"connectionString":"@appsetting('serviceBus_connectionString')"}}}})j");
  LocalizeReport absent = localize(project.path());
  EXPECT_TRUE(absent.filled.empty());
  // With no settings file to fill, the setting is reported as awaited and the file is not created.
  EXPECT_EQ(absent.awaiting_settings, (std::vector<std::string>{"serviceBus_connectionString"}));
  EXPECT_FALSE(fs::exists(project.path() / "local.settings.json"));

  // Comments are not valid in strict JSON, so this text fails to parse though it looks fine to a
  // person; a rewrite would lose the comment.
  const std::string commented = "{\n  // local\n  \"Values\": {\"Files\": \"https://a.blob.core.windows.net\"}\n}";
  const auto settings = project.write("local.settings.json", commented);
  LocalizeReport unparsable = localize(project.path());
  EXPECT_TRUE(unparsable.filled.empty() && unparsable.redirected.empty());
  ASSERT_EQ(unparsable.errors.size(), 1u);
  EXPECT_NE(unparsable.errors[0].find("local.settings.json"), std::string::npos) << unparsable.errors[0];
  EXPECT_EQ(test_env::read_file(settings), commented);
  EXPECT_FALSE(unparsable.original_copy);
}

// A provider the program does not know is no Cosmos DB for carrying "cosmosdb"
// in its id: not listed, not switched, so no Cosmos emulator string is stubbed
// for it.
TEST(Localize, ACustomProviderIsNotTakenForCosmos) {
  test_env::TempDir project;
  // The first connection is itself named cosmosdb and uses managed identity; the second has an id
  // that starts with cosmosdb and a connection string. A match on the name or on the start of the
  // id would therefore be caught.
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections":{
      "cosmosdb":{"parameterSetName":"ManagedServiceIdentity","serviceProvider":{"id":"/serviceProviders/cosmosdb"},
                  "parameterValues":{"endpoint":"@appsetting('custom_endpoint')"}},
      "named":{"serviceProvider":{"id":"/serviceProviders/cosmosdbCustom"},
               "parameterValues":{"connectionString":"@appsetting('named_connectionString')"}}}})j");
  const auto settings = project.write("logic_apps/local.settings.json", R"({"Values":{"custom_endpoint":"x"}})");
  const LocalizeReport report = localize(project.path());
  EXPECT_EQ(report.msi_remaining, std::vector<std::string>{"cosmosdb"});
  EXPECT_TRUE(report.msi_switched.empty());
  EXPECT_TRUE(cosmos_check::detect_cosmos_connections(project.path()).empty());
  EXPECT_FALSE(setup_test::read_json(settings)["Values"].contains("cosmosdb_connectionString"));
}

}  // namespace
}  // namespace services::localize
