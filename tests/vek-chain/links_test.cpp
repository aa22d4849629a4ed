/*
 * Checks where the file of manual links lives, how it is loaded, migrated, refused and saved, and
 * how its lines are validated. The fixture gives two temporary folders, one standing in for HOME
 * and one for the project. The load() tests put a file at links_path() under the first or
 * ".vek-chain" in the second, then compare the returned links, messages and refusal. Several also
 * look at the disk afterwards, since what load() leaves alone matters as much as what it writes.
 */
#include "vek-chain/src/links.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::StartsWith;

// HOME pointed at a fresh folder for one test.
class ChainLinks : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, because setenv may invalidate the pointer that getenv
    // returned. The optional stays empty when HOME was not set, which is not the same as set to
    // nothing.
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  // Also runs after a failed assertion, and puts HOME back even for the test that unsets it.
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  test_env::TempDir home_;
  test_env::TempDir project_;
  std::optional<std::string> saved_;
};

// The key becomes the file name under HOME, so a change in it would leave links saved earlier
// unfound. That is why whole keys are pinned here.
TEST_F(ChainLinks, KeysNameTheLastComponentAndHashTheWholePath) {
  EXPECT_EQ(vek_chain::links::project_key("/home/dev/orders app/logic_apps"), "logic_apps-3314a21d");
  // One dash stands for each character replaced, not each byte: é, the space and Ü give three
  // dashes, though the two letters take two bytes each in UTF-8.
  EXPECT_EQ(vek_chain::links::project_key("/home/dev/Café Ünit"), "Caf---nit-bb8b61bd");
  // The root has no last component, so a fixed word takes its place.
  EXPECT_THAT(vek_chain::links::project_key("/"), StartsWith("project-"));
  EXPECT_THAT(vek_chain::links::project_key("/nowhere/x\xFFy"), StartsWith("x-y-"));

  // A real folder keys by its canonical path, however it is named.
  fs::create_directories(project_.path() / "a" / "orders");
  fs::create_directories(project_.path() / "b" / "orders");
  const auto key_a = vek_chain::links::project_key(project_.path() / "a" / "orders");
  // The empty part at the end adds a trailing slash. Neither it nor the ".." may change the name
  // or the hash.
  EXPECT_EQ(vek_chain::links::project_key(project_.path() / "b" / ".." / "a" / "orders" / ""), key_a);
  // The last component is the same, so the hash alone keeps the two projects apart.
  EXPECT_NE(vek_chain::links::project_key(project_.path() / "b" / "orders"), key_a);
  EXPECT_THAT(key_a, testing::MatchesRegex("orders-[0-9a-f]{8}"));
}

TEST_F(ChainLinks, FileLivesUnderHomeOrTheCurrentFolder) {
  const fs::path folder = "/home/dev/orders app/logic_apps";
  EXPECT_EQ(vek_chain::links::links_path(folder), home_.path() / ".vek/chains/logic_apps-3314a21d.txt");
  ::unsetenv("HOME");
  // Without HOME the same relative path hangs off the current folder, and the key does not change.
  EXPECT_EQ(vek_chain::links::links_path(folder), fs::path(".") / ".vek/chains/logic_apps-3314a21d.txt");
}

TEST_F(ChainLinks, LinesAreTrimmedAndBlankOrCommentLinesDropped) {
  const auto lf = vek_chain::links::parse_lines("\n   \n# note\n  A -> B  \nB->C:x\n#C->D");
  // Spaces inside a line are kept, as the parts are trimmed later when the line is split.
  EXPECT_THAT(lf, ElementsAre("A -> B", "B->C:x"));
  EXPECT_EQ(vek_chain::links::parse_lines("\r\n   \r\n# note\r\n  A -> B  \r\nB->C:x\r\n#C->D\r\n"), lf);
}

TEST_F(ChainLinks, NoFileAtAllGivesNothingAndWritesNothing) {
  auto loaded = vek_chain::links::load(project_.path());
  EXPECT_TRUE(loaded.links.empty());
  EXPECT_TRUE(loaded.messages.empty());
  // A load that finds nothing must not leave an empty folder behind.
  EXPECT_FALSE(fs::exists(home_.path() / ".vek"));
}

TEST_F(ChainLinks, LegacyFileMigratesOnceThenTheHomeFileIsRead) {
  project_.write(".vek-chain", "A->B\r\n# c\r\nB->C:x\r\n");
  const fs::path home_file = vek_chain::links::links_path(project_.path());
  auto first = vek_chain::links::load(project_.path());
  EXPECT_THAT(first.links, ElementsAre("A->B", "B->C:x"));
  EXPECT_THAT(first.messages, ElementsAre("Migrated repo " + (project_.path() / ".vek-chain").string() +
                                          " to tool home " + home_file.string() + " — the repo copy can be deleted."));
  // The file is copied byte for byte, with its comment and CRLF endings, while the links returned
  // are already cleaned.
  EXPECT_EQ(test_env::read_file(home_file), "A->B\r\n# c\r\nB->C:x\r\n");
  EXPECT_TRUE(fs::exists(project_.path() / ".vek-chain"));

  // The repo file is still there, so the lack of a message shows that it was not migrated a second
  // time.
  auto second = vek_chain::links::load(project_.path());
  EXPECT_EQ(second.links, first.links);
  EXPECT_TRUE(second.messages.empty());
}

TEST_F(ChainLinks, UnwritableHomeReportsOnEveryLoadAndStillGivesTheLegacyLinks) {
  // A file where the ".vek" folder should be stops the migration even for root.
  home_.write(".vek", "not a folder");
  project_.write(".vek-chain", "A->B\n");
  // The first load could write nothing, so the second meets the same state and must report it
  // again.
  for (int i = 0; i < 2; ++i) {
    auto loaded = vek_chain::links::load(project_.path());
    EXPECT_THAT(loaded.links, ElementsAre("A->B"));
    EXPECT_THAT(loaded.messages, ElementsAre(StartsWith("Found repo " + (project_.path() / ".vek-chain").string() +
                                                        " but could not migrate to tool home: ")));
  }
  EXPECT_EQ(test_env::read_file(home_.path() / ".vek"), "not a folder");
}

TEST_F(ChainLinks, UnreadableHomeFileKeepsItsBytes) {
  const fs::path home_file = vek_chain::links::links_path(project_.path());
  fs::create_directories(home_file.parent_path());
  // The helper takes a path relative to its folder, hence the conversion. The home file holds a
  // byte that is not valid UTF-8.
  home_.write(fs::relative(home_file, home_.path()).string(), "A->\xFF\n");
  project_.write(".vek-chain", "A->B\n");
  auto loaded = vek_chain::links::load(project_.path());
  EXPECT_THAT(loaded.links, ElementsAre("A->B"));
  // The links come from the repo file, and the reason the home file failed is carried in refused
  // instead of a second message.
  EXPECT_THAT(loaded.messages, ElementsAre(StartsWith("Found repo ")));
  EXPECT_EQ(loaded.refused, "Could not read " + home_file.string() + ": stream did not contain valid UTF-8");
  // Migrating over the unreadable file would destroy what the user had in it.
  EXPECT_EQ(test_env::read_file(home_file), "A->\xFF\n");
}

// What sits at a links path is not trusted: a FIFO would block the reader
// for ever, a link to /dev/zero would read until memory runs out. Each is
// refused with one warning naming the reader's reason.
TEST_F(ChainLinks, FifoAndDeviceLinkFilesAreRefusedWithOneWarning) {
  const fs::path home_file = vek_chain::links::links_path(project_.path());
  fs::create_directories(home_file.parent_path());
  ASSERT_EQ(::mkfifo(home_file.c_str(), 0600), 0);
  auto fifo = vek_chain::links::load(project_.path());
  EXPECT_TRUE(fifo.links.empty());
  EXPECT_THAT(fifo.messages, ElementsAre("Could not read " + home_file.string() + ": not a regular file"));
  EXPECT_EQ(fifo.refused, fifo.messages.front());

  // With the FIFO gone there is no home file, so the next load turns to the repo path, where the
  // link now sits.
  fs::remove(home_file);
  fs::create_symlink("/dev/zero", project_.path() / ".vek-chain");
  auto device = vek_chain::links::load(project_.path());
  EXPECT_TRUE(device.links.empty());
  EXPECT_THAT(device.messages,
              ElementsAre("Could not read " + (project_.path() / ".vek-chain").string() + ": not a regular file"));
  EXPECT_EQ(device.refused, device.messages.front());
  // A refused repo file must not be migrated either.
  EXPECT_FALSE(fs::exists(home_file));
}

TEST_F(ChainLinks, SaveCreatesFoldersAndReplacesTheWholeFile) {
  ASSERT_TRUE(vek_chain::links::save(project_.path(), "A->B\nB->C\n"));
  // The second text is shorter than the first, so writing over the old file without cutting it
  // would leave "B->C" behind.
  ASSERT_TRUE(vek_chain::links::save(project_.path(), "X->Y\n"));
  EXPECT_EQ(test_env::read_file(vek_chain::links::links_path(project_.path())), "X->Y\n");
}

// A line without an arrow gives one message and no check of names. Otherwise each unknown end
// gives its own, so "->C" gives two, the first for an empty source.
TEST_F(ChainLinks, ValidateNamesSourceBeforeTarget) {
  const std::vector<std::string> names = {"A", "B"};
  EXPECT_THAT(vek_chain::links::validate({"A-B"}, names),
              ElementsAre("Malformed link (expected Source->Target:label): A-B"));
  EXPECT_THAT(vek_chain::links::validate({"->C"}, names),
              ElementsAre("Link references unknown workflow '': ->C", "Link references unknown workflow 'C': ->C"));
  // Labels are not checked and spaces round the names do not count, but case does: "a" is not "A".
  EXPECT_THAT(vek_chain::links::validate({"A->B:x:y", " A -> B ", "a->B"}, names),
              ElementsAre("Link references unknown workflow 'a': a->B"));
}

}  // namespace
