/*
 * Checks, on strings and maps alone, how settings values get from file text to the editor and
 * back. Loading yields the values together with a reason that is empty unless saving has to be
 * off; merging lays edited values into the file's text and hands back new text or an error; a last
 * step reconciles a finished save with edits made while it ran. The tests share only the small
 * map-building helper and can run in any order.
 */
#include "components/settings_working_copy.h"

#include <gtest/gtest.h>

namespace components::settings_editor {
namespace {

SettingsValues map(std::initializer_list<std::pair<const std::string, std::string>> pairs) {
  SettingsValues m;
  for (const auto& [k, v] : pairs) m[k] = v;
  return m;
}

TEST(SettingsWorkingCopy, LoadsStringsAndBlanksOtherValuesAndNamesWhySaveIsOff) {
  auto loaded = load_values(R"({"Values": {"b": "x", "a": 3, "c": true, "d": null, "e": {"n": 1}}})");
  EXPECT_EQ(loaded.values, map({{"b", "x"}, {"a", ""}, {"c", ""}, {"d", ""}, {"e", ""}}));
  EXPECT_TRUE(loaded.unsavable.empty());

  // Empty text and an object without "Values" both count as a file with no values yet, so no
  // reason against saving is given.
  EXPECT_EQ(load_values(""), LoadedValues{});
  EXPECT_EQ(load_values(R"({"IsEncrypted": false})"), LoadedValues{});
  struct Case {
    std::string text;
    std::string starts;
  } cases[] = {
      {"{ broken", "local.settings.json is not valid JSON (line 1"},
      {"[1, 2]", "local.settings.json is not a JSON object"},
      {R"({"Values": ["a"]})", "\"Values\" in local.settings.json is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto bad = load_values(c.text);
    EXPECT_TRUE(bad.values.empty()) << c.text;
    EXPECT_TRUE(bad.unsavable.starts_with(c.starts)) << bad.unsavable;
  }
}

TEST(SettingsWorkingCopy, ANewFileGetsIsEncryptedThenValues) {
  auto merged = merge_for_save("", map({{"k", "v"}}), {});
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged->text, "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"k\": \"v\"\n  }\n}");

  // An object without either member keeps its own members after them.
  merged = merge_for_save(R"({"Host": {"CORS": "*"}})", map({{"k", "v"}}), {});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->text,
            "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"k\": \"v\"\n  },\n  \"Host\": {\n    \"CORS\": \"*\"\n  }\n}");
}

TEST(SettingsWorkingCopy, RefusesToMergeIntoAFileThatIsNotASettingsObject) {
  for (const char* text : {"nope", "\"text\"", R"({"Values": 5})"}) {
    auto merged = merge_for_save(text, map({{"k", "v"}}), {});
    ASSERT_FALSE(merged.ok()) << text;
    EXPECT_TRUE(merged.error().starts_with("Not saved: ")) << merged.error();
  }
}

TEST(SettingsWorkingCopy, ChangesMadeWhileASaveRanStayOverWhatItWrote) {
  const SettingsValues saved = map({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const SettingsValues written = map({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"file", "f"}});
  // Meanwhile: "a" typed, "b" removed, "d" added.
  const SettingsValues current = map({{"a", "1x"}, {"c", "3"}, {"d", "4"}});
  // "a" and "b" differ from what was saved, so the typed 1x wins and "b" goes; "d" is new and is
  // added; "file" was never in the saved set, so its absence from the current values is no
  // removal.
  EXPECT_EQ(after_save(written, saved, current), map({{"a", "1x"}, {"c", "3"}, {"file", "f"}, {"d", "4"}}));
  EXPECT_EQ(after_save(written, saved, saved), written);
}

}  // namespace
}  // namespace components::settings_editor
