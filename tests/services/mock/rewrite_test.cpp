#include "services/mock/rewrite.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::mock::rewrite {
namespace {

TEST(MockRepair, RecoverOriginalFollowsAtMostSixteenLevels) {
  Json values = Json::object();
  std::string key = "A";
  for (int i = 0; i < 16; ++i) {
    key = std::string(kMarkerPrefix) + key;
    values[key] = "http://localhost:1/__mock__/A";
  }
  values[std::string(kMarkerPrefix) + key] = "https://real";
  EXPECT_FALSE(recover_original(values, "A"));
  values[std::string(kMarkerPrefix).append(kMarkerPrefix).append("A")] = "https://two";
  EXPECT_EQ(recover_original(values, "A"), "https://two");
}

TEST(MockRepair, SanitizesFileAndBackupAndLeavesCleanFilesAlone) {
  test_env::TempDir root;
  const auto settings = root.write("local.settings.json",
                                   R"({"Values":{"A":"http://localhost:9/__mock__/A","__mock_original__A":"https://a","B":"http://localhost:9/__mock__/B","z":1}})");
  root.write(".vek-cache/local.settings.json.original", R"({"Values":{"C":"http://localhost:9/__mock__/C"}})");
  auto report = sanitize_workspace_with_fallback(root.path(), [](const std::string& name) -> std::optional<std::string> {
    if (name == "C") return std::string("https://c");
    return std::nullopt;
  });
  ASSERT_TRUE(report.ok()) << to_string(report.error());
  EXPECT_EQ(*report, (SanitizeReport{{"A", "C"}, {"B"}, 1}));
  EXPECT_EQ(test_env::read_file(settings),
            "{\n  \"Values\": {\n    \"A\": \"https://a\",\n    \"B\": \"http://localhost:9/__mock__/B\",\n    \"z\": 1\n  }\n}");

  const std::string clean = R"({"Values":{"x":"1"}})";
  root.write("local.settings.json", clean);
  root.write(".vek-cache/local.settings.json.original", clean);
  EXPECT_EQ(*sanitize_workspace_with_fallback(root.path(), nullptr), SanitizeReport{});
  EXPECT_EQ(test_env::read_file(settings), clean);

  root.write("local.settings.json", "{");
  auto bad = sanitize_with_fallback(settings, nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, ScanErrorKind::Json);
  EXPECT_EQ(to_string(ScanError::settings_missing()), "local.settings.json missing — is this a Logic Apps workspace?");
}

}  // namespace
}  // namespace services::mock::rewrite
