// The Tests view headless: folders, groups, the card actions on fixture
// projects, recording and review through the recorder, and the run context.
#include "components/tests_panel/tests_panel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "components/tests_panel/tests_panel_parts.h"
#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/text/unicode.h"
#include "platform/ui/test_host.h"
#include "services/emulator_credentials.h"
#include "tests/support/fake_command.h"
#include "tests/services/journal_test_support.h"
#include "tests/support/test_env.h"

namespace components::tests_panel {
namespace {

namespace fs = std::filesystem;
namespace scenario = services::scenario;
using services::recorder::RecorderState;

struct TestsPanelWrapProps {
  session::LocalServices local;
  session::Runs runs;
  std::string dir;
};

// Provides the contexts above the panel, so the test and the panel work on the same recorder and
// run state.
ui::Element TestsPanelWrapped(const TestsPanelWrapProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  return ui::component(TestsPanel, TestsPanelProps{p.dir});
}

// Writes a scenario file below the project's scenarios folder.
fs::path write_scenario(const fs::path& project, const std::string& relative, const std::string& name,
                        std::vector<scenario::Step> steps = {}, std::string description = "") {
  scenario::Scenario s;
  s.name = name;
  s.description = std::move(description);
  s.steps = std::move(steps);
  const fs::path path = scenario::scenarios_dir(project) / relative;
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a mount or reload can read it.
  std::ofstream(path) << scenario::write_scenario(s);
  return path;
}

class TestsPanelTest : public ::testing::Test {
 protected:
  // Scenario files have to exist before this call to be listed, and settle() then waits for that
  // first listing. A file added later shows up only after a reload.
  void mount(const fs::path& dir) {
    host_.mount(ui::component(TestsPanelWrapped, TestsPanelWrapProps{ctx_.local, ctx_.runs, dir.string()}));
    settle();
  }
  void mount() { mount(project_.path()); }
  // Repeats because the result of one pool job can start the next, as a save is followed by a new
  // listing. It gives up after 50 rounds.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  // A failed ASSERT leaves only this helper, not the test that called it. Without the check a
  // mistyped button text would be harder to trace.
  void click(std::string_view selector, std::string_view text) {
    auto node = host_.find(selector, text);
    ASSERT_TRUE(node) << selector << " " << text;
    node.click();
    settle();
  }
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }
  // The name has to match exactly, so "Order" does not find "Order (copy)". With no match the node
  // is empty and tests as false.
  ui::TestNode card(std::string_view name) {
    for (auto& c : host_.find_all(".scenario-card")) {
      if (c.find(".scenario-name").text() == name) return c;
    }
    return {};
  }
  std::string status() { return host_.find("#settings-panel > .settings-status").text(); }
  fs::path scenarios() const { return scenario::scenarios_dir(project_.path()); }

  // Members are destroyed in reverse order: the host with its mounted panel goes first, then the
  // session it uses, then the project folder.
  test_env::TempDir project_;
  session::ProjectSession ctx_;
  ui::TestHost host_;
};

TEST(TestsPanelFolders, ProjectFolderOfTheOpenedFolder) {
  // The last folder is dropped only when it is exactly logic_apps or logic-apps, with or without a
  // trailing slash. Other casing, a longer name or a path with no parent leaves the opened folder
  // as the project.
  const std::pair<const char*, const char*> cases[] = {
      {"/p/logic_apps", "/p"},      {"/p/logic-apps", "/p"},     {"/p/logic_apps/", "/p"},
      {"/p/Logic_Apps", "/p/Logic_Apps"}, {"/p/logic_apps2", "/p/logic_apps2"}, {"logic_apps", "logic_apps"},
      {"/p", "/p"},
  };
  for (const auto& [opened, project] : cases) EXPECT_EQ(project_folder(opened), fs::path(project)) << opened;
}

TEST(TestsPanelReview, ReviewNameTrimsOrFallsBack) {
  EXPECT_EQ(review_name("  Order Intake \t", "rec"), "Order Intake");
  // A no-break space counts as white space, so this name is blank and the fallback is used.
  EXPECT_EQ(review_name(" \u00a0 ", "rec"), "rec");
  // The fallback is returned as it stands; only the typed name is trimmed.
  EXPECT_EQ(review_name("", " rec "), " rec ");
}

TEST(TestsPanelReview, HintsByKind) {
  EXPECT_EQ(review_hint(scenario::CreateQueue{"q"}), "applied with one emulator restart before the run");
  EXPECT_EQ(review_hint(scenario::Sleep{2000}), "guessed from the pause while recording — consider a wait or assertion");
  EXPECT_EQ(review_hint(scenario::WaitForRun{"wf"}), "inserted after the trigger");
  // An empty hint means that the step needs no remark in the review.
  EXPECT_EQ(review_hint(scenario::WaitForMessage{"q"}), "");
}

TEST(TestsPanelRunContext, CosmosTargetOnlyFromALoopbackEntry) {
  const std::string emulator = services::emulator_credentials::current().cosmos_key;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    Pairs connections;
    CosmosTarget expected;
  };
  // With no usable entry the default endpoint and the emulator's key are expected. Endpoint and
  // key are trimmed, and an entry's own key wins over the emulator's. In the last case the blank
  // endpoint and the cloud account are passed over and port 8082 is taken; its empty key is filled
  // with the emulator's.
  const Case cases[] = {
      {{}, {"http://localhost:8081", emulator}},
      {{{" https://localhost:8081/ ", ""}}, {"https://localhost:8081/", emulator}},
      {{{"http://127.0.0.1:9999", " own "}}, {"http://127.0.0.1:9999", "own"}},
      // A cloud account never receives the emulator's key, nor a scenario's writes.
      {{{"https://shop.documents.azure.com:443/", "cloudkey"}}, {"http://localhost:8081", emulator}},
      {{{"   ", "k1"}, {"https://shop.documents.azure.com/", "k2"}, {"http://localhost:8082", ""}},
       {"http://localhost:8082", emulator}},
  };
  for (const auto& c : cases) EXPECT_EQ(cosmos_target(c.connections), c.expected);
}

struct LinesProps {
  std::vector<scenario::StepResult> lines;
  bool running = false;
};
// Renders the badge and the lines directly from given results, so outcomes can be combined freely
// without running a scenario.
ui::Element Lines(const LinesProps& p) {
  std::vector<ui::Element> rows;
  for (const auto& line : p.lines) rows.push_back(detail::step_line(line));
  return ui::div()(detail::summary_badge(p.running, p.lines), std::move(rows));
}

TEST(TestsPanelLines, StepLinesAndBadges) {
  using scenario::StepOutcome;
  // The first member is the step's zero-based index and need not be consecutive: index 3 is shown
  // as number 4, not as 2 for its place in the list.
  const std::vector<scenario::StepResult> mixed = {{0, "sleep 5ms", StepOutcome::Passed, "slept", 1234},
                                                   {3, "run_process nope", StepOutcome::Failed, "not found", 2},
                                                   {4, "sleep 1ms", StepOutcome::Skipped, "skipped", 9}};
  ui::TestHost host;
  host.mount(ui::component(Lines, LinesProps{mixed}));
  EXPECT_EQ(host.find(".scenario-badge").text(), "❌ 1 failed");
  EXPECT_TRUE(host.find(".scenario-badge").has_class("fail"));
  auto rows = host.find_all(".scenario-step");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[0].has_class("ok"));
  EXPECT_EQ(rows[0].find(".scenario-step-num").text(), "1");
  EXPECT_EQ(rows[0].find(".scenario-step-icon").text(), "✅");
  EXPECT_EQ(rows[0].find(".scenario-step-time").text(), "1234ms");
  EXPECT_TRUE(rows[1].has_class("fail"));
  EXPECT_EQ(rows[1].find(".scenario-step-num").text(), "4");
  EXPECT_EQ(rows[1].find(".scenario-step-icon").text(), "❌");
  EXPECT_EQ(rows[1].find(".scenario-step-detail").text(), "not found");
  EXPECT_TRUE(rows[2].has_class("skipped"));
  EXPECT_EQ(rows[2].find(".scenario-step-icon").text(), "⊘");
  EXPECT_FALSE(rows[2].find(".scenario-step-time")) << "no time on a skipped line";
  host.unmount();

  // The badge says passed only when every line passed. One passed and one skipped line therefore
  // give the failed form, with a count of 0 because only failures are counted. A run under way
  // outranks the lines it already has.
  const std::pair<LinesProps, std::string> badges[] = {
      {{{{0, "a", StepOutcome::Passed, "", 1}, {1, "b", StepOutcome::Passed, "", 1}}}, "✅ passed"},
      {{{}}, "not run"},
      {{{{0, "a", StepOutcome::Passed, "", 1}, {1, "b", StepOutcome::Skipped, "", 0}}}, "❌ 0 failed"},
      {{{{0, "a", StepOutcome::Passed, "", 1}}, true}, "running…"},
  };
  for (const auto& [props, text] : badges) {
    // Each case gets its own host on the first host's loop, which outlives that host's unmount.
    ui::TestHost h(host.loop());
    h.mount(ui::component(Lines, props));
    EXPECT_EQ(h.find(".scenario-badge").text(), text);
  }
}

TEST_F(TestsPanelTest, GroupsInDiscoverOrderWithTheUnlabelledFirst) {
  // The files are written in a different order from the one expected below, so creation order
  // cannot make the test pass.
  write_scenario(project_.path(), "a/b/deep.json", "Deep");
  write_scenario(project_.path(), "a/beta.json", "beta");
  write_scenario(project_.path(), "a/alpha.json", "Alpha");
  write_scenario(project_.path(), "B/upper.json", "Upper");
  write_scenario(project_.path(), "top.json", "Top", {scenario::Sleep{5}, scenario::Sleep{6}}, "At the top");
  mount();
  // Capital B comes before small a, so letter case counts in the order of the folders. Top has no
  // folder and gets no header, and the nested folder is a group of its own.
  EXPECT_EQ(texts(".scenario-group-name"), (std::vector<std::string>{"📁 B", "📁 a", "📁 a / b"}));
  EXPECT_EQ(texts(".scenario-name"), (std::vector<std::string>{"Top", "Upper", "Alpha", "beta", "Deep"}));
  // Group a counts only its own two files; the one in a / b belongs to the nested group.
  EXPECT_EQ(texts(".scenario-group-header .scenario-count"),
            (std::vector<std::string>{"1 scenario(s)", "2 scenario(s)", "1 scenario(s)"}));
  EXPECT_EQ(card("Top").find(".scenario-count").text(), "2 step(s)");
  EXPECT_EQ(card("Top").find(".scenario-desc").text(), "At the top");
  EXPECT_EQ(card("Top").find(".scenario-badge").text(), "not run");
  EXPECT_EQ(host_.find(".db-section-title-row .scenario-count").text(), scenarios().string());
  EXPECT_FALSE(host_.find(".empty-state"));
  EXPECT_FALSE(host_.find("button", "▶▶ Run all").disabled());
  EXPECT_EQ(host_.find("button", "▶▶ Run group").attr("title"), "Run every scenario in 'B', in order");

  // A folded group keeps its header and count; "Expand all" leaves it folded.
  auto toggle = host_.find_all(".scenario-group-toggle")[1];
  // Index 1 is group a, after B, as the list of group names above shows.
  EXPECT_EQ(toggle.attr("title"), "Collapse");
  toggle.click();
  // Only Alpha and beta go. Deep stays although its folder lies inside a, because each group folds
  // for itself.
  EXPECT_EQ(texts(".scenario-name"), (std::vector<std::string>{"Top", "Upper", "Deep"}));
  EXPECT_EQ(host_.find_all(".scenario-group-toggle")[1].attr("title"), "Expand");
  EXPECT_EQ(host_.find_all(".scenario-group-chevron")[1].text(), "▸");
  EXPECT_EQ(host_.find_all(".scenario-group-header .scenario-count")[1].text(), "2 scenario(s)");
  card("Top").find(".scenario-toggle").click();
  EXPECT_TRUE(card("Top").has_class("collapsed"));
  EXPECT_FALSE(card("Top").find(".scenario-desc"));
  // One card is folded and one group is folded at this point; the button opens the card alone and
  // then disappears, as no card is left to expand.
  click("button", "Expand all");
  EXPECT_FALSE(card("Top").has_class("collapsed"));
  EXPECT_EQ(texts(".scenario-name").size(), 3u) << "groups stay folded";
  EXPECT_FALSE(host_.find("button", "Expand all"));
}

TEST_F(TestsPanelTest, OpenedLogicAppsFolderListsItsParentsScenarios) {
  write_scenario(project_.path(), "one.json", "One");
  // The scenario is stored beside logic_apps, not in it, so it is found only if the panel goes up
  // to the parent folder.
  fs::create_directories(project_.path() / "logic_apps");
  mount(project_.path() / "logic_apps");
  EXPECT_EQ(texts(".scenario-name"), std::vector<std::string>{"One"});
}

TEST_F(TestsPanelTest, DifferentlyCasedFolderIsItsOwnProjectAndShowsTheEmptyState) {
  // This scenario belongs to the parent. It must not be listed, since the differently cased folder
  // counts as a project of its own.
  write_scenario(project_.path(), "one.json", "One");
  const fs::path opened = project_.path() / "Logic_Apps";
  fs::create_directories(opened);
  mount(opened);
  EXPECT_TRUE(host_.find_all(".scenario-card").empty());
  const std::string folder = scenario::scenarios_dir(opened).string();
  EXPECT_EQ(host_.find(".empty-state").text(), "No scenarios yet. Use “● Create scenario” to record one, or write " +
                                                   folder + "/<name>.json by hand.");
  EXPECT_EQ(host_.find(".empty-state code").text(), folder + "/<name>.json");
  EXPECT_EQ(host_.find(".db-section-title-row .scenario-count").text(), folder);
  EXPECT_TRUE(host_.find("button", "▶▶ Run all").disabled());
  // No run has left results, so there is nothing this button could collapse.
  EXPECT_FALSE(host_.find("button", "Collapse passed"));
}

TEST_F(TestsPanelTest, BrokenFileIsALoadErrorAndStaysUnchanged) {
  write_scenario(project_.path(), "good.json", "Good");
  // The text is valid JSON, but its sleep step lacks the duration, so the file fails as a scenario
  // and not as a document.
  const std::string broken = "{\n  \"name\": \"Broken\",\n  \"steps\": [\n    {\"action\": \"sleep\"}\n  ]\n}\n";
  const fs::path bad = scenarios() / "broken.json";
  std::ofstream(bad) << broken;
  mount();
  EXPECT_EQ(texts(".scenario-name"), std::vector<std::string>{"Good"});
  auto errors = host_.find_all(".db-section > .settings-status.error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].text().starts_with(bad.string() + ": ")) << errors[0].text();
  // The message has to carry a line and a column after the path, so that someone editing by hand
  // can find the spot.
  EXPECT_NE(errors[0].text().find(" at line "), std::string::npos) << errors[0].text();
  EXPECT_NE(errors[0].text().find(" column "), std::string::npos) << errors[0].text();
  // Loading only reads: a file that cannot be understood is left byte for byte to its author.
  EXPECT_EQ(test_env::read_file(bad), broken);

  // Reload picks up a file added outside and replaces the error lines.
  fs::remove(bad);
  write_scenario(project_.path(), "added.json", "Added");
  click("button", "↻ Reload");
  // The good scenario is still there and the new one sorts before it; the removed file's error
  // line has gone with the reload.
  EXPECT_EQ(texts(".scenario-name"), (std::vector<std::string>{"Added", "Good"}));
  EXPECT_TRUE(host_.find_all(".db-section > .settings-status.error").empty());
}

TEST_F(TestsPanelTest, RenameKeepsTheFileWhenTheSlugStays) {
  const fs::path order = write_scenario(project_.path(), "order.json", "Order");
  mount();
  card("Order").find("button", "Rename").click();
  auto field = card("Order").find(".db-create-row input");
  EXPECT_EQ(field.value(), "Order");
  // A name of spaces alone counts as blank and turns Save off.
  field.input("   ");
  EXPECT_TRUE(card("Order").find(".db-create-row button", "Save").disabled());
  field.input("  ORDER ");
  card("Order").find(".db-create-row button", "Save").click();
  settle();
  // "  ORDER " is trimmed, and its file name comes out as order.json again, so the scenario keeps
  // its file and only the name inside changes.
  EXPECT_EQ(status(), "Renamed to " + order.string());
  EXPECT_TRUE(host_.find("#settings-panel > .settings-status").has_class("ok"));
  EXPECT_EQ(texts(".scenario-name"), std::vector<std::string>{"ORDER"});
  EXPECT_FALSE(host_.find(".scenario-card .db-create-row"));
  EXPECT_TRUE(fs::exists(order));
}

TEST_F(TestsPanelTest, DuplicateGoesToTheTopFolderUnderAFreeName) {
  write_scenario(project_.path(), "billing/order.json", "Order", {scenario::Sleep{1}});
  mount();
  card("Order").find("button", "Duplicate").click();
  settle();
  // The copy lands in the top folder although its source is in billing, and its file name is made
  // from the new name "Order (copy)".
  EXPECT_EQ(status(), "Duplicated to " + (scenarios() / "order-copy.json").string());
  // This duplicates the original again, not the copy, because card() compares whole names. The
  // copy's file name is now taken, so a number is added to it.
  card("Order").find("button", "Duplicate").click();
  settle();
  EXPECT_EQ(status(), "Duplicated to " + (scenarios() / "order-copy-2.json").string());
  // Both copies are called the same, as only the file name has to be unique. They come first
  // because they belong to no group.
  EXPECT_EQ(texts(".scenario-name"), (std::vector<std::string>{"Order (copy)", "Order (copy)", "Order"}));
  auto copy = scenario::load(scenarios() / "order-copy.json");
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(copy->steps.size(), 1u);
}

// The file as the user left it in the editor after the card was listed: a
// second step, a description and a member of their own, in a layout and
// number spelling of their own.
const std::string kEditedOnDisk = R"({
    "name": "Order",
    "description": "edited",
    "x-note": "mine",
    "x-ratio": 1.10,
    "vars": {},
    "steps": [
        {"action": "sleep", "ms": 1},
        {"action": "sleep", "ms": 2}
    ]
}
)";

// kEditedOnDisk with only the name's bytes changed.
std::string edited_named(const std::string& name) {
  // The new name goes in through a JSON dump, so quotes inside it are escaped. The old text has to
  // occur in the constant, or replace would throw.
  std::string text = kEditedOnDisk;
  const std::string old = R"("name": "Order")";
  text.replace(text.find(old), old.size(), R"("name": )" + Json(name).dump());
  return text;
}

TEST_F(TestsPanelTest, RenameCarriesWhatTheFileHoldsNow) {
  struct Case {
    std::string new_name;
    std::string file;  // where the renamed scenario ends up
  };
  // The first name leads to a new file and the second, once trimmed, to the same one. The third
  // has quotes and a non-ASCII letter, which stay in the name but are left out of the file name.
  const Case cases[] = {{"Invoice", "invoice.json"}, {" ORDER ", "order.json"}, {"Bestellung \"Ä\"", "bestellung.json"}};
  for (const Case& k : cases) {
    // Each case works in its own project and host, so no file or form from the case before can
    // affect it.
    test_env::TempDir project;
    ui::TestHost host(host_.loop());
    const fs::path order = write_scenario(project.path(), "order.json", "Order", {scenario::Sleep{1}});
    host.mount(ui::component(TestsPanelWrapped, TestsPanelWrapProps{ctx_.local, ctx_.runs, project.path().string()}));
    host.wait_blocking();
    // Written after the panel listed the one-step version, so the card's data is out of date. A
    // rename that saved from the card would lose the second step and the extra members.
    std::ofstream(order, std::ios::trunc) << kEditedOnDisk;
    host.find(".scenario-card button", "Rename").click();
    host.find(".db-create-row input").input(k.new_name);
    host.find(".db-create-row button", "Save").click();
    // Several rounds, because the rename is followed by a new listing and each may need the pool.
    for (int i = 0; i < 5; ++i) host.wait_blocking();
    const fs::path renamed = scenario::scenarios_dir(project.path()) / k.file;
    EXPECT_EQ(host.find("#settings-panel > .settings-status").text(), "Renamed to " + renamed.string()) << k.new_name;
    // The bytes are compared, so spacing, the unknown members and the spelling 1.10 must all
    // survive; the name alone may differ.
    EXPECT_EQ(test_env::read_file(renamed), edited_named(std::string(text::trim_white_space(k.new_name))))
        << k.new_name;
    // The old file has to be gone after a move, but must still be there when the new name leads to
    // the same path.
    EXPECT_EQ(fs::exists(order), renamed == order) << k.new_name;
    EXPECT_EQ(host.find(".scenario-card .scenario-count").text(), "2 step(s)") << k.new_name;
  }
}

TEST_F(TestsPanelTest, RenameOfAFileThatNoLongerLoadsChangesNothing) {
  const fs::path order = write_scenario(project_.path(), "order.json", "Order", {scenario::Sleep{1}});
  mount();
  const std::string broken = R"({"name": "Order", "steps": [)";
  // The card was listed from the good file, so the rename can still be started although the file
  // behind it is now cut short.
  std::ofstream(order, std::ios::trunc) << broken;
  // Invoice would move the file and ORDER would rewrite it in place; both have to refuse before
  // touching anything.
  for (const char* new_name : {"Invoice", "ORDER"}) {
    card("Order").find("button", "Rename").click();
    card("Order").find(".db-create-row input").input(new_name);
    card("Order").find(".db-create-row button", "Save").click();
    settle();
    EXPECT_TRUE(status().starts_with("Rename failed: " + order.string() + " no longer loads: ")) << status();
    EXPECT_TRUE(host_.find("#settings-panel > .settings-status").has_class("error"));
    EXPECT_EQ(test_env::read_file(order), broken) << new_name;
    EXPECT_FALSE(fs::exists(scenarios() / "invoice.json"));
    // The reload lists the broken file as a load error; the card is gone.
    ASSERT_FALSE(card("Order")) << new_name;
    // Restores a loadable file and reloads so that the next round has a card to click, then breaks
    // the file again behind the panel's back.
    write_scenario(project_.path(), "order.json", "Order", {scenario::Sleep{1}});
    click("button", "↻ Reload");
    std::ofstream(order, std::ios::trunc) << broken;
  }
}

TEST_F(TestsPanelTest, DuplicateCopiesTheFileAsItIsNow) {
  const fs::path order = write_scenario(project_.path(), "order.json", "Order", {scenario::Sleep{1}});
  mount();
  // The file changes after the listing, so the copy shows whether it was made from the disk or
  // from the card.
  std::ofstream(order, std::ios::trunc) << kEditedOnDisk;
  card("Order").find("button", "Duplicate").click();
  settle();
  const fs::path copy = scenarios() / "order-copy.json";
  EXPECT_EQ(status(), "Duplicated to " + copy.string());
  EXPECT_EQ(test_env::read_file(copy), edited_named("Order (copy)"));
  // Only the copy gets the new name; the source keeps its bytes.
  EXPECT_EQ(test_env::read_file(order), kEditedOnDisk);

  const std::string broken = "{";
  // Broken only now, after the first copy's reload, so the card is still there to be clicked.
  std::ofstream(order, std::ios::trunc) << broken;
  card("Order").find("button", "Duplicate").click();
  settle();
  EXPECT_TRUE(status().starts_with("Duplicate failed: " + order.string() + " no longer loads: ")) << status();
  // The free name that a second copy would have taken stays unused: the source is checked before a
  // file is made.
  EXPECT_FALSE(fs::exists(scenarios() / "order-copy-2.json"));
}

TEST_F(TestsPanelTest, DeleteTakesASecondClick) {
  const fs::path a = write_scenario(project_.path(), "a.json", "A");
  write_scenario(project_.path(), "b.json", "B");
  mount();
  card("A").find("button", "Delete").click();
  EXPECT_TRUE(card("A").find("button", "⚠ Confirm"));
  // The confirmation moves with the next row's Delete.
  card("B").find("button", "Delete").click();
  // At most one row waits for confirmation, so a forgotten first click on A cannot turn a later
  // click there into a deletion.
  EXPECT_FALSE(card("A").find("button", "⚠ Confirm"));
  EXPECT_TRUE(card("A").find("button", "Delete"));
  // ✕ withdraws the confirmation and brings back the plain Delete button without removing
  // anything.
  card("B").find("button", "✕").click();
  EXPECT_TRUE(card("B").find("button", "Delete"));

  // Both clicks are needed again, since the earlier confirmation on A was lost to B.
  card("A").find("button", "Delete").click();
  card("A").find("button", "⚠ Confirm").click();
  settle();
  EXPECT_EQ(status(), "Deleted " + a.string());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(texts(".scenario-name"), std::vector<std::string>{"B"});
}

TEST_F(TestsPanelTest, EditOpensTheScenarioFileInTheEditor) {
  peers::FakeCommands fakes;
  // A scripted `code` command that exits with 0 takes the editor's place, so the test needs no
  // editor installed.
  fakes.add("code", R"([{"exit": 0}])");
  const fs::path file = write_scenario(project_.path(), "billing/order.json", "Order");
  mount();
  card("Order").find("button", "Edit").click();
  settle();
  // The command is started outside the virtual clock, so its call is awaited in real time before
  // its arguments are read.
  ASSERT_TRUE(fakes.wait_for_calls("code", 1, test_env::kPatience));
  EXPECT_EQ(fakes.calls("code")[0].argv, std::vector<std::string>{file.string()});
}

TEST_F(TestsPanelTest, CreateFormStartsARecordingUnderTheTrimmedName) {
  mount();
  click("button", "● Create scenario");
  auto field = host_.find(".db-create-row input");
  ASSERT_TRUE(field);
  field.input("   ");
  // A blank name is held back twice: the button is off, and Enter, which does not go through the
  // button, does nothing either.
  EXPECT_TRUE(host_.find("button", "● Start recording").disabled());
  field.keydown("Enter");
  EXPECT_FALSE(ctx_.runs.recorder.peek().recording) << "a blank name does nothing";
  field.input("draft");
  click("button", "Cancel");
  EXPECT_FALSE(host_.find(".db-create-row"));
  click("button", "● Create scenario");
  EXPECT_EQ(host_.find(".db-create-row input").value(), "") << "opening the form clears the text";
  host_.find(".db-create-row input").input("  Order Intake  ");
  // Keys other than Enter must not start the recording, as the field sees every key typed into it.
  host_.find(".db-create-row input").keydown("a");
  EXPECT_FALSE(ctx_.runs.recorder.peek().recording);
  host_.find(".db-create-row input").keydown("Enter");
  EXPECT_TRUE(ctx_.runs.recorder.peek().recording);
  EXPECT_EQ(ctx_.runs.recorder.peek().name, "Order Intake");
  // The recorder notes the project it was started for along with the trimmed name, so both are
  // checked.
  EXPECT_EQ(ctx_.runs.recorder.peek().project_dir, project_.path().string());
  // While recording, the controls that would start a second recording or run scenarios are taken
  // away; Reload stays, as it only lists files.
  EXPECT_FALSE(host_.find("button", "● Create scenario"));
  EXPECT_FALSE(host_.find("button", "▶▶ Run all"));
  EXPECT_TRUE(host_.find("button", "↻ Reload"));

  EXPECT_EQ(host_.find(".db-section-title").text(), "● Recording “Order Intake”");
  EXPECT_EQ(host_.find(".empty-state", "Nothing captured").text(),
            "Nothing captured yet. Actions are recorded when they succeed — read-only things like listing blobs or "
            "peeking a queue are deliberately ignored.");
  // The steps go straight into the shared recorder state, as an action elsewhere in the program
  // would record them; the panel has only to render the change.
  services::recorder::record(ctx_.runs.recorder, scenario::CreateQueue{"orders"});
  host_.settle();
  services::recorder::record(ctx_.runs.recorder, scenario::SendMessage{"orders", "{}"});
  host_.settle();
  EXPECT_EQ(host_.find_all(".scenario-steps .scenario-step").size(), 2u);
  EXPECT_EQ(host_.find(".db-section-title-row .scenario-count").text(), "2 step(s)");
  EXPECT_FALSE(host_.find(".empty-state", "Nothing captured"));

  // The toolbar's stop: the review shows the trimmed name.
  ctx_.runs.recorder.update([](RecorderState& r) { r.recording = false; });
  host_.settle();
  EXPECT_EQ(host_.find(".db-section-title", "Review captured steps").text(), "Review captured steps");
  EXPECT_EQ(host_.find(".db-create-row input").value(), "Order Intake");
  EXPECT_FALSE(host_.find("button", "● Create scenario"));
}

TEST_F(TestsPanelTest, StoppingARecordingThatCapturedNothingIsIdleAgain) {
  mount();
  click("button", "● Create scenario");
  host_.find(".db-create-row input").input("empty");
  click("button", "● Start recording");
  EXPECT_TRUE(host_.find(".db-section-title", "● Recording"));
  // Stopping is no more than clearing this flag. The panel decides what to show from the flag and
  // the steps: with steps left it offers a review, with none it returns to the list.
  ctx_.runs.recorder.update([](RecorderState& r) { r.recording = false; });
  host_.settle();
  EXPECT_FALSE(host_.find(".db-section-title", "Review captured steps"));
  EXPECT_FALSE(host_.find(".db-section-title", "● Recording"));
  EXPECT_TRUE(host_.find("button", "● Create scenario"));
  EXPECT_TRUE(host_.find("button", "▶▶ Run all"));
}

// Starts each test from a stopped recording that still holds steps, which is the state the panel
// shows as a review.
class ReviewTest : public TestsPanelTest {
 protected:
  void review(std::vector<scenario::Step> steps, std::string name = "rec") {
    ctx_.runs.recorder.update([&](RecorderState& r) {
      // start() comes first, as it sets the recorder up for a recording in progress; the steps and
      // the cleared flag then turn that into a finished one.
      r.start(name, project_.path().string());
      r.steps = std::move(steps);
      r.recording = false;
    });
    mount();
  }
  std::vector<ui::TestNode> rows() { return host_.find_all(".scenario-review-row"); }
  ui::TestNode row_button(size_t i, std::string_view text) { return rows()[i].find("button", text); }
  std::vector<std::string> labels() { return texts(".scenario-review-row .scenario-step-label"); }
};

TEST_F(ReviewTest, MovesRemovalsAndTheirBounds) {
  review({scenario::CreateQueue{"q1"}, scenario::Sleep{2000}, scenario::DrainQueue{"q1"}});
  ASSERT_EQ(rows().size(), 3u);
  // The starting order is create, sleep, drain; the expectations below are written as permutations
  // of it.
  const auto first = labels();
  EXPECT_TRUE(row_button(0, "▲").disabled());
  EXPECT_FALSE(row_button(0, "▼").disabled());
  EXPECT_TRUE(row_button(2, "▼").disabled());
  EXPECT_EQ(rows()[0].find(".scenario-step-detail").text(), "applied with one emulator restart before the run");
  EXPECT_EQ(rows()[1].find(".scenario-step-detail").text(),
            "guessed from the pause while recording — consider a wait or assertion");

  // ▲ on the last row moves it up and closes an open editor unapplied.
  row_button(0, "✎").click();
  // The editor is open on the first row while the last one is moved, so the check covers an edit
  // in a row that the move itself does not touch.
  host_.find(".scenario-step-json").input("{\"action\": \"sleep\", \"ms\": 1}");
  row_button(2, "▲").click();
  // The last row went up by one: create, drain, sleep.
  EXPECT_EQ(labels(), (std::vector<std::string>{first[0], first[2], first[1]}));
  EXPECT_FALSE(host_.find(".scenario-step-editor"));
  // The text typed into the closed editor was dropped, so the recorded step is still the original.
  EXPECT_EQ(ctx_.runs.recorder.peek().steps[0], scenario::Step(scenario::CreateQueue{"q1"}));
  row_button(0, "▼").click();
  // Moving the first row down swaps it with drain: drain, create, sleep.
  EXPECT_EQ(labels(), (std::vector<std::string>{first[2], first[0], first[1]}));

  // The same index is removed twice: create goes first, sleep moves up into its place and goes
  // next, leaving drain alone.
  row_button(1, "✕").click();
  row_button(1, "✕").click();
  ASSERT_EQ(rows().size(), 1u);
  // A single row is first and last at once, so both moves are off.
  EXPECT_TRUE(row_button(0, "▲").disabled());
  EXPECT_TRUE(row_button(0, "▼").disabled());
  row_button(0, "✕").click();
  EXPECT_TRUE(ctx_.runs.recorder.peek().steps.empty());
  EXPECT_FALSE(host_.find(".scenario-review-row"));
  EXPECT_TRUE(host_.find("button", "● Create scenario")) << "no step left: idle again";
}

TEST_F(ReviewTest, EditorTogglesMovesAndAppliesThroughTheReader) {
  review({scenario::Sleep{2000}, scenario::CreateQueue{"q1"}});
  row_button(0, "✎").click();
  EXPECT_EQ(host_.find(".scenario-step-json").value(), scenario::step_to_json(scenario::Sleep{2000}));
  EXPECT_EQ(host_.find(".scenario-step-json").attr("rows"), "8");
  row_button(0, "✎").click();
  EXPECT_FALSE(host_.find(".scenario-step-editor")) << "✎ again closes it";
  row_button(0, "✎").click();
  row_button(1, "✎").click();
  // Opening the editor on another row closes the first one, so there is never doubt about which
  // step Apply would change.
  ASSERT_EQ(host_.find_all(".scenario-step-editor").size(), 1u);
  EXPECT_TRUE(rows()[1].find(".scenario-step-editor"));
  EXPECT_EQ(host_.find(".scenario-step-json").value(), scenario::step_to_json(scenario::CreateQueue{"q1"}));

  row_button(0, "✎").click();
  // The duration is missing, so the reader turns the text down. The editor, the typed text and the
  // recorded step must then all stay as they are, to let the user correct the mistake.
  host_.find(".scenario-step-json").input("{\"action\": \"sleep\"}");
  click(".scenario-step-editor button", "Apply");
  auto error = host_.find(".db-section > .settings-status.error");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.text().starts_with("Not a valid step: missing field `ms` at line ")) << error.text();
  EXPECT_TRUE(host_.find(".scenario-step-editor")) << "the editor stays";
  EXPECT_EQ(host_.find(".scenario-step-json").value(), "{\"action\": \"sleep\"}");
  EXPECT_EQ(ctx_.runs.recorder.peek().steps[0], scenario::Step(scenario::Sleep{2000}));
  // A move closes the editor and keeps the error line.
  row_button(1, "▲").click();
  EXPECT_FALSE(host_.find(".scenario-step-editor"));
  EXPECT_TRUE(host_.find(".db-section > .settings-status.error"));
  // After the move the order is create, sleep, so index 1 is now the sleep step; the edit below
  // has to reach it there and not at its old place.
  row_button(1, "✎").click();
  EXPECT_FALSE(host_.find(".db-section > .settings-status.error")) << "opening an editor clears it";

  const std::string old_label = labels()[1];
  host_.find(".scenario-step-json").input("{\"action\": \"wait_for_run\", \"workflow\": \"orders\"}");
  click(".scenario-step-editor button", "Apply");
  EXPECT_FALSE(host_.find(".scenario-step-editor"));
  EXPECT_FALSE(host_.find(".db-section > .settings-status.error"));
  EXPECT_NE(labels()[1], old_label);
  // The label and the hint are derived from the step itself, so both change when a step becomes
  // one of another kind.
  EXPECT_EQ(labels()[1], scenario::label_of(scenario::WaitForRun{"orders"}));
  EXPECT_EQ(rows()[1].find(".scenario-step-detail").text(), "inserted after the trigger");
  EXPECT_TRUE(std::holds_alternative<scenario::WaitForRun>(ctx_.runs.recorder.peek().steps[1]));

  row_button(0, "✎").click();
  host_.find(".scenario-step-json").input("nope");
  click(".scenario-step-editor button", "Apply");
  EXPECT_TRUE(host_.find(".db-section > .settings-status.error"));
  // Cancel takes the error with it, as the text it complained about is gone.
  click(".scenario-step-editor button", "Cancel");
  EXPECT_FALSE(host_.find(".scenario-step-editor"));
  EXPECT_FALSE(host_.find(".db-section > .settings-status.error"));
}

TEST_F(ReviewTest, EditorRefusesARequestBodyThatWouldNotBeSent) {
  const scenario::RunWorkflow recorded{"orders", "manual", R"({"orderId": "REC-1"})"};
  review({recorded});
  struct Case {
    std::string body;  // as a JSON string member
    bool kept;
  };
  // The refused body comes first, while the recorded step is still the original and can be
  // compared with it. The placeholder would not parse as JSON either, yet it is kept, and an empty
  // body means that there is nothing to check.
  const Case cases[] = {
      {R"({\"orderId\": \"REC-1\",})", false},
      {R"({\"orderId\": {{ID}}})", true},  // checked once expanded, when it runs
      {"", true},
  };
  for (const auto& c : cases) {
    // C.body is placed inside a JSON string, which is why its quotes are already escaped in the
    // cases above.
    row_button(0, "✎").click();
    host_.find(".scenario-step-json").input(R"({"action": "run_workflow", "workflow": "orders", "body": ")" + c.body +
                                            R"("})");
    click(".scenario-step-editor button", "Apply");
    auto error = host_.find(".db-section > .settings-status.error");
    EXPECT_EQ(!error, c.kept) << c.body;
    if (c.kept) continue;
    EXPECT_TRUE(error.text().starts_with("The step's body would not be sent: the body is not valid JSON (line 1, "
                                         "column "))
        << error.text();
    EXPECT_EQ(ctx_.runs.recorder.peek().steps[0], scenario::Step(recorded));
    // A refused edit leaves the editor open, and ✎ on an open editor closes it. Without this
    // Cancel the next round would find no text field.
    click(".scenario-step-editor button", "Cancel");
  }
}

TEST_F(ReviewTest, NameFieldKeepsWhatIsTypedAndFallsBackWhenBlank) {
  review({scenario::Sleep{2000}}, "Recorded");
  auto field = host_.find(".db-create-row input");
  EXPECT_EQ(field.value(), "Recorded");
  // The field must not trim while someone types: dropping this space would turn the two words into
  // "OrderIntake".
  field.input("Order ");
  EXPECT_EQ(host_.find(".db-create-row input").value(), "Order ") << "a typed space stays";
  host_.find(".db-create-row input").type("Intake");
  EXPECT_EQ(host_.find(".db-create-row input").value(), "Order Intake");
  host_.find(".db-create-row input").input("  ");
  // Once the field holds only spaces it shows the recorded name again, and that name is then used
  // for the save.
  EXPECT_EQ(host_.find(".db-create-row input").value(), "Recorded");
  click("button", "💾 Save scenario");
  EXPECT_EQ(status(), "💾 Saved " + (scenarios() / "recorded.json").string());
  EXPECT_EQ(texts(".scenario-name"), std::vector<std::string>{"Recorded"});
}

// The first save into a project makes the program's folder there: private,
// whatever the umask lets other users read.
TEST_F(ReviewTest, TheFirstSaveMakesTheProgramFolderPrivate) {
  review({scenario::Sleep{2000}}, "Order");
  click("button", "💾 Save scenario");
  ASSERT_EQ(status(), "💾 Saved " + (scenarios() / "order.json").string());
  // Masked to the permission bits, the mode has to be 0700: read, write and enter for the owner,
  // nothing for group and others.
  EXPECT_EQ(fs::status(project_.path() / ".vek-runner").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ReviewTest, TwoSavesOfOneNameAndAFailedSave) {
  review({scenario::Sleep{2000}, scenario::CreateQueue{"q"}});
  host_.find(".db-create-row input").input(" Order Intake ");
  click("button", "💾 Save scenario");
  const fs::path first = scenarios() / "order-intake.json";
  EXPECT_EQ(status(), "💾 Saved " + first.string());
  // A successful save puts the recorder back to its initial state, which is what ends the review.
  EXPECT_TRUE(ctx_.runs.recorder.peek() == RecorderState{});
  EXPECT_FALSE(host_.find(".scenario-review-row"));
  auto saved = scenario::load(first);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved->name, "Order Intake");
  EXPECT_EQ(saved->steps.size(), 2u);

  // A second recording under the same name, set up without mounting again, has to find the panel
  // ready for another review.
  ctx_.runs.recorder.update([&](RecorderState& r) {
    r.start("Order Intake", project_.path().string());
    r.steps = {scenario::Sleep{1}};
    r.recording = false;
  });
  host_.settle();
  click("button", "💾 Save scenario");
  // The earlier file is not overwritten: the second one gets -2 added to its file name, while both
  // keep the same scenario name.
  EXPECT_EQ(status(), "💾 Saved " + (scenarios() / "order-intake-2.json").string());
  EXPECT_EQ(texts(".scenario-name"), (std::vector<std::string>{"Order Intake", "Order Intake"}));
}

TEST_F(ReviewTest, ASecondClickWhileTheSaveRunsWritesNothingMore) {
  review({scenario::Sleep{2000}}, "Order");
  // Every pool thread waits, so the save stays in flight between the clicks.
  std::promise<void> release;
  // A shared future can be copied, so every blocked job waits on its own copy for the one release.
  std::shared_future<void> released = release.get_future().share();
  rt::Scope hold;
  // One job for each thread of the pool; with a thread left over the save could finish before the
  // second click and the test would prove nothing.
  for (std::size_t i = 0; i < rt::blocking_pool_size(); ++i) {
    // The future is passed as a parameter and not captured: parameters are kept in the coroutine's
    // frame, whereas captures live in the lambda object, which is gone once this statement ends.
    hold.spawn([](std::shared_future<void> f) -> rt::Task<void> {
      auto job = rt::blocking([f] { f.wait(); });
      co_await std::move(job);
    }(released));
  }
  // The node is kept for both clicks, so the second goes to the very button that started the save.
  auto save = host_.find("button", "💾 Save scenario");
  save.click();
  EXPECT_TRUE(save.disabled());
  save.click();
  // The release has to come before settle(), which waits for pool work that could otherwise never
  // end.
  release.set_value();
  settle();
  EXPECT_EQ(status(), "💾 Saved " + (scenarios() / "order.json").string());
  // A second save would have found order.json taken and written this file instead.
  EXPECT_FALSE(fs::exists(scenarios() / "order-2.json"));
  EXPECT_EQ(texts(".scenario-name"), std::vector<std::string>{"Order"});
}

TEST_F(ReviewTest, FailedSaveKeepsTheReview) {
  fs::create_directories(project_.path() / ".vek-runner");
  // A plain file stands where the scenarios folder belongs, so creating the folder fails without
  // relying on permissions, which would not stop a root user.
  std::ofstream(project_.path() / ".vek-runner" / "scenarios") << "not a folder";
  review({scenario::Sleep{2000}, scenario::CreateQueue{"q"}});
  row_button(1, "✎").click();
  host_.find(".db-create-row input").input("Keep");
  click("button", "💾 Save scenario");
  EXPECT_TRUE(status().starts_with("Save failed: ")) << status();
  EXPECT_TRUE(host_.find("#settings-panel > .settings-status").has_class("error"));
  // Nothing of the user's work may be lost: the steps, the open editor and the typed name are all
  // still there for another try.
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_TRUE(host_.find(".scenario-step-editor"));
  EXPECT_EQ(host_.find(".db-create-row input").value(), "Keep");
  EXPECT_EQ(ctx_.runs.recorder.peek().steps.size(), 2u);
}

TEST_F(ReviewTest, DiscardTakesTwoClicks) {
  review({scenario::Sleep{2000}});
  click("button", "Discard");
  EXPECT_EQ(rows().size(), 1u);
  // ✕ takes back the first click, so discarding needs both clicks again.
  click(".db-create-row button", "✕");
  EXPECT_TRUE(host_.find("button", "Discard"));
  click("button", "Discard");
  click("button", "⚠ Confirm");
  // Discarding and saving end alike, with the recorder back in its initial state, but here no file
  // is written.
  EXPECT_TRUE(ctx_.runs.recorder.peek() == RecorderState{});
  EXPECT_FALSE(host_.find(".scenario-review-row"));
  EXPECT_TRUE(host_.find("button", "● Create scenario"));
  // A new recording starts from an empty list and asks for Discard's first click again.
  ctx_.runs.recorder.update([&](RecorderState& r) {
    r.start("again", project_.path().string());
    r.steps = {scenario::Sleep{5}};
    r.recording = false;
  });
  host_.settle();
  // The confirmation given for the discarded recording must not carry over, or one click would
  // throw away the new one.
  EXPECT_TRUE(host_.find("button", "Discard"));
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(TestsPanelTest, LeftoverBackupIsRestoredWhereValuesStillHoldTheRunsText) {
  project_.write("local.settings.json",
                 R"({"IsEncrypted": false, "Values": {"A": "one", "B": 2, "Keep": "k"}})");
  // Leaves the file as an interrupted run would: A and B overwritten, New added, and a backup that
  // knows A was "one", B was 2 and New was absent.
  auto backup = scenario::set_settings_sync(project_.path(), {{"A", "run-a"}, {"B", "run-b"}, {"New", "n"}}, {});
  ASSERT_TRUE(backup.ok()) << backup.error();
  // The developer changed B since; it stays as they left it.
  auto doc = scenario::read_settings_json(project_.path());
  ASSERT_TRUE(doc.ok());
  (*doc)["Values"]["B"] = "mine";
  ASSERT_TRUE(scenario::write_settings_json(project_.path(), *doc).ok());
  ASSERT_TRUE(fs::exists(scenario::settings_backup_path(project_.path())));
  // The leftover is taken up only when its owner is gone, so the journal entry is orphaned before
  // the panel mounts and looks for it.
  journal_test::orphan(project_.path(), services::change_journal::ChangeKind::ScenarioSettings);

  mount();
  // Two of the three names are counted: A goes back to "one" and New is removed, since both still
  // held the run's text. B was changed afterwards and no longer matches "run-b", so it is left
  // alone.
  EXPECT_EQ(status(), "Restored 2 setting(s) left changed by an interrupted scenario run");
  auto after = scenario::read_settings_json(project_.path());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ((*after)["Values"], Json::parse(R"({"A": "one", "B": "mine", "Keep": "k"})"));
  // The backup goes once it has been used, although B was not restored from it, so a later mount
  // does not try again.
  EXPECT_FALSE(fs::exists(scenario::settings_backup_path(project_.path())));
}

TEST_F(TestsPanelTest, NoBackupNoStatus) {
  // With nothing to restore the panel stays silent and does not report zero settings.
  mount();
  EXPECT_FALSE(host_.find("#settings-panel > .settings-status"));
}

}  // namespace
}  // namespace components::tests_panel
