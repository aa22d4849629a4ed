#include "screens/loading_checks.h"

#include <optional>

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

// A connections.json that a killed run left patched is put back at the next
// opening from the saved copy, one line saying so; one edited since is left
// and the line names the copy; a clean project gets no line.
TEST(LoadingLines, AConnectionsFileLeftPatchedIsPutBackAtOpening) {
  namespace snapshot = services::connections_snapshot;
  const std::string committed = "{\n    \"serviceProviderConnections\": {}\n}\n";
  const std::string patched = "{\n  \"serviceProviderConnections\": {\"b\": {}}\n}";
  struct Case {
    bool killed_run;
    std::optional<std::string> edit;  // written over the patch before the opening
    std::string expected_file;
    Messages lines;
  } cases[] = {
      {true, std::nullopt, committed,
       {{"🔧 Put back connections.json from logic_apps/.vek-cache/connections.json.original — an earlier run ended "
         "without restoring it while it was patched for local use",
         L::Success}}},
      {true, patched + "\n", patched + "\n",
       {{"⚠ connections.json was patched for local use by an earlier run that did not end cleanly and edited since — "
         "left as it is; the committed copy is in logic_apps/.vek-cache/connections.json.original",
         L::Warn}}},
      {false, std::nullopt, committed, {}},
  };
  for (const Case& c : cases) {
    test_env::TempDir project;
    project.write("logic_apps/host.json", "{}");
    const auto file = project.write("logic_apps/connections.json", committed);
    const auto app = project.path() / "logic_apps";
    if (c.killed_run) {
      ASSERT_TRUE(snapshot::snapshot(app, committed).ok());
      ASSERT_TRUE(snapshot::record_written(app, patched).ok());
      project.write("logic_apps/connections.json", c.edit.value_or(patched));
    }
    EXPECT_EQ(leftover_lines(put_back_leftover_patch(project.path())), c.lines);
    EXPECT_EQ(test_env::read_file(file), c.expected_file);
    EXPECT_TRUE(leftover_lines(put_back_leftover_patch(project.path())).empty()) << "said once";
  }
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
