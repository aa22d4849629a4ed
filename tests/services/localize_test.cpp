#include "services/localize.h"

#include <gtest/gtest.h>

#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace services::localize {
namespace {

TEST(Localize, StubsRedirectsKeepsTheOriginalAndLeavesConnections) {
  test_env::TempDir project;
  const std::string connections = R"j({"serviceProviderConnections":{
      "blob":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}},
      "hub":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{},"serviceProvider":{"id":"/serviceProviders/eventHub"}},
      "other":{"parameterSetName":"managedServiceIdentity","serviceProvider":{"id":"/serviceProviders/sql"}},
      "sb":{"parameterValues":{"connectionString":"@appsetting('serviceBus_connectionString')","x":"@appsetting('Partner_timeout')"}}}})j";
  const auto conn_path = project.write("logic_apps/connections.json", connections);
  const std::string original = R"({"Values":{"AzureWebJobsStorage":"","serviceBus_connectionString":"",
      "Files":"https://acct.blob.core.windows.net/in","Api":"https://api.example.org",
      "Mgr_connectionUrl":"https://files.blob.core.windows.net","Partner_timeout":""}})";
  const auto settings = project.write("logic_apps/local.settings.json", original);

  LocalizeReport report = localize(project.path());
  EXPECT_EQ(report.msi_switched, (std::vector<std::string>{"blob"}));
  EXPECT_EQ(report.msi_remaining, (std::vector<std::string>{"hub"}));
  EXPECT_EQ(report.filled, (std::vector<std::string>{"AzureWebJobsStorage", "serviceBus_connectionString"}));
  EXPECT_EQ(report.redirected, (std::vector<std::string>{"Files"}));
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

  project.write("logic_apps/local.settings.json", R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true",
      "serviceBus_connectionString":"x","Files":"https://second.blob.core.windows.net"}})");
  LocalizeReport second = localize(project.path());
  EXPECT_EQ(second.redirected, (std::vector<std::string>{"Files"}));
  EXPECT_EQ(test_env::read_file(*second.original_copy), original) << "the first copy is never overwritten";
  LocalizeReport third = localize(project.path());
  EXPECT_TRUE(third.redirected.empty() && third.filled.empty());
  EXPECT_FALSE(third.original_copy);
}

TEST(Localize, AFailedWriteIsAnErrorAndNotAChange) {
  test_env::TempDir project;
  const std::string original = R"({"Values":{"Files":"https://acct.blob.core.windows.net"}})";
  const auto settings = project.write("local.settings.json", original);
  LocalizeReport report;
  {
    setup_test::ScopedWriteFailure failing;
    report = localize(project.path());
  }
  EXPECT_TRUE(report.redirected.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_EQ(report.errors[0].rfind("rewrite settings: ", 0), 0u) << report.errors[0];
  EXPECT_EQ(test_env::read_file(settings), original);
}

}  // namespace
}  // namespace services::localize
