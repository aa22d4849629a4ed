/*
 * Covers pointing URL settings in local.settings.json at the mock server and getting the real
 * values back. A rewrite keeps each replaced value twice: under a marker key inside the file, and
 * in a byte copy of the file below .vek-cache. The normal way back is restore, which takes the
 * record that the rewrite returned; the sanitize functions mend a file that was left rewritten,
 * using markers, the backup or a caller's lookup. The tests compare exact bytes, because the
 * user's own formatting must survive when nothing else changed.
 */
#include "services/mock/rewrite.h"

#include <gtest/gtest.h>

#include "tests/services/journal_test_support.h"
#include "tests/support/test_env.h"

namespace services::mock::rewrite {
namespace {

TEST(MockRepair, RecoverOriginalFollowsAtMostSixteenLevels) {
  // Builds a chain in which the values behind one to sixteen marker prefixes are themselves mock
  // addresses.
  Json values = Json::object();
  std::string key = "A";
  for (int i = 0; i < 16; ++i) {
    key = std::string(kMarkerPrefix) + key;
    values[key] = "http://localhost:1/__mock__/A";
  }
  // The real address sits behind seventeen prefixes, one level too deep, so the lookup gives up.
  values[std::string(kMarkerPrefix) + key] = "https://real";
  EXPECT_FALSE(recover_original(values, "A"));
  // Replacing the value at level two puts a real address within reach, and the walk stops there.
  values[std::string(kMarkerPrefix).append(kMarkerPrefix).append("A")] = "https://two";
  EXPECT_EQ(recover_original(values, "A"), "https://two");
}

TEST(MockRepair, SanitizesFileAndBackupAndLeavesCleanFilesAlone) {
  test_env::TempDir root;
  // A can be recovered from its marker, B has neither a marker nor an answer from the lookup, and
  // z is not a string.
  const auto settings = root.write("local.settings.json",
                                   R"({"Values":{"A":"http://localhost:9/__mock__/A","__mock_original__A":"https://a","B":"http://localhost:9/__mock__/B","z":1}})");
  root.write(".vek-cache/local.settings.json.original", R"({"Values":{"C":"http://localhost:9/__mock__/C"}})");
  // The lookup is the last resort for names without a marker; here it knows C, which occurs in the
  // backup file and not in the settings file.
  auto report = sanitize_workspace_with_fallback(root.path(), [](const std::string& name) -> std::optional<std::string> {
    if (name == "C") return std::string("https://c");
    return std::nullopt;
  });
  ASSERT_TRUE(report.ok()) << to_string(report.error());
  // Both files feed one report: A from the settings file and C from the backup are repaired, and B
  // is listed apart because its mock address had to stay.
  EXPECT_EQ(*report, (SanitizeReport{{"A", "C"}, {"B"}, 1}));
  EXPECT_EQ(test_env::read_file(settings),
            "{\n  \"Values\": {\n    \"A\": \"https://a\",\n    \"B\": \"http://localhost:9/__mock__/B\",\n    \"z\": 1\n  }\n}");

  // This text is compact, so an unneeded parse and write would show up as changed bytes.
  const std::string clean = R"({"Values":{"x":"1"}})";
  root.write("local.settings.json", clean);
  root.write(".vek-cache/local.settings.json.original", clean);
  EXPECT_EQ(*sanitize_workspace_with_fallback(root.path(), nullptr), SanitizeReport{});
  EXPECT_EQ(test_env::read_file(settings), clean);

  // Broken JSON is reported as an error of kind Json.
  root.write("local.settings.json", "{");
  auto bad = sanitize_with_fallback(settings, nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ScanErrorKind::Json);
  EXPECT_EQ(to_string(ScanError::settings_missing()), "local.settings.json missing — is this a Logic Apps workspace?");
}

// Key is a Secret, so it keeps its value in a rewrite even when that value is an https address.
MockContract url_contract() {
  MockContract c;
  c.app_settings["A_Url"].kind = SettingKind::Url;
  c.app_settings["B_Url"].kind = SettingKind::Url;
  c.app_settings["Key"].kind = SettingKind::Secret;
  return c;
}

// A run killed before its stop leaves the rewritten file; the repair on the
// next open gives back the original bytes when the repaired settings are
// what the backup holds, and keeps the repaired document when they differ.
TEST(MockRepair, AfterAKilledRunTheRepairWritesTheBackupsExactBytes) {
  // The blank lines and the final newline would be lost in a parse and pretty-print, so equality
  // with this text proves that the backup's bytes were written.
  const std::string original =
      "{\n  \"IsEncrypted\": false,\n\n  \"Values\": {\n    \"A_Url\": \"https://a.example.com/v1\",\n\n"
      "    \"Key\": \"k\"\n  }\n}\n";
  struct Case {
    const char* name;
    bool edited_while_running;
  } cases[] = {{"untouched", false}, {"edited while running", true}};
  for (const auto& c : cases) {
    test_env::TempDir root;
    const auto settings = root.write("local.settings.json", original);
    ASSERT_TRUE(rewrite(root.path(), url_contract(), 7001).ok()) << c.name;
    // While the run's program runs, the rewrite is its own.
    auto running = sanitize_workspace_with_fallback(root.path(), nullptr);
    ASSERT_TRUE(running.ok());
    EXPECT_EQ(running->in_use, "a window of this program");
    EXPECT_TRUE(running->repaired.empty());
    // Makes the journal entry look as if its run had died. Without this step the next repair would
    // find the settings in use and change nothing, as the call above did.
    journal_test::orphan(root.path(), services::change_journal::ChangeKind::MockSettings);
    if (c.edited_while_running) {
      // Changing a setting that the rewrite never touched makes the repaired document differ from
      // the backup, so copying the backup would lose the edit.
      Json doc = *jsonio::parse(test_env::read_file(settings));
      doc["Values"]["Key"] = "changed";
      root.write("local.settings.json", jsonio::pretty(doc));
    }
    auto report = sanitize_workspace_with_fallback(root.path(), nullptr);
    ASSERT_TRUE(report.ok()) << c.name;
    // B_Url is in the contract but not in this file, so it is not listed.
    EXPECT_EQ(report->repaired, std::vector<std::string>{"A_Url"}) << c.name;
    const std::string after = test_env::read_file(settings);
    if (c.edited_while_running) {
      EXPECT_NE(after, original);
      EXPECT_EQ((*jsonio::parse(after))["Values"]["Key"], "changed");
      EXPECT_EQ((*jsonio::parse(after))["Values"]["A_Url"], "https://a.example.com/v1");
    } else {
      EXPECT_EQ(after, original) << c.name;
    }
  }
}

TEST(MockRewrite, PointsUrlSettingsAtTheMockKeepingMarkersAndTheBackup) {
  test_env::TempDir root;
  const std::string original =
      R"({"IsEncrypted":false,"Values":{"A_Url":"https://a.example.com/v1","Key":"https://k","B_Url":5,"Other":"x","__mock_original__A_Url":"https://kept"}})";
  const auto settings = root.write("local.settings.json", original);
  auto done = rewrite(root.path(), url_contract(), 4321);
  ASSERT_TRUE(done.ok()) << to_string(done.error());
  EXPECT_EQ(done->count, 1u);
  EXPECT_EQ(done->names, std::vector<std::string>{"A_Url"});
  // The backup path is filled in whether or not a backup was written, so callers must not read it
  // as proof that the file exists.
  EXPECT_EQ(done->backup, root.path() / ".vek-cache" / "local.settings.json.original");
  // The file already held a marker key: it counts as rewritten before, so no backup is taken.
  EXPECT_FALSE(std::filesystem::exists(done->backup));
  EXPECT_EQ(test_env::read_file(settings), done->text);
  EXPECT_EQ(done->text,
            "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"A_Url\": \"http://127.0.0.1:4321/__mock__/A_Url\",\n"
            "    \"Key\": \"https://k\",\n    \"B_Url\": 5,\n    \"Other\": \"x\",\n"
            "    \"__mock_original__A_Url\": \"https://kept\"\n  }\n}");

  // With no marker in the file the rewrite takes a backup, which holds the compact bytes as they
  // were before formatting.
  root.write("local.settings.json", R"({"Values":{"A_Url":"https://a.example.com/v1"}})");
  auto clean = rewrite(root.path(), url_contract(), 1);
  ASSERT_TRUE(clean.ok());
  EXPECT_EQ(test_env::read_file(clean->backup), R"({"Values":{"A_Url":"https://a.example.com/v1"}})");
  EXPECT_NE(clean->text.find(R"("__mock_original__A_Url": "https://a.example.com/v1")"), std::string::npos);

  // A run that was never stopped: the stale value follows the new port and
  // is counted, its marker and the backup stay.
  auto again = rewrite(root.path(), url_contract(), 2);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->count, 1u);
  EXPECT_NE(again->text.find(R"("A_Url": "http://127.0.0.1:2/__mock__/A_Url")"), std::string::npos);
  EXPECT_NE(again->text.find(R"("__mock_original__A_Url": "https://a.example.com/v1")"), std::string::npos);
  // Were the stale file copied here, the backup would hold a mock address on port 1 and the real
  // one would be lost from it.
  EXPECT_EQ(test_env::read_file(again->backup), R"({"Values":{"A_Url":"https://a.example.com/v1"}})");

  // Without a Values object there is nothing to point at the mock; the call still succeeds, writes
  // the document formatted and adds no Values.
  root.write("local.settings.json", R"({"IsEncrypted":false})");
  auto bare = rewrite(root.path(), url_contract(), 3);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->count, 0u);
  EXPECT_EQ(test_env::read_file(settings), "{\n  \"IsEncrypted\": false\n}");

  root.write("local.settings.json", "{");
  EXPECT_EQ(rewrite(root.path(), url_contract(), 3).error().kind, ScanErrorKind::Json);
  // An absent file is an Io error, distinct from the Json error for a file that is there but does
  // not parse.
  std::filesystem::remove(settings);
  EXPECT_EQ(rewrite(root.path(), url_contract(), 3).error().kind, ScanErrorKind::Io);
}

TEST(MockRewrite, RestoreCopiesTheBackupOrUndoesOnlyTheRewriteWhenTheFileChanged) {
  test_env::TempDir root;
  const std::string original = R"({"Values":{"A_Url":"https://a.example.com","B_Url":"https://b.example.com"}})";
  const auto settings = root.write("local.settings.json", original);
  auto done = rewrite(root.path(), url_contract(), 7);
  ASSERT_TRUE(done.ok());
  ASSERT_EQ(done->count, 2u);
  // The file is still what the rewrite wrote, so the original compact text comes back byte for
  // byte.
  EXPECT_EQ(*restore(root.path(), *done), true);
  EXPECT_EQ(test_env::read_file(settings), original);

  done = rewrite(root.path(), url_contract(), 8);
  ASSERT_TRUE(done.ok());
  Json edited = Json::parse(done->text);
  edited["Values"]["Added"] = "meanwhile";
  // B_Url no longer holds its mock address, so restoring must leave the user's value alone, while
  // A_Url, still on port 8, gets its real address back.
  edited["Values"]["B_Url"] = "https://edited.example.com";
  root.write("local.settings.json", jsonio::pretty(edited));
  EXPECT_EQ(*restore(root.path(), *done), true);
  // The added key stays and both markers are gone; the document is formatted because it was
  // edited, not copied.
  EXPECT_EQ(test_env::read_file(settings),
            "{\n  \"Values\": {\n    \"A_Url\": \"https://a.example.com\",\n    \"B_Url\": \"https://edited.example.com\",\n"
            "    \"Added\": \"meanwhile\"\n  }\n}");

  // With the backup gone the call reports false instead of an error.
  std::filesystem::remove(done->backup);
  EXPECT_EQ(*restore(root.path(), *done), false);
}

}  // namespace
}  // namespace services::mock::rewrite
