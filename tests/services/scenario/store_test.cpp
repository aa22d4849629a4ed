/*
 * Finds, names, saves, renames and deletes scenario files below a project's scenarios folder.
 * discover walks that folder and returns the parsed scenarios in display order, with unreadable
 * files listed apart as errors. Each scenario carries its source_path, from which save, rename and
 * delete_scenario know their file and group_of derives the group. For a new name, slug makes the
 * base of the file name and unique_in adds a number when that is taken.
 */
#include "services/scenario/store.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "services/scenario/format.h"
#include "tests/support/test_env.h"

namespace services::scenario {
namespace {

namespace fs = std::filesystem;

// Uses the real writer, so the text is a valid scenario file and a test can concentrate on where
// the file lies and what it is called.
std::string scenario_text(const std::string& name) { return write_scenario(Scenario{name, "", {}, {}, {}}); }

// Keeps the order of discovery, which lets a single comparison check the sorting as well as the
// set found.
std::vector<std::string> names(const std::vector<Scenario>& scenarios) {
  std::vector<std::string> out;
  for (const auto& s : scenarios) out.push_back(s.name);
  return out;
}

TEST(ScenarioStore, AProjectWithoutScenariosGivesNothing) {
  test_env::TempDir project;
  auto found = discover(project.path());
  EXPECT_TRUE(found.scenarios.empty());
  EXPECT_TRUE(found.errors.empty());
}

TEST(ScenarioStore, LoadsOnlyExactJsonFilesAndReportsBrokenOnesUntouched) {
  test_env::TempDir project;
  const fs::path dir = scenarios_dir(project.path());
  project.write(".vek-runner/scenarios/a.json", scenario_text("A"));
  project.write(".vek-runner/scenarios/notes.txt", "x");
  // The extension is matched with its case, so b.JSON is passed over. The next file, named just
  // ".json", has no extension in std::filesystem terms. Neither is reported as an error.
  project.write(".vek-runner/scenarios/b.JSON", scenario_text("B"));
  project.write(".vek-runner/scenarios/.json", scenario_text("hidden"));
  const std::string broken = "{\"name\": \"broken\",\n  \"steps\": [}";
  project.write(".vek-runner/scenarios/broken.json", broken);
  // A lone byte E9 is é in Latin-1 but an incomplete sequence in UTF-8, so reading fails before
  // any JSON is parsed.
  project.write(".vek-runner/scenarios/latin1.json", "{\"name\": \"caf\xe9\", \"steps\": []}");

  auto found = discover(project.path());
  EXPECT_EQ(names(found.scenarios), std::vector<std::string>{"A"});
  EXPECT_EQ(found.scenarios[0].source_path, dir / "a.json");
  EXPECT_EQ(found.errors, (std::vector<std::string>{
                              (dir / "broken.json").string() + ": expected value at line 2 column 13",
                              (dir / "latin1.json").string() + ": stream did not contain valid UTF-8",
                          }));
  EXPECT_EQ(test_env::read_file(dir / "broken.json"), broken);
}

TEST(ScenarioStore, OrdersUngroupedFirstThenGroupBytesThenLowerCasedNames) {
  test_env::TempDir project;
  project.write(".vek-runner/scenarios/1.json", scenario_text("beta"));
  project.write(".vek-runner/scenarios/2.json", scenario_text("Alpha"));
  project.write(".vek-runner/scenarios/b/x/3.json", scenario_text("m"));
  project.write(".vek-runner/scenarios/a/4.json", scenario_text("z1"));
  project.write(".vek-runner/scenarios/Zeta/5.json", scenario_text("zeta"));
  project.write(".vek-runner/scenarios/6.json", scenario_text("Same"));
  project.write(".vek-runner/scenarios/7.json", scenario_text("Same"));
  auto found = discover(project.path());
  // "beta" comes before "Same" only because case is folded; by bytes the capital S would go first.
  // Groups are not folded: "Zeta" precedes "a" since Z is 0x5A and a is 0x61.
  EXPECT_EQ(names(found.scenarios), (std::vector<std::string>{"Alpha", "beta", "Same", "Same", "zeta", "z1", "m"}));
  // Equal names still need a fixed order, because a directory walk promises none: 6.json stays
  // before 7.json.
  EXPECT_EQ(found.scenarios[2].source_path.filename(), "6.json");
  EXPECT_EQ(group_of(project.path(), found.scenarios[6]), "b / x");
  EXPECT_EQ(group_of(project.path(), found.scenarios[0]), std::nullopt);
}

TEST(ScenarioStore, FollowsFolderLinksWithoutLooping) {
  test_env::TempDir project;
  project.write(".vek-runner/scenarios/g/a.json", scenario_text("A"));
  project.write("elsewhere/b.json", scenario_text("B"));
  const fs::path dir = scenarios_dir(project.path());
  // This link makes an endless path, g/back-to-root/g and so on. The walk has to notice a folder
  // it has already visited, and A must be listed once.
  fs::create_directory_symlink(dir, dir / "g" / "back-to-root");
  // A link may lead out of the scenarios folder; its files are still found, under the link's place
  // in the tree.
  fs::create_directory_symlink(project.path() / "elsewhere", dir / "linked");
  auto found = discover(project.path());
  EXPECT_EQ(names(found.scenarios), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(found.errors.empty());
}

TEST(ScenarioStore, SlugsFoldEverythingButAsciiLettersAndDigits) {
  struct Case {
    const char* name;
    const char* slug;
  };
  // A run of other characters becomes one dash, and dashes at either end are dropped: "a__b" gives
  // "a-b". Ü is not ASCII, so "Über Test" starts at "ber". When nothing remains the slug is
  // "scenario", which keeps the file name from being empty.
  const Case cases[] = {
      {"  Order Intake - Happy Path! ", "order-intake-happy-path"},
      {"Über Test", "ber-test"},
      {"***", "scenario"},
      {"", "scenario"},
      {"2nd run", "2nd-run"},
      {"a__b", "a-b"},
      {"ÄB", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(slug(c.name), c.slug) << c.name;
}

TEST(ScenarioStore, UniqueInTakesTheFirstFreeName) {
  test_env::TempDir folder;
  EXPECT_EQ(unique_in(folder.path(), "Order"), folder.path() / "order.json");
  folder.write("order-2.json", "");
  // A taken order-2.json does not matter while the plain name is free. Once order.json exists as
  // well, counting starts at 2, finds it taken and ends at 3.
  EXPECT_EQ(unique_in(folder.path(), "Order"), folder.path() / "order.json");
  folder.write("order.json", "");
  EXPECT_EQ(unique_in(folder.path(), "Order"), folder.path() / "order-3.json");
  // A check that follows links would call this name free, as the target does not exist.
  fs::create_symlink(folder.path() / "missing", folder.path() / "order-3.json");  // a dangling link is taken too
  EXPECT_EQ(unique_in(folder.path(), "Order"), folder.path() / "order-4.json");
}

TEST(ScenarioStore, SavesCreatingGroupFoldersAndNeverOverwritesOnANewPath) {
  test_env::TempDir project;
  Scenario s{"Nightly", "", {{"A", "1"}}, {Sleep{1}}, {}};
  auto no_path = save(s);
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error(), "scenario has no source path");

  // Neither billing nor nightly exists yet; save has to create both before it can write.
  s.source_path = scenarios_dir(project.path()) / "billing" / "nightly" / "run.json";
  ASSERT_TRUE(save(s).ok());
  auto loaded = load(s.source_path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, s);
  EXPECT_EQ(group_of(project.path(), s), "billing / nightly");
  // The path is inside the project but outside the scenarios folder, so there is no group to name.
  EXPECT_EQ(group_of(project.path(), Scenario{"x", "", {}, {}, project.path() / "run.json"}), std::nullopt);

  // Unlike save, save_new must refuse a path that is in use, and the file there keeps its content.
  auto again = save_new(s);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().find("File exists"), std::string::npos) << again.error();
  EXPECT_EQ(test_env::read_file(s.source_path), write_scenario(s));
}

TEST(ScenarioStore, RenameKeepsTheFileForItsOwnSlugAndMovesOtherwise) {
  test_env::TempDir project;
  const fs::path dir = scenarios_dir(project.path());
  Scenario order{"Order", "", {}, {}, dir / "order.json"};
  ASSERT_TRUE(save(order).ok());

  // Trimmed and folded, the new name has the slug "order", which is already the file's stem. The
  // file stays where it is and only the name inside changes, to "ORDER".
  auto upper = rename(order, "  ORDER ");
  ASSERT_TRUE(upper.ok()) << upper.error();
  EXPECT_EQ(upper->source_path, dir / "order.json");
  EXPECT_EQ(load(dir / "order.json")->name, "ORDER");

  // invoice.json now belongs to another scenario, so the rename has to go to invoice-2.json and
  // leave that file alone.
  project.write(".vek-runner/scenarios/invoice.json", scenario_text("other"));
  auto invoice = rename(*upper, "Invoice");
  ASSERT_TRUE(invoice.ok()) << invoice.error();
  EXPECT_EQ(invoice->source_path, dir / "invoice-2.json");
  EXPECT_FALSE(fs::exists(dir / "order.json"));
  EXPECT_EQ(load(dir / "invoice.json")->name, "other");
  EXPECT_EQ(load(dir / "invoice-2.json")->name, "Invoice");

  // 'invoice-2' is no slug, so even the same name moves to a free one.
  auto same = rename(*invoice, "Invoice");
  ASSERT_TRUE(same.ok());
  // The scenario's own file counts as taken: invoice and invoice-2 both exist, which leaves 3.
  EXPECT_EQ(same->source_path, dir / "invoice-3.json");
  EXPECT_FALSE(fs::exists(dir / "invoice-2.json"));
}

TEST(ScenarioStore, AFailedRenameLeavesTheOldFile) {
  test_env::TempDir project;
  const fs::path dir = scenarios_dir(project.path());
  Scenario s{"Order", "", {}, {}, dir / "order.json"};
  ASSERT_TRUE(save(s).ok());
  // With ".json" the name has 305 bytes, over the usual limit of 255. The old file may go only
  // after the new one is written, otherwise this failure would lose the scenario.
  auto moved = rename(s, std::string(300, 'x'));  // a file name longer than the file system takes
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(moved.error().find("File name too long"), std::string::npos) << moved.error();
  EXPECT_EQ(load(dir / "order.json")->name, "Order");
}

TEST(ScenarioStore, DeleteRemovesOnlyTheFile) {
  test_env::TempDir project;
  Scenario s{"x", "", {}, {}, scenarios_dir(project.path()) / "g" / "x.json"};
  ASSERT_TRUE(save(s).ok());
  ASSERT_TRUE(delete_scenario(s).ok());
  EXPECT_FALSE(fs::exists(s.source_path));
  // The group folder stays even though it is now empty.
  EXPECT_TRUE(fs::is_directory(s.source_path.parent_path()));
  // Deleting a file that is already gone is an error, not a silent success.
  auto twice = delete_scenario(s);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "No such file or directory");
}

}  // namespace
}  // namespace services::scenario
