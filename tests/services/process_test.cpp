#include "services/process.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using services::process::resolve_bin_on;
using services::process::rich_path_of;

constexpr const char* kFixed = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/usr/sbin:/bin:/sbin";

TEST(ProcessPathTest, RichPathKeepsEntriesAndAppendsMissingFixedFolders) {
  struct Case {
    std::optional<std::string_view> path;
    std::string expected;
  } cases[] = {
      {std::nullopt, kFixed},
      {"", kFixed},
      {"/a::/usr/bin:", "/a:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/sbin:/bin:/sbin"},
      {kFixed, kFixed},
  };
  for (const auto& c : cases) EXPECT_EQ(rich_path_of(c.path), c.expected) << c.path.value_or("<unset>");
}

TEST(ProcessPathTest, ResolveBinTakesFirstRegularFileOnTheSearchPath) {
  test_env::TempDir dir;
  dir.write("a/func/keep", "");  // a folder named func is not a program
  dir.write("b/func", "");
  dir.write("c/func", "");
  const std::string search = (dir.path() / "none").string() + ":" + (dir.path() / "a").string() + ":" +
                             (dir.path() / "b").string() + ":" + (dir.path() / "c").string();
  EXPECT_EQ(resolve_bin_on("func", search), (dir.path() / "b/func").string());
  EXPECT_EQ(resolve_bin_on("nothere", search), "nothere");
  EXPECT_EQ(resolve_bin_on("/no/such/func", search), "/no/such/func");
}

}  // namespace
