#include "screens/loading_checks.h"

#include <optional>

#include <gtest/gtest.h>

#include "services/scenario/settings_restore.h"
#include "tests/services/journal_test_support.h"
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
// opening from the saved copy, one line saying so; one edited since is left,
// its committed text set aside where no later start replaces it, and the line
// names that copy; a patch whose owner still runs (another window) is left to
// it; a clean project gets no line.
TEST(LoadingLines, AConnectionsFileLeftPatchedIsPutBackAtOpening) {
  namespace snapshot = services::connections_snapshot;
  using services::change_journal::ChangeKind;
  const std::string committed = "{\n    \"serviceProviderConnections\": {}\n}\n";
  const std::string patched = "{\n  \"serviceProviderConnections\": {\"b\": {}}\n}";
  enum class Run { None, Killed, Running };
  struct Case {
    Run run;
    std::optional<std::string> edit;  // written over the patch before the opening
    std::string expected_file;
    std::string line;  // the start of the one line, or empty for none
    L level = L::Info;
  } cases[] = {
      {Run::Killed, std::nullopt, committed,
       "🔧 Put back connections.json from logic_apps/.vek-cache/connections.json.original — an earlier run ended "
       "without restoring it while it was patched for local use",
       L::Success},
      {Run::Killed, patched + "\n", patched + "\n",
       "⚠ connections.json was patched for local use by an earlier run that did not end cleanly and edited since — "
       "left as it is; the committed copy is in logic_apps/.vek-cache/connections.json.original.",
       L::Warn},
      {Run::Running, std::nullopt, patched,
       "ℹ connections.json is patched for local use by a host that a window of this program runs — left to it",
       L::Info},
      {Run::None, std::nullopt, committed, "", L::Info},
  };
  for (const Case& c : cases) {
    test_env::TempDir project;
    project.write("logic_apps/host.json", "{}");
    const auto file = project.write("logic_apps/connections.json", committed);
    const auto app = project.path() / "logic_apps";
    if (c.run != Run::None) {
      ASSERT_TRUE(snapshot::begin(app, committed, patched).ok());
      project.write("logic_apps/connections.json", c.edit.value_or(patched));
      if (c.run == Run::Killed) journal_test::orphan(app, ChangeKind::HostConnections);
    }
    const Messages lines = leftover_lines(recover_leftovers(project.path()));
    EXPECT_EQ(test_env::read_file(file), c.expected_file);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.substr(0, c.line.size()), c.line) << lines[0].text;
    EXPECT_EQ(lines[0].level, c.level);
    if (c.edit) {
      // The copy the line names holds the committed text.
      const std::string named = lines[0].text.substr(lines[0].text.find("logic_apps/.vek-cache/"));
      EXPECT_EQ(test_env::read_file(project.path() / named.substr(0, named.find(' '))), committed);
    }
    if (c.run == Run::Killed) EXPECT_TRUE(leftover_lines(recover_leftovers(project.path())).empty()) << "said once";
  }
}

// Settings a killed scenario run changed go back at the next opening, byte
// for byte when nothing else changed the file; while the run goes on they
// stay.
TEST(LoadingLines, SettingsAKilledScenarioChangedArePutBackAtOpening) {
  using services::change_journal::ChangeKind;
  const std::string committed = "{\n    \"Values\": {\n        \"Api_Url\": \"https://orders.example\"\n    }\n}\n";
  for (const bool killed : {true, false}) {
    test_env::TempDir project;
    const auto file = project.write("local.settings.json", committed);
    ASSERT_TRUE(services::scenario::set_settings_sync(project.path(), {{"Api_Url", "http://127.0.0.1:1/"}}, {}).ok());
    const std::string changed = test_env::read_file(file);
    if (killed) journal_test::orphan(project.path(), ChangeKind::ScenarioSettings);

    const Messages lines = leftover_lines(recover_leftovers(project.path()));
    ASSERT_EQ(lines.size(), 1u);
    if (killed) {
      EXPECT_EQ(lines[0].text, "🔧 Put back local.settings.json from .vek-cache/scenario-settings-original.json — a "
                               "scenario run ended without restoring the settings it changed");
      EXPECT_EQ(test_env::read_file(file), committed);
    } else {
      EXPECT_EQ(lines[0].text, "ℹ local.settings.json holds settings that a scenario run of a window of this "
                               "program changed for its run — left to it");
      EXPECT_EQ(test_env::read_file(file), changed);
    }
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

// Connections the local patch switches read the local connection string, not
// the cloud parameters they kept: switched, they never also stay on the cloud.
TEST(LoadingLines, SwitchedConnectionsAreNotAlsoOnTheCloud) {
  test_env::TempDir project;
  project.write("connections.json", R"js({"serviceProviderConnections": {
    "serviceBus": {"parameterSetName": "ManagedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/serviceBus"},
                   "parameterValues": {"fullyQualifiedNamespace": "orders.servicebus.windows.net"}},
    "sql": {"parameterSetName": "ManagedServiceIdentity", "serviceProvider": {"id": "/serviceProviders/sql"},
            "parameterValues": {"serverName": "orders.database.windows.net", "databaseName": "orders"}}}})js");
  project.write("local.settings.json", R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  const auto report = services::localize::localize(project.path());
  EXPECT_EQ(report.msi_switched, (std::vector<std::string>{"serviceBus", "sql"}));
  EXPECT_TRUE(report.cloud_literals.empty());
  const Messages lines = localize_lines(report);
  EXPECT_TRUE(any_line_holds(lines, "🔧 Switched 2 MSI connection(s) → local: serviceBus, sql"));
  EXPECT_FALSE(any_line_holds(lines, "stay on cloud targets"));
}

}  // namespace
}  // namespace screens::loading
