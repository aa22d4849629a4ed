/*
 * Checks that utils::data_dir() follows XDG_DATA_HOME, which the test main isolates.
 */
#include "utils/app_info.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(AppInfoTest, DataDirIsUnderTheXdgDataHome) {
  EXPECT_EQ(utils::data_dir(), fs::path(std::getenv("XDG_DATA_HOME")) / "VEK Workbench");
}
