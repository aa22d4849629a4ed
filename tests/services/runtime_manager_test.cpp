#include "services/runtime_manager.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(RuntimeManagerTest, ExtraDirsListExistingFoldersInTheirFixedOrder) {
  test_env::TempDir home;
  for (const char* d : {".cargo/bin", ".local/bin", ".nvm/versions/node/v18.19.0/bin",
                        ".nvm/versions/node/v20.11.0/bin", ".nvm/versions/node/v9.11.2/bin",
                        ".nvm/versions/node/v1.0.0"}) {  // a version without bin adds nothing
    fs::create_directories(home.path() / d);
  }
  home.write(".nvm/versions/node/not-a-folder", "");
  const std::string saved = std::getenv("HOME");
  setenv("HOME", home.path().c_str(), 1);
  auto dirs = services::runtime_manager::unix_extra_dirs();
  setenv("HOME", saved.c_str(), 1);

  std::vector<fs::path> under_home;
  for (const auto& d : dirs) {
    if (d.native().starts_with(home.path().native())) under_home.push_back(d.lexically_relative(home.path()));
  }
  EXPECT_EQ(under_home, (std::vector<fs::path>{".local/bin", ".cargo/bin", ".nvm/versions/node/v9.11.2/bin",
                                               ".nvm/versions/node/v20.11.0/bin",
                                               ".nvm/versions/node/v18.19.0/bin"}));
  // /usr/bin exists on every test machine and precedes the home folders.
  auto usr_bin = std::find(dirs.begin(), dirs.end(), fs::path("/usr/bin"));
  ASSERT_NE(usr_bin, dirs.end());
  EXPECT_LT(usr_bin - dirs.begin(), std::find(dirs.begin(), dirs.end(), home.path() / ".local/bin") - dirs.begin());
}

TEST(RuntimeManagerTest, WithoutHomeOnlySystemFoldersRemain) {
  const std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  auto dirs = services::runtime_manager::unix_extra_dirs();
  setenv("HOME", saved.c_str(), 1);
  for (const auto& d : dirs) EXPECT_FALSE(d.native().starts_with(saved)) << d;
}

}  // namespace
