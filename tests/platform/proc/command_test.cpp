/*
 * Checks the program search against two temporary directories whose entries differ in kind and
 * mode, then against the real PATH.
 */
#include "platform/proc/command.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

TEST(FindProgram, FindsOnlyExecutableFilesAlongThePath) {
  test_env::TempDir first, second;
  first.write("tool", "#!/bin/sh\n");  // not executable: skipped
  // A directory normally carries execute bits too, so a check of the mode alone would stop here
  // instead of going on to the second directory.
  std::filesystem::create_directory(first.path() / "dir-tool");
  ::chmod(second.write("tool", "#!/bin/sh\n").c_str(), 0755);
  ::chmod(second.write("dir-tool", "#!/bin/sh\n").c_str(), 0755);
  // Empty entries and a trailing slash must not disturb the search.
  std::string path = ":" + first.path().string() + "::" + second.path().string() + "/";

  EXPECT_EQ(proc::find_program_in("tool", path), second.path() / "tool");
  EXPECT_EQ(proc::find_program_in("dir-tool", path), second.path() / "dir-tool");
  EXPECT_EQ(proc::find_program_in("missing", path), std::nullopt);
  EXPECT_EQ(proc::find_program_in("", path), std::nullopt);
  // A name with a slash is taken as a path, never searched.
  EXPECT_EQ(proc::find_program_in((second.path() / "tool").string(), ""), second.path() / "tool");
  // The slash rules out a fallback to the executable "tool" in the second directory.
  EXPECT_EQ(proc::find_program_in((first.path() / "tool").string(), path), std::nullopt);
}

TEST(FindProgram, SearchesThisProcesssPath) {
  auto sh = proc::find_program("sh");
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->is_absolute());
}

}  // namespace
