/*
 * Writes real files, links, a FIFO and a folder into a temporary directory and compares what the
 * bounded reader makes of each. read_regular_file yields the bytes or a bare reason, while
 * read_file puts that reason behind the path. The first test covers what kind of file is accepted,
 * the second its size.
 */
#include "platform/json/bounded_read.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Folds both results into one string, so a table row can expect either; the "read: " prefix keeps
// file content from passing for an error text.
std::string outcome(const Result<std::string>& read) { return read ? "read: " + *read : read.error(); }

TEST(BoundedRead, ReadsRegularFilesOnlyAndFollowsLinks) {
  test_env::TempDir dir;
  const fs::path plain = dir.write("plain.json", "{\"a\": 1}");
  fs::create_symlink(plain, dir.path() / "link.json");
  // The device never reaches an end, so the link must be judged by what it points to.
  fs::create_symlink("/dev/zero", dir.path() / "zero.json");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  fs::create_directories(dir.path() / "folder.json");

  struct Case {
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"plain.json", "read: {\"a\": 1}"},
      {"link.json", "read: {\"a\": 1}"},
      {"zero.json", "not a regular file"},
      {"fifo.json", "not a regular file"},  // a blocking open would wait here for a writer
      {"folder.json", "Is a directory"},
      {"none.json", "No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(jsonio::read_regular_file(dir.path() / c.name)), c.expected) << c.name;
  }
  EXPECT_EQ(jsonio::read_file(dir.path() / "fifo.json").error(),
            "Could not read " + (dir.path() / "fifo.json").string() + ": not a regular file");
}

TEST(BoundedRead, RefusesFilesAboveTheBound) {
  test_env::TempDir dir;
  const fs::path five = dir.write("five.json", "12345");
  EXPECT_EQ(outcome(jsonio::read_regular_file(five, 5)), "read: 12345");
  // The bound is inclusive: five bytes pass with 5 and fail with 4.
  EXPECT_EQ(outcome(jsonio::read_regular_file(five, 4)), "larger than 4 bytes");

  // Sparse: the size is there without the disk space.
  const fs::path huge = dir.write("huge.json", "");
  // One byte over the default bound is the smallest size that must be refused.
  fs::resize_file(huge, jsonio::kMaxReadBytes + 1);
  EXPECT_EQ(outcome(jsonio::read_regular_file(huge)), "larger than 32 MiB");
  EXPECT_EQ(jsonio::read_file(huge).error(), "Could not read " + huge.string() + ": larger than 32 MiB");
}

}  // namespace
