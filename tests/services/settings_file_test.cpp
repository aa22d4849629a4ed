/*
 * Pins how the settings text is read and written as raw bytes: a missing file reads as empty text,
 * and a write goes through only if the text parses as JSON. The file lives in logic_apps when that
 * folder exists, as in the first test, and otherwise in the project root. Failures come back as
 * messages whose prefix is matched at position 0, as the rest varies.
 */
#include "services/settings_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::settings_file {
namespace {

TEST(SettingsFile, MissingFileReadsAsEmptyAndWritesKeepTheCallersBytes) {
  test_env::TempDir project;
  std::filesystem::create_directories(project.path() / "logic_apps");
  EXPECT_EQ(read_local_settings(project.path()).value(), "");

  const std::string text = "{\"b\":1,\n    \"a\": [ ]}";
  ASSERT_TRUE(write_local_settings(project.path(), text).ok());
  EXPECT_EQ(test_env::read_file(project.path() / "logic_apps" / "local.settings.json"), text);
  EXPECT_EQ(read_local_settings(project.path()).value(), text);
  EXPECT_TRUE(write_local_settings(project.path(), "[]").ok()) << "only the syntax matters";
}

TEST(SettingsFile, RefusesTextThatIsNotJsonAndLeavesTheFile) {
  test_env::TempDir project;
  project.write("local.settings.json", "{\"keep\": true}");
  // Empty text is refused although a missing file reads as empty, so a read result cannot always
  // be written back.
  for (const char* bad : {"", "{\"a\": 1,}"}) {
    auto written = write_local_settings(project.path(), bad);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().rfind("Invalid JSON format: line ", 0), 0u) << written.error();
  }
  EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), "{\"keep\": true}");
}

TEST(SettingsFile, ReadAndWriteFailuresAreMessages) {
  test_env::TempDir project;
  // A folder in the file's place makes both the read and the write fail.
  std::filesystem::create_directories(project.path() / "local.settings.json");
  auto read = read_local_settings(project.path());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().rfind("Failed to read file: ", 0), 0u);
  auto written = write_local_settings(project.path(), "{}");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("Failed to write file: ", 0), 0u);

  test_env::TempDir other;
  // These two bytes can never occur in UTF-8, so the content is refused on reading.
  other.write("local.settings.json", "\xff\xfe");
  EXPECT_FALSE(read_local_settings(other.path()).ok());
}

}  // namespace
}  // namespace services::settings_file
