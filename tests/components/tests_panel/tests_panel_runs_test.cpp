// Runs from the Tests view, headless on the virtual clock: scenarios of
// sleeps and a program that does not exist need no local service, so the
// lines, badges, titles and the one-run-at-a-time rule are seen as they are.
#include <gtest/gtest.h>

#include <fstream>

#include "components/tests_panel/tests_panel.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "services/scenario/format.h"
#include "services/scenario/settings_restore.h"
#include "services/scenario/store.h"
#include "session/project_session.h"
#include "tests/services/journal_test_support.h"
#include "tests/support/test_env.h"

namespace components::tests_panel {
namespace {

namespace fs = std::filesystem;
namespace scenario = services::scenario;
using namespace std::chrono_literals;

struct WrapProps {
  session::LocalServices local;
  session::Runs runs;
  std::string dir;
};

// The contexts are provided by a component above the panel, so each mounted window can be given
// its own services and run state.
ui::Element Wrapped(const WrapProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  return ui::component(TestsPanel, TestsPanelProps{p.dir});
}

// The command must match no program on the machine: the step then fails, and B depends on that for
// its ok, fail, skipped lines.
scenario::RunProcess missing_program() {
  scenario::RunProcess p;
  p.command = "vek-no-such-program-for-this-test";
  return p;
}

class TestsPanelRuns : public ::testing::Test {
 protected:
  // The files are written before the mount because the panel lists them when it mounts; later ones
  // need Reload. A lies in the top folder, while B and C share folder g and so form the one group.
  TestsPanelRuns() {
    write("a.json", "A", {scenario::Sleep{1000}, scenario::Sleep{1000}});
    write("g/b.json", "B", {scenario::Sleep{1000}, missing_program(), scenario::Sleep{5}});
    write("g/c.json", "C", {scenario::Sleep{5}});
    host_.mount(ui::component(Wrapped, WrapProps{ctx_.local, ctx_.runs, project_.path().string()}));
    settle();
  }
  void write(const std::string& relative, const std::string& name, std::vector<scenario::Step> steps) {
    scenario::Scenario s;
    s.name = name;
    s.steps = std::move(steps);
    const fs::path path = scenario::scenarios_dir(project_.path()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << scenario::write_scenario(s);
  }
  // A finished pool job can start another, so one wait is not enough; the loop ends when none is
  // in flight, or after 100 rounds.
  void settle() {
    for (int i = 0; i < 100; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  // Moves the clock in small strides. Pool work in flight finishes first, and
  // again between strides: a run's pre-flight runs on the pool, and its first
  // sleep must start before the clock moves.
  void advance(std::chrono::milliseconds total) {
    settle();
    // TOTAL is covered in whole strides of 100ms, so 1000ms takes ten of them, and a 5ms sleep is
    // over after the first stride that follows its start.
    for (auto done = 0ms; done < total; done += 100ms) {
      host_.advance(100ms);
      settle();
    }
  }
  // Gives an empty node, which tests as false, when no card bears exactly this name. The card is
  // looked up anew on each call, so it reflects the latest render.
  ui::TestNode card(std::string_view name) {
    for (auto& c : host_.find_all(".scenario-card")) {
      if (c.find(".scenario-name").text() == name) return c;
    }
    return {};
  }
  ui::TestNode run_button(std::string_view name) { return card(name).find(".scenario-header button.btn-run"); }
  std::vector<std::string> classes(std::string_view name) {
    std::vector<std::string> out;
    for (auto& line : card(name).find_all(".scenario-step")) out.push_back(line.attr("class").value_or(""));
    return out;
  }
  // The child combinator leaves out the status lines nested deeper in the panel, such as those for
  // files that failed to load.
  ui::TestNode status() { return host_.find("#settings-panel > .settings-status"); }

  test_env::TempDir project_;
  session::ProjectSession ctx_;
  ui::TestHost host_;
};

TEST_F(TestsPanelRuns, LinesGrowOneByOneWhileEveryRunControlWaits) {
  run_button("A").click();
  // A second click before the render disabled the button starts nothing.
  run_button("A").click();
  // Only pool work is finished here; the virtual clock stands still, so A stays inside its first
  // sleep for all the checks up to the first advance.
  settle();
  EXPECT_EQ(run_button("A").text(), "Running…");
  EXPECT_TRUE(run_button("A").disabled());
  EXPECT_EQ(run_button("A").attr("title"), "Run every step in order");
  EXPECT_EQ(card("A").find(".scenario-badge").text(), "running…");
  EXPECT_TRUE(run_button("B").disabled());
  EXPECT_EQ(run_button("B").attr("title"), "Another scenario is running");
  EXPECT_EQ(run_button("B").text(), "▶ Run");
  auto all = host_.find("button", "▶▶ Run all");
  EXPECT_TRUE(all.disabled());
  EXPECT_EQ(all.attr("title"), "A scenario is already running");
  auto group = host_.find("button", "▶▶ Run group");
  EXPECT_TRUE(group.disabled());
  EXPECT_EQ(group.attr("title"), "A scenario is already running");
  // A line appears when its step ends, not when it starts.
  EXPECT_TRUE(card("A").find_all(".scenario-step").empty());

  advance(1000ms);
  EXPECT_EQ(classes("A"), std::vector<std::string>{"scenario-step ok"});
  EXPECT_EQ(run_button("A").text(), "Running…");
  advance(1000ms);
  // Exactly two lines, one for each sleep, show that the second click neither started nor queued
  // another run.
  EXPECT_EQ(classes("A"), (std::vector<std::string>{"scenario-step ok", "scenario-step ok"})) << "one run";
  EXPECT_EQ(status().text(), "✅ A: 2 step(s) passed");
  EXPECT_TRUE(status().has_class("ok"));
  EXPECT_EQ(run_button("A").text(), "▶ Run");
  EXPECT_FALSE(run_button("B").disabled());
  EXPECT_EQ(run_button("B").attr("title"), "Run every step in order");
  EXPECT_EQ(card("A").find(".scenario-badge").text(), "✅ passed");
  EXPECT_EQ(host_.find("button", "▶▶ Run all").attr("title"),
            "Run every scenario in order — scenarios share the local emulators, so they run one at a time, not in "
            "parallel");
}

TEST_F(TestsPanelRuns, BadgesCollapsePassedAndFlush) {
  // B and C are folded before the run, so the checks below see that running a card does not unfold
  // it.
  card("B").find(".scenario-toggle").click();
  card("C").find(".scenario-toggle").click();
  run_button("B").click();
  // B needs little more than its 1000ms sleep: the missing program fails and the last sleep is
  // skipped, not waited for.
  advance(2000ms);
  EXPECT_EQ(status().text(), "❌ B: 1 step(s) failed");
  EXPECT_TRUE(status().has_class("error"));
  EXPECT_EQ(card("B").find(".scenario-badge").text(), "❌ 1 failed");
  EXPECT_TRUE(card("B").find_all(".scenario-step").empty()) << "a folded card keeps its lines hidden";
  card("B").find(".scenario-toggle").click();
  EXPECT_EQ(classes("B"),
            (std::vector<std::string>{"scenario-step ok", "scenario-step fail", "scenario-step skipped"}));
  EXPECT_FALSE(card("B").find_all(".scenario-step")[2].find(".scenario-step-time"));
  // B is folded again here, so the later check that it is open shows that "Collapse passed"
  // unfolds a failed card and does not merely leave it alone.
  card("B").find(".scenario-toggle").click();

  run_button("A").click();
  advance(2000ms);
  EXPECT_EQ(card("A").find(".scenario-badge").text(), "✅ passed");
  EXPECT_EQ(card("C").find(".scenario-badge").text(), "not run");

  host_.find("button", "Collapse passed").click();
  EXPECT_TRUE(card("A").has_class("collapsed"));
  EXPECT_FALSE(card("B").has_class("collapsed")) << "a failure stays open";
  EXPECT_TRUE(card("C").has_class("collapsed")) << "a scenario that never ran keeps its state";

  host_.find("button", "🧹 Flush results").click();
  // Flushing takes the lines, the status and the "Collapse passed" button together, since that
  // button is there only while results are held.
  EXPECT_FALSE(status());
  EXPECT_FALSE(host_.find("button", "Collapse passed"));
  EXPECT_TRUE(host_.find_all(".scenario-step").empty());
  for (auto name : {"A", "B", "C"}) EXPECT_EQ(card(name).find(".scenario-badge").text(), "not run") << name;
}

TEST_F(TestsPanelRuns, RunGroupRunsItsScenariosInOrder) {
  host_.find("button", "▶▶ Run group").click();
  settle();
  // B is in its first sleep, and the status counts it as the first of the two scenarios in g.
  EXPECT_EQ(status().text(), "Run group: g — 1/2: B");
  EXPECT_TRUE(host_.find("button", "▶▶ Run group").disabled());
  host_.find("button", "▶▶ Run group").click();
  // 3000ms leaves room for B's second and C's 5ms. C runs although B failed: a failure ends its
  // own scenario, not the batch.
  advance(3000ms);
  EXPECT_EQ(status().text(), "❌ Run group: g: 1/2 passed — failed: B");
  EXPECT_EQ(card("B").find_all(".scenario-step").size(), 3u) << "one batch";
  EXPECT_EQ(card("C").find(".scenario-badge").text(), "✅ passed");
  EXPECT_EQ(card("A").find(".scenario-badge").text(), "not run");
  EXPECT_FALSE(host_.find("button", "▶▶ Run group").disabled());
}

TEST_F(TestsPanelRuns, ResultsStayUnderTheOldNameAfterARenameAndADelete) {
  run_button("A").click();
  advance(2000ms);
  card("A").find("button", "Rename").click();
  card("A").find(".db-create-row input").input("A2");
  card("A").find(".db-create-row button", "Save").click();
  settle();
  // Lines are held under the scenario's name, so the renamed card finds none and the old entry
  // stays behind.
  EXPECT_EQ(card("A2").find(".scenario-badge").text(), "not run");
  EXPECT_TRUE(host_.find("button", "Collapse passed")) << "A's lines are still held";

  card("A2").find("button", "Rename").click();
  card("A2").find(".db-create-row input").input("A");
  card("A2").find(".db-create-row button", "Save").click();
  settle();
  EXPECT_EQ(card("A").find(".scenario-badge").text(), "✅ passed") << "the old name takes its lines back";
  card("A").find("button", "Delete").click();
  card("A").find("button", "⚠ Confirm").click();
  settle();
  EXPECT_FALSE(card("A"));
  // Deleting the scenario does not drop its lines either, so the button that needs held results
  // remains.
  EXPECT_TRUE(host_.find("button", "Collapse passed"));
}

TEST_F(TestsPanelRuns, ABackupOfARunUnderWayIsLeftToThatRun) {
  project_.write("local.settings.json", R"({"Values": {"X": "mine"}})");
  run_button("A").click();
  settle();
  // Stands in for a settings change made by the run: X goes from "mine" to "run" and a backup is
  // left on disk.
  ASSERT_TRUE(scenario::set_settings_sync(project_.path(), {{"X", "run"}}, {}).ok());
  const fs::path backup = scenario::settings_backup_path(project_.path());
  ASSERT_TRUE(fs::exists(backup));

  // A second window on the project while the run goes on.
  ui::TestHost second(host_.loop());
  // Fresh services and run state make this window unaware of the first one's run, so only what is
  // on disk can tell it to leave the backup alone. Sharing the loop keeps all windows on one
  // clock.
  second.mount(ui::component(Wrapped, WrapProps{session::LocalServices{}, session::Runs{}, project_.path().string()}));
  settle();
  EXPECT_FALSE(second.find("#settings-panel > .settings-status"));
  EXPECT_TRUE(fs::exists(backup));
  second.unmount();

  // The run ends; the change it never undid is a leftover once its
  // owner is gone.
  advance(2000ms);
  // Makes the journal entry look as if its owner had ended; without this the third window would
  // have to leave the backup as the second did.
  journal_test::orphan(project_.path(), services::change_journal::ChangeKind::ScenarioSettings);
  ui::TestHost third(host_.loop());
  third.mount(ui::component(Wrapped, WrapProps{session::LocalServices{}, session::Runs{}, project_.path().string()}));
  settle();
  EXPECT_EQ(third.find("#settings-panel > .settings-status").text(),
            "Restored 1 setting(s) left changed by an interrupted scenario run");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(test_env::read_file(project_.path() / "local.settings.json").find("\"run\""), std::string::npos);
}

// A run that changes settings gives the file back as it was, byte for byte,
// when nothing else changed it meanwhile; otherwise the values are merged
// back and the other change stays.
TEST_F(TestsPanelRuns, ARestoreGivesBackTheFileAsItWas) {
  // The four-space indent, the escaped é and the trailing zero of 1.10 would not survive parsing
  // and writing again, so equality further down needs the original bytes back.
  const std::string original =
      "{\n    \"IsEncrypted\": false,\n    \"Values\": {\n        \"X\": \"caf\\u00e9\",\n"
      "        \"Ratio\": 1.10\n    }\n}\n";
  const fs::path settings = project_.path() / "local.settings.json";
  write("s.json", "S", {scenario::SetSettings{{{"X", "run"}, {"Y", "new"}}}, scenario::Sleep{1000}});
  host_.find("button", "↻ Reload").click();
  settle();

  project_.write("local.settings.json", original);
  run_button("S").click();
  advance(1000ms);
  EXPECT_EQ(status().text(), "✅ S: 2 step(s) passed");
  EXPECT_EQ(test_env::read_file(settings), original);

  // Changed by hand while the run went on: only the run's names go back.
  run_button("S").click();
  // The settings step has run and the sleep has not ended, so the file now holds the run's values
  // and can be edited in between.
  settle();
  std::string edited = test_env::read_file(settings);
  ASSERT_NE(edited.find("\"run\""), std::string::npos);
  // Three characters are replaced, which works whether the number is now written 1.1 or 1.10, as
  // 2.5 and 2.50 are equal once parsed.
  edited.replace(edited.find("1.1"), 3, "2.5");
  project_.write("local.settings.json", edited);
  advance(1000ms);
  const Json restored = Json::parse(test_env::read_file(settings));
  // X has its old value, Y is gone because the run had added it, and Ratio keeps the hand edit.
  // The comparison is by value, since the layout may change in a merge.
  EXPECT_EQ(restored["Values"], Json::parse(R"({"X": "café", "Ratio": 2.5})"));
}

}  // namespace
}  // namespace components::tests_panel
