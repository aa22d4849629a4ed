/*
 * Changes values in a project's local.settings.json through real files in temporary folders, then
 * puts them back. set_settings_sync writes the new values plus a backup file, and returns the
 * backup as a map; handing that map to the next set merges the two, so one restore undoes both.
 * restore_settings_sync puts the old values back and removes the backup file. The _now calls keep
 * the map in RunState between steps, while restore_leftover_settings starts from the backup on
 * disk alone. A change that fails must leave the settings text, the state and the disk as they
 * were.
 */
#include "services/scenario/settings_restore.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/services/journal_test_support.h"

#include "platform/rt/loop.h"
#include "tests/support/test_env.h"

namespace services::scenario {
namespace {

namespace fs = std::filesystem;

Json settings_of(const test_env::TempDir& project) {
  return Json::parse(test_env::read_file(project.path() / "local.settings.json"));
}

// Joins the names with no separator, so one string comparison checks both which names exist and
// their order. The const lookup needs "Values" to be present in the document.
std::string values_keys(const Json& settings) {
  std::string out;
  for (const auto& [key, value] : settings["Values"].items()) out += key;
  return out;
}

TEST(ScenarioSettings, AMissingOrBlankFileBecomesANewDocumentAndComesBackEmpty) {
  // The null entry stands for no file at all, the other two for a file with nothing in it. The
  // cast gives the braced list a single element type; a bare nullptr beside string literals would
  // not deduce.
  for (const char* initial : {static_cast<const char*>(nullptr), "", "  \n\t"}) {
    test_env::TempDir project;
    if (initial) project.write("local.settings.json", initial);
    auto backup = set_settings_sync(project.path(), {{"MODE", "test"}}, {});
    ASSERT_TRUE(backup.ok()) << backup.error();
    // An empty optional as the old value records that the name did not exist before. In the backup
    // file the same fact shows as an entry with only "set".
    EXPECT_EQ(*backup, (SettingsBackup{{"MODE", {std::nullopt, "test"}}}));
    EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"),
              "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"MODE\": \"test\"\n  }\n}");
    EXPECT_EQ(Json::parse(test_env::read_file(settings_backup_path(project.path()))),
              Json::parse(R"({"MODE": {"set": "test"}})"));

    ASSERT_TRUE(restore_settings_sync(project.path(), *backup).ok());
    // Restoring takes MODE out again but leaves the newly made document in place with an empty
    // "Values"; the file itself is not deleted.
    EXPECT_EQ(settings_of(project), Json::parse(R"({"IsEncrypted": false, "Values": {}})"));
    EXPECT_FALSE(fs::exists(settings_backup_path(project.path())));
  }
}

TEST(ScenarioSettings, ValuesNullIsEmptyAndValuesTextIsRefusedWithoutWriting) {
  test_env::TempDir project;
  project.write("local.settings.json", R"({"Values": null, "Host": {}})");
  ASSERT_TRUE(set_settings_sync(project.path(), {{"A", "1"}}, {}).ok());
  // The null is replaced where it stood, so "Values" still comes before "Host", and members
  // outside "Values" are carried along. An object type that sorts its names would print "Host"
  // first.
  EXPECT_EQ(settings_of(project).dump(), R"({"Values":{"A":"1"},"Host":{}})");

  struct Case {
    const char* text;
    const char* error;
  };
  // The last row is valid JSON, yet a root that is not an object is reported under the same prefix
  // as a syntax error.
  const Case cases[] = {
      {R"({"Values": "text"})", "local.settings.json has a non-object \"Values\""},
      {R"({"Values": {)", "local.settings.json is invalid JSON: "},
      {R"([1])", "local.settings.json is invalid JSON: "},
  };
  for (const Case& c : cases) {
    test_env::TempDir bad;
    bad.write("local.settings.json", c.text);
    auto set = set_settings_sync(bad.path(), {{"A", "1"}}, {});
    ASSERT_FALSE(set.ok()) << c.text;
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // parser's own detail may follow.
    EXPECT_EQ(set.error().rfind(c.error, 0), 0u) << set.error();
    auto restored = restore_settings_sync(bad.path(), {{"A", {std::nullopt, "1"}}});
    ASSERT_FALSE(restored.ok());
    // Restoring reads the file under the same rules as setting, so both give the same message, and
    // neither may touch the text or leave a backup behind.
    EXPECT_EQ(restored.error(), set.error());
    EXPECT_EQ(test_env::read_file(bad.path() / "local.settings.json"), c.text);
    EXPECT_FALSE(fs::exists(settings_backup_path(bad.path())));
  }
}

TEST(ScenarioSettings, PutsBackEveryValueAsItWasAndKeepsTheOrder) {
  test_env::TempDir project;
  // Laid out as the writer lays out a document, two spaces deep with no final newline, so the
  // restored file can be compared byte for byte.
  const std::string original = R"({
  "IsEncrypted": false,
  "Values": {
    "A": "a",
    "PORT": 7071,
    "FLAG": true,
    "NONE": null,
    "OBJ": {
      "x": [
        1
      ]
    },
    "C": "c"
  }
})";
  project.write("local.settings.json", original);
  // New values go in as text, so the number 7071 becomes "8080". D and E are new names and land
  // after C.
  auto first = set_settings_sync(project.path(), {{"A", "b"}, {"PORT", "8080"}, {"D", "d"}, {"E", "e"}}, {});
  ASSERT_TRUE(first.ok()) << first.error();
  // With the first backup passed in, A keeps its oldest value "a", not the "b" in between, and
  // only its set part moves on to "c". PORT is not changed here but stays in the merged map.
  auto second = set_settings_sync(project.path(), {{"A", "c"}, {"FLAG", "no"}, {"NONE", "x"}, {"OBJ", "y"}}, *first);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->at("A"), (SettingBackup{Json("a"), "c"}));
  EXPECT_EQ(second->at("PORT"), (SettingBackup{Json(7071), "8080"}));
  EXPECT_EQ(values_keys(settings_of(project)), "APORTFLAGNONEOBJCDE");

  // The second map alone undoes both changes. NONE returns as null instead of vanishing, because
  // an old value of null differs from no old value.
  ASSERT_TRUE(restore_settings_sync(project.path(), *second).ok());
  EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), original);

  // Another writer appended F during the run: the removed names leave the
  // others in their order.
  auto third = set_settings_sync(project.path(), {{"D", "d"}, {"E", "e"}}, {});
  ASSERT_TRUE(third.ok());
  Json with_f = settings_of(project);
  with_f["Values"]["F"] = "f";
  project.write("local.settings.json", with_f.dump());
  ASSERT_TRUE(restore_settings_sync(project.path(), *third).ok());
  EXPECT_EQ(values_keys(settings_of(project)), "APORTFLAGNONEOBJCF");
}

TEST(ScenarioSettings, TheRunKeepsItsBackupUntilARestoreSucceeds) {
  rt::TestLoop loop;
  test_env::TempDir project;
  project.write("local.settings.json", R"({"Values": {"K": "a"}})");
  RunContext context;
  context.project_dir = project.path();
  RunState state;

  // With no recorded change this is a success with a message, not an error.
  EXPECT_EQ(loop.block_on(restore_settings_now(context, state)).value(),
            "no settings were changed — nothing to restore");
  ASSERT_TRUE(loop.block_on(set_settings_now(context, state, {{"K", "b"}})).ok());
  ASSERT_TRUE(loop.block_on(set_settings_now(context, state, {{"K", "c"}})).ok());
  // The state merges the two steps: the value from before the run, and the one written last.
  EXPECT_EQ(state.settings_backup, (SettingsBackup{{"K", {Json("a"), "c"}}}));

  // The file is now unreadable for a restore. Both the map in the state and the backup on disk
  // must outlive the failure, or the old value "a" would be lost.
  project.write("local.settings.json", R"({"Values": "broken"})");
  auto failed = loop.block_on(restore_settings_now(context, state));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "local.settings.json has a non-object \"Values\"");
  EXPECT_EQ(state.settings_backup.size(), 1u);
  EXPECT_TRUE(fs::exists(settings_backup_path(project.path())));

  project.write("local.settings.json", R"({"Values": {"K": "c"}})");
  EXPECT_EQ(loop.block_on(restore_settings_now(context, state)).value(), "restored 1 setting(s)");
  EXPECT_TRUE(state.settings_backup.empty());
  EXPECT_EQ(settings_of(project), Json::parse(R"({"Values": {"K": "a"}})"));
  EXPECT_FALSE(fs::exists(settings_backup_path(project.path())));
  EXPECT_EQ(loop.block_on(restore_settings_now(context, state)).value(),
            "no settings were changed — nothing to restore");
}

TEST(ScenarioSettings, AFailedChangeRecordsNothing) {
  rt::TestLoop loop;
  test_env::TempDir project;
  project.write("local.settings.json", "{not json");
  RunContext context;
  context.project_dir = project.path();
  RunState state;
  auto set = loop.block_on(set_settings_now(context, state, {{"K", "b"}}));
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().rfind("local.settings.json is invalid JSON: ", 0), 0u) << set.error();
  EXPECT_TRUE(state.settings_backup.empty());
  EXPECT_FALSE(fs::exists(settings_backup_path(project.path())));
}

TEST(ScenarioSettings, ALeftoverBackupIsPutBackWhereTheRunsValuesStillHold) {
  test_env::TempDir project;
  EXPECT_EQ(restore_leftover_settings(project.path()).value(), LeftoverSettings{});

  // The settings now sit in logic_apps, although the calls still get the project folder; the
  // backup follows them into that subfolder.
  fs::create_directories(project.path() / "logic_apps");
  project.write("logic_apps/local.settings.json", R"({"Values": {"A": "1", "N": 5}})");
  ASSERT_TRUE(set_settings_sync(project.path(), {{"A", "2"}, {"B", "new"}, {"N", "6"}}, {}).ok());
  EXPECT_TRUE(fs::exists(project.path() / "logic_apps" / ".vek-cache" / "scenario-settings-backup.json"));
  // Since the run, the user changed B: that value stays.
  project.write("logic_apps/local.settings.json", R"({"Values": {"A": "2", "N": "6", "B": "mine"}})");
  // While the run's program runs, its change is its own.
  EXPECT_EQ(restore_leftover_settings(project.path()).value().in_use, "a window of this program");
  // From here on the journal entry no longer counts as in use, so the same call that was held back
  // above goes through.
  journal_test::orphan(project.path() / "logic_apps", change_journal::ChangeKind::ScenarioSettings);

  // Two values go back: A from "2" to "1", and N from "6" to the number 5. B holds "mine" instead
  // of the "new" that was set, so it is passed over.
  EXPECT_EQ(restore_leftover_settings(project.path()).value(), (LeftoverSettings{2, false, ""}));
  // Compared as text, since the one-line layout and its spacing must survive the restore too.
  EXPECT_EQ(test_env::read_file(project.path() / "logic_apps" / "local.settings.json"),
            R"({"Values": {"A": "1", "N": 5, "B": "mine"}})");
  EXPECT_FALSE(fs::exists(settings_backup_path(project.path())));
}

}  // namespace
}  // namespace services::scenario
