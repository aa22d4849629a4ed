// The pure helpers of the Blob and Cosmos DB tabs.
#include "components/db_panel/blob_tab.h"
#include "components/db_panel/cosmos_tab.h"

#include <gtest/gtest.h>

namespace components::db_panel {
namespace {

// Flattens a blob to "name:size", so one comparison covers names, sizes and order.
std::vector<std::string> names(const std::vector<BlobInfo>& list) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b.name + ":" + std::to_string(b.size));
  return out;
}

TEST(BlobPaths, RowsWithFoldersAddsEachMissingPlaceholderOnceInByteOrder) {
  struct Case {
    std::vector<BlobInfo> blobs;
    std::vector<std::string> rows;
  };
  // A placeholder that already exists keeps its own size, as "a/.keep" with 3 bytes shows, and is
  // not added twice. An empty segment counts as a folder too: "a//b" yields both "a/.keep" and
  // "a//.keep".
  const std::vector<Case> cases = {
      {{{"a/b/c.txt", 5}}, {"a/.keep:0", "a/b/.keep:0", "a/b/c.txt:5"}},
      {{{"a/x", 1}, {"a/.keep", 3}}, {"a/.keep:3", "a/x:1"}},
      {{{"x.txt", 2}}, {"x.txt:2"}},
      {{{"a//b", 1}}, {"a/.keep:0", "a//.keep:0", "a//b:1"}},
      // "-" sorts before ".": the placeholder of "a" comes after "a/-x".
      {{{"a/-x", 1}, {"a/z", 1}}, {"a/-x:1", "a/.keep:0", "a/z:1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const auto input = c.blobs;
    EXPECT_EQ(names(rows_with_folders(c.blobs)), c.rows);
    EXPECT_EQ(c.blobs, input) << "the input is not changed";
  }
}

TEST(BlobPaths, CleanPathAndRename) {
  // Segments are trimmed one by one and empty ones dropped; spaces inside a name stay.
  EXPECT_EQ(clean_blob_path("/payments/ PAYMENT_TEST.csv /"), "payments/PAYMENT_TEST.csv");
  EXPECT_EQ(clean_blob_path(" / // "), "");
  EXPECT_EQ(clean_blob_path("a\u00a0/b"), "a/b") << "Unicode white space is trimmed";
  // The new name is cleaned like a path, and the old path's trailing slash does not count as a
  // segment.
  EXPECT_EQ(rename_last_segment("a/b/c/", " d "), "a/b/d");
  EXPECT_EQ(rename_last_segment("c", "/d/"), "d");
  // An empty new name leaves the parent with its slash, not the old path.
  EXPECT_EQ(rename_last_segment("a/b", ""), "a/");
  EXPECT_EQ(rename_last_segment("in/2024", " 2025/"), "in/2025");
  EXPECT_EQ(rename_last_segment("in", "out"), "out");
}

TEST(BlobPaths, SizeTextsAndFolderEntries) {
  EXPECT_EQ(size_text(0), "0 B");
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1.0 KB");
  EXPECT_EQ(size_text(1536), "1.5 KB");
  // The unit is chosen before rounding: 1048575 bytes is just under 1 MB, so it stays in KB and
  // 1023.999 rounds up to 1024.0.
  EXPECT_EQ(size_text(1048575), "1024.0 KB");
  EXPECT_EQ(size_text(1048576), "1.0 MB");
  EXPECT_FALSE(is_folder_entry(".keep"));
  // A slash before ".keep" makes it a folder entry, even when the folder's name is empty.
  EXPECT_TRUE(is_folder_entry("/.keep"));
  EXPECT_TRUE(is_folder_entry("in/.keep"));
  EXPECT_FALSE(is_folder_entry("in/x.keep"));
}

TEST(CosmosChoices, ValidatedChoiceIsATrimmedListedId) {
  const std::vector<std::string> ids = {"Orders", "— x"};
  EXPECT_EQ(validated_choice(" Orders ", ids), "Orders");
  // Matching is case-sensitive; an id that isn't listed gives the empty string.
  EXPECT_EQ(validated_choice("orders", ids), "");
  EXPECT_EQ(validated_choice("— x", ids), "") << "the placeholder's dash is never a choice";
  EXPECT_EQ(validated_choice("", ids), "");
}

}  // namespace
}  // namespace components::db_panel
