/*
 * Checks how Functions host output is sorted into missing prebuilds and bundle errors, where the
 * bundle cache lives, and how it is cleared. The recognisers are run on plain text lines, while
 * clearing works on real folders below a temporary directory.
 */
#include "services/bundle_cache.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using services::bundle_cache::clear_dirs;
using services::bundle_cache::is_bundle_error;
using services::bundle_cache::is_missing_prebuild;

TEST(BundleCacheTest, RecognisersTellAMissingPrebuildFromACorruptBundle) {
  struct Case {
    const char* line;
    bool prebuild;
    bool bundle;
  } cases[] = {
      {"Error: Cannot find module '../prebuilds/linux-x64/node.napi.node'", true, false},
      {"PREBUILDS for ExtensionBundle not available", true, false},  // prebuild wins over the bundle
      {"Extension Bundle download failed: SSL handshake", false, true},
      {"Microsoft.Azure.Functions.ExtensionBundle.Workflows already exists", false, true},
      {"Loading ExtensionBundle from /home/u/.azure", false, false},  // no failure word
      {"Could not load extension bundle", false, true},
      {"prebuilds folder found", false, false},
      {"Unable to find module", false, false},
  };
  // Both recognisers see each line, which shows that at most one of them answers true. A topic
  // word alone is not enough: "prebuilds folder found" matches neither.
  for (const auto& c : cases) {
    EXPECT_EQ(is_missing_prebuild(c.line), c.prebuild) << c.line;
    EXPECT_EQ(is_bundle_error(c.line), c.bundle) << c.line;
  }
}

TEST(BundleCacheTest, CacheFolderIsUnderHome) {
  const auto dirs = services::bundle_cache::cache_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0], fs::path(std::getenv("HOME")) / ".azure-functions-core-tools/Functions/ExtensionBundles");
}

TEST(BundleCacheTest, ClearRemovesWhatExistsAndIsEmptyWhenNothingDoes) {
  test_env::TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b";
  // Folders that do not exist are skipped, so the call succeeds with an empty list instead of an
  // error.
  auto none = clear_dirs({a, b});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());

  // Only b is created, with a nested file, so clearing it has to be recursive and the result must
  // leave a out.
  dir.write("b/bundle/x.dll", "x");
  auto some = clear_dirs({a, b});
  ASSERT_TRUE(some.ok()) << some.error();
  EXPECT_EQ(*some, std::vector<std::string>{b.string()});
  EXPECT_FALSE(fs::exists(b));
}

}  // namespace
