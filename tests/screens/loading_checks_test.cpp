#include "screens/loading_checks.h"

#include <gtest/gtest.h>

#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace screens::loading {
namespace {

namespace setup_manager = services::setup_manager;
using L = LoadingLogLevel;

bool any_line_holds(const Messages& lines, std::string_view text) {
  for (const auto& line : lines) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// A localisation step that failed changed nothing: its line is an error that
// names the failure, and no line claims the connections are local.
TEST(LoadingLines, AFailedLocalisationWriteIsAnErrorNeverASuccess) {
  test_env::TempDir project;
  project.write("local.settings.json", R"({"Values":{"Files":"https://acct.blob.core.windows.net"}})");
  services::localize::LocalizeReport report;
  {
    setup_test::ScopedWriteFailure failing;
    report = services::localize::localize(project.path());
  }
  const Messages lines = localize_lines(report);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, L::Error);
  EXPECT_EQ(lines[0].text, "✗ localize: " + report.errors.at(0));
  EXPECT_NE(lines[0].text.find("local.settings.json"), std::string::npos) << lines[0].text;
  EXPECT_FALSE(any_line_holds(lines, "already point at local emulators"));
}

// Literal cloud connection strings cannot be redirected: the line names the
// connections (never their values) instead of claiming everything is local.
TEST(LoadingLines, LiteralCloudConnectionsAreNamedAndNeverClaimedLocal) {
  test_env::TempDir project;
  project.write("connections.json", R"js({"serviceProviderConnections": {
    "serviceBus": {"parameterValues": {"connectionString":
      "Endpoint=sb://contoso.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=S3cret"}},
    "blobs": {"parameterValues": {"connectionString": "@appsetting('blobs_connectionString')"}},
    "archive": {"parameterValues": {"connectionString":
      "DefaultEndpointsProtocol=https;AccountName=prod;AccountKey=S3cret;EndpointSuffix=core.windows.net"}}}})js");
  project.write("local.settings.json", R"({"Values": {"blobs_connectionString": "UseDevelopmentStorage=true"}})");
  const auto report = services::localize::localize(project.path());
  EXPECT_EQ(report.cloud_literals, (std::vector<std::string>{"archive", "serviceBus"}));
  const Messages lines = localize_lines(report);
  EXPECT_FALSE(any_line_holds(lines, "already point at local emulators"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, L::Warn);
  EXPECT_EQ(lines.back().text.rfind("⚠ 2 connection(s) in connections.json stay on cloud targets: archive, serviceBus — ", 0),
            0u)
      << lines.back().text;
  EXPECT_FALSE(any_line_holds(lines, "S3cret"));
  EXPECT_FALSE(any_line_holds(lines, "contoso"));

  test_env::TempDir local;
  local.write("connections.json", R"js({"serviceProviderConnections": {"blobs": {"parameterValues":
    {"connectionString": "@appsetting('blobs_connectionString')"}}}})js");
  local.write("local.settings.json", R"({"Values": {"blobs_connectionString": "UseDevelopmentStorage=true"}})");
  const Messages all_local = localize_lines(services::localize::localize(local.path()));
  ASSERT_EQ(all_local.size(), 1u);
  EXPECT_EQ(all_local[0].text, "✓ All connections already point at local emulators");
}

TEST(LoadingLines, SetupLinesNameTheUnreadableFileAndWhatWasReplaced) {
  test_env::TempDir project;
  project.write("local.settings.json", "{\n  // local only\n  \"Values\": {}\n}");
  const Messages unreadable = setup_lines(setup_manager::check_setup(project.path()));
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].level, L::Warn);
  EXPECT_EQ(unreadable[0].text.rfind("⚠ local.settings.json: line 2, column 3: ", 0), 0u) << unreadable[0].text;

  test_env::TempDir cloud;
  cloud.write("local.settings.json",
              R"({"Values":{"AzureWebJobsStorage":"AccountName=prod;AccountKey=S3cret;EndpointSuffix=core.windows.net"}})");
  const Messages replaced = setup_lines(setup_manager::check_setup(cloud.path()));
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_NE(replaced[0].text.find("AzureWebJobsStorage"), std::string::npos) << replaced[0].text;
  EXPECT_NE(replaced[0].text.find(services::localize::kOriginalCopy), std::string::npos) << replaced[0].text;
  EXPECT_EQ(replaced[1].text, "✓ Project setup is complete");
  EXPECT_FALSE(any_line_holds(replaced, "S3cret"));
}

// Setting names are shown through the redaction, whatever they hold.
TEST(LoadingLines, KeyListsShowNoKeyMaterial) {
  setup_manager::SetupStatus status{setup_manager::SetupStatusKind::NeedsValues, {"Password=S3cret"}, {"sig=S3cret"}};
  services::localize::LocalizeReport report;
  report.filled = {"AccountKey=S3cret"};
  report.redirected = {"SharedAccessKey=S3cret"};
  report.errors = {"stub settings: Password=S3cret"};
  for (const Messages& lines : {setup_lines(status), localize_lines(report)}) {
    EXPECT_FALSE(lines.empty());
    EXPECT_FALSE(any_line_holds(lines, "S3cret"));
  }
}

}  // namespace
}  // namespace screens::loading
