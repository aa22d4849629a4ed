/*
 * Drives the DevOps panel headlessly against a fake az whose answers come from the shared fixture,
 * and checks what is shown, what is saved and which commands were run. A test usually mounts the
 * panel, loads the project, chooses a pipeline and then opens a build or release dialog, waiting
 * for pool jobs between the steps. To look at a state in between, it puts a held answer in front
 * of the project's rules and releases it later through a file. Rules can be swapped while the
 * panel is mounted, but must be in place before the click that needs them. The last tests skip the
 * flows and render cells or call the text helpers directly.
 */
#include "components/devops_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "components/devops_panel_parts.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"
#include "services/config.h"
#include "tests/components/devops_fixture.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace fs = std::filesystem;
namespace config = services::config;
namespace dv = services::devops_cli;
using az_test::FakeAz;
using testing::ElementsAre;
using namespace devops_fixture;

const std::string kExpired = "Azure session expired — click ⟳ in the header to re-authenticate, then Load again.";
const Strings kPipelines = pipelines_list();

// A file-backed gate: a fake call with {"wait_file"} holds until open().
class Gate {
 public:
  // With times at 1 only the first matching call is held; a repeat falls through to the next rule,
  // as when a pipeline is chosen a second time. Put the rule in front of the project's rules, or
  // the plain answer wins.
  J hold(const Strings& args, const J& out, int times = 1) const {
    return {{"args", args},
            {"stdout", out.dump()},
            {"times", times},
            {"script", J::array({{{"wait_file", path_.string()}}})}};
  }
  // The temporary stream creates the file and closes it at the end of the statement. The file
  // stays, so an opened gate cannot be closed again and a test needing two separate waits uses two
  // gates.
  void open() const { std::ofstream(path_) << "go"; }

 private:
  // Must be declared before path_, whose initialiser reads it.
  test_env::TempDir dir_;
  fs::path path_ = dir_.path() / "go";
};

std::vector<std::string> texts(const std::vector<ui::TestNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.text());
  return out;
}

// Each test gets its own folder, fake az and clipboard. TearDown unmounts the panel explicitly,
// while these are all still in place.
class DevOpsPanelTest : public testing::Test {
 protected:
  void TearDown() override { host_.unmount(); }

  // Stores a link for the fixture's folder as an earlier session would have done. Call it before
  // mount if the panel is to start with it; nullopt leaves that half of the link unset.
  void link(std::optional<std::string> org, std::optional<std::string> project) {
    config::update([&](config::AppConfig& c) {
      auto& l = c.workspace_links[dir()];
      l.devops_org = std::move(org);
      l.devops_project = std::move(project);
    });
  }
  std::string dir() const { return folder_.path().string(); }

  void mount() {
    host_.mount(ui::component(DevOpsPanel, DevOpsPanelProps{dir()}));
    settle_jobs();
  }
  // Waits for all jobs to end and then lets the host take in the results. A call held by a closed
  // gate would keep the count above zero, so open the gate first, or use host_.settle() or until()
  // instead.
  void settle_jobs() {
    ASSERT_TRUE(host_.loop().run_until([&] { return host_.loop().blocking_in_flight() == 0; }, std::chrono::seconds(1)));
    host_.settle();
  }
  // Settles after each finished pool job until PRED holds.
  void until(const std::function<bool()>& pred) {
    // Advances in small steps so that a condition can be seen while a gated job is still running.
    // The limit of 100 rounds turns a condition that stays false into a failure.
    for (int round = 0; round < 100; ++round) {
      host_.settle();
      if (pred()) return;
      const size_t before = host_.loop().blocking_in_flight();
      ASSERT_GT(before, 0u) << "nothing left that could make it true";
      // Waits for the count to change, not to reach zero, which a held call would prevent.
      ASSERT_TRUE(host_.loop().run_until([&] { return host_.loop().blocking_in_flight() != before; },
                                         std::chrono::seconds(1)));
    }
    FAIL() << "never held";
  }
  // Org and project typed, Load pressed, the listing answered.
  void load(const std::string& org = kOrg, const std::string& project = kProject) {
    // The inputs are looked up again for each step, since an edit can render the panel anew.
    inputs()[0].input(org);
    inputs()[1].input(project);
    host_.find("button", "Load").click();
    settle_jobs();
  }
  void choose(const std::string& pipeline) {
    host_.find(".devops-pipeline-row", pipeline).click();
    settle_jobs();
  }
  std::vector<ui::TestNode> inputs() { return host_.find_all(".settings-header input"); }
  std::string left() { return host_.find(".devops-left").text(); }
  ui::TestNode status() { return host_.find("#settings-panel > .settings-status"); }
  // The cell texts of each table row.
  std::vector<Strings> rows() {
    std::vector<Strings> out;
    for (auto& tr : host_.find_all("tbody tr")) out.push_back(texts(tr.find_all("td")));
    return out;
  }
  size_t count_calls(const Strings& args) {
    size_t n = 0;
    // Compares the full argument list, so calls differing only in an id or a branch are counted
    // apart.
    for (const auto& c : az_.calls()) n += c == args;
    return n;
  }

  test_env::TempDir folder_;
  // Starts with the answers of the whole project; a test replaces them with answer() where it
  // needs a failure or a gate.
  FakeAz az_{project_rules()};
  ui::TestHost host_;
  web::FakeClipboard clipboard_;
};

// Before any loading both halves show a hint. A project of blanks counts as missing: it brings an
// error line, starts no command and saves nothing.
TEST_F(DevOpsPanelTest, NothingLoadedAndTheLoadValidation) {
  mount();
  EXPECT_EQ(left(), "Enter org & project, then Load.");
  EXPECT_EQ(host_.find(".devops-right").text(), "← Select a build pipeline");
  EXPECT_FALSE(status());
  EXPECT_EQ(inputs()[0].attr("placeholder"), "https://dev.azure.com/ORG");
  EXPECT_EQ(inputs()[1].attr("placeholder"), "Project name");

  inputs()[0].input(kOrg);
  inputs()[1].input("   ");
  host_.find("button", "Load").click();
  // A second is longer than the pause after which edits list on their own, so the empty call list
  // covers that path as well as the button.
  host_.advance(std::chrono::seconds(1));
  settle_jobs();
  ASSERT_TRUE(status());
  EXPECT_EQ(status().text(), "Enter org URL and project name.");
  EXPECT_TRUE(status().has_class("error"));
  EXPECT_TRUE(az_.calls().empty()) << "blank project: no listing, not even the automatic one";
  EXPECT_FALSE(config::load().workspace_links.contains(dir()));
}

// The spaces around both texts are dropped for the command and the saved link but kept in the
// inputs. Loading again clears the chosen pipeline.
TEST_F(DevOpsPanelTest, LoadSavesTrimmedTextsListsByFolderAndMarksTheChoice) {
  Gate gate;
  // Holds the listing open so that the loading texts and the disabled button can be read before
  // the answer arrives.
  az_.answer(with_first(gate.hold(kPipelines, output_of(0)), project_rules()));
  mount();
  inputs()[0].input("  " + kOrg + " ");
  inputs()[1].input("\t" + kProject + "  ");
  host_.find("button", "Load").click();
  auto button = host_.find(".settings-header button");
  EXPECT_EQ(button.text(), "Loading…");
  EXPECT_TRUE(button.disabled());
  EXPECT_EQ(left(), "Loading…");
  EXPECT_EQ(inputs()[0].value(), "  " + kOrg + " ") << "the typed text stays as typed";

  gate.open();
  settle_jobs();
  EXPECT_EQ(host_.find(".settings-header button").text(), "Load");
  EXPECT_FALSE(host_.find(".settings-header button").disabled());
  // Folders sort first ("" < "Apps\" < "\" < "\Apps"); equal labels share a group.
  EXPECT_THAT(texts(host_.find_all(".settings-group-label")), ElementsAre("General", "Apps"));
  // Sorted by folder, web-ci ("") opens General, audit ("Apps\") opens Apps, api-ci ("\") joins
  // General and billing ("\Apps") joins Apps. That puts audit behind api-ci although its folder
  // sorts before it.
  EXPECT_THAT(texts(host_.find_all(".devops-pipeline-row")), ElementsAre("web-ci", "api-ci", "audit", "billing"));
  const auto saved = config::load().workspace_links.at(dir());
  EXPECT_EQ(saved.devops_org, kOrg);
  EXPECT_EQ(saved.devops_project, kProject);
  EXPECT_EQ(az_.calls(), std::vector<Strings>{kPipelines}) << "one listing, with the trimmed texts";

  choose("api-ci");
  EXPECT_TRUE(host_.find(".devops-pipeline-row", "api-ci").has_class("selected"));
  EXPECT_EQ(host_.find_all(".devops-pipeline-row.selected").size(), 1u);
  host_.find("button", "Load").click();
  settle_jobs();
  // A new listing may no longer contain the chosen pipeline, so the choice does not survive it and
  // the right side returns to its hint.
  EXPECT_TRUE(host_.find_all(".devops-pipeline-row.selected").empty());
  EXPECT_EQ(host_.find(".devops-right").text(), "← Select a build pipeline");
}

// The automatic listing keeps its failure to itself, since the user asked for nothing; the same
// failure after pressing Load does show a status line.
TEST_F(DevOpsPanelTest, ASavedLinkListsAtOnceAndItsFailureShowsNothing) {
  link(kOrg, kProject);
  az_.answer(J::array({fail(kPipelines, "ERROR: TF400813")}));
  mount();
  EXPECT_EQ(az_.calls(), std::vector<Strings>{kPipelines});
  EXPECT_EQ(inputs()[0].value(), kOrg);
  EXPECT_EQ(inputs()[1].value(), kProject);
  EXPECT_FALSE(status());
  EXPECT_EQ(left(), "Enter org & project, then Load.");

  // Every edit lists again, once the texts have been still for a moment.
  az_.answer(project_rules());
  // Each edit restarts the wait. After two pauses of 300 ms, 600 ms have passed since the first
  // edit but only 300 since the second, so nothing is listed; another 200 ms bring it to 500 and
  // one listing starts.
  inputs()[1].type("x");
  host_.advance(std::chrono::milliseconds(300));
  inputs()[1].input(kProject);
  host_.advance(std::chrono::milliseconds(300));
  settle_jobs();
  EXPECT_EQ(az_.calls().size(), 1u) << "still typing";
  host_.advance(std::chrono::milliseconds(200));
  settle_jobs();
  EXPECT_EQ(az_.calls().size(), 2u);
  EXPECT_EQ(host_.find_all(".devops-pipeline-row").size(), 4u);
}

// Half a link is enough to fill its input but not to form a command, so no call is made.
TEST_F(DevOpsPanelTest, AnOrganisationWithoutProjectFillsOneInputAndListsNothing) {
  link(kOrg, std::nullopt);
  mount();
  EXPECT_EQ(inputs()[0].value(), kOrg);
  EXPECT_EQ(inputs()[1].value(), "");
  EXPECT_TRUE(az_.calls().empty());
}

TEST_F(DevOpsPanelTest, AnExpiredSignInOnLoadShowsTheRemedy) {
  // The mention of az login in the error is what selects the fixed remedy. Another error, as
  // further down, is shown in its own words after "Error: ".
  az_.answer(J::array({fail(kPipelines, "ERROR: Please run 'az login' to setup account.")}));
  mount();
  load();
  ASSERT_TRUE(status());
  EXPECT_EQ(status().text(), kExpired);
  EXPECT_TRUE(status().has_class("error"));
  EXPECT_EQ(left(), "Enter org & project, then Load.");
  EXPECT_FALSE(host_.find(".settings-header button").disabled());

  az_.answer(J::array({fail(kPipelines, "ERROR: project Shop not found")}));
  host_.find("button", "Load").click();
  settle_jobs();
  EXPECT_EQ(status().text(), "Error: ERROR: project Shop not found");
}

// Covers the way from the runs through the linked definition to the releases on its stages, which
// together decide the columns and the cell contents.
TEST_F(DevOpsPanelTest, APipelineShowsItsRunsWithAColumnPerStage) {
  Gate gate;
  az_.answer(with_first(gate.hold(runs_of(1), output_of(1)), project_rules()));
  mount();
  load();
  host_.find(".devops-pipeline-row", "api-ci").click();
  // The runs are held by the gate, so waiting for all jobs would not succeed here; settling the
  // host is enough to show the loading state.
  host_.settle();
  EXPECT_EQ(host_.find(".devops-runs-toolbar").text(), "api-ciDeployed only▶ Build") << "no release label yet";
  EXPECT_EQ(host_.find(".devops-right .devops-empty").text(), "Loading runs…");

  gate.open();
  settle_jobs();
  EXPECT_EQ(host_.find(".devops-runs-toolbar span", "→").text(), "→ Shop Release");
  // The untitled column holds the result icon. The stages follow their ranks 1, 2, 3 and not the
  // order Prod, Dev, QA in which the definition lists them.
  EXPECT_THAT(texts(host_.find_all("thead th")), ElementsAre("Build", "", "Branch", "Commit", "Date", "Dev", "QA", "Prod"));
  // Dev holds 20240517.3 and QA 20240516.1, so each shows its number in that run's row and a dash
  // in the others. Prod has no release, so each row offers a plus there.
  EXPECT_THAT(rows(), ElementsAre(Strings{"#20240517.3", "✅", "main", "01234567", "2024-05-17 09:41", "#20240517.3", "—", "+"},
                                  Strings{"#20240517.2", "⏳", "feature/x", "01234567", "2024-05-17 09:41", "—", "—", "+"},
                                  Strings{"#20240516.1", "❌", "main", "01234567", "2024-05-17 09:41", "—", "#20240516.1", "+"}));
  auto first = host_.find_all("tbody tr")[0];
  EXPECT_EQ(first.find(".dv-env-current-ok").attr("title"), "Currently deployed to Dev");
  EXPECT_EQ(first.find(".dv-env-redeploy").attr("title"), "Re-deploy #20240517.3 to QA");
  EXPECT_EQ(first.find(".dv-env-none").attr("title"), "Deploy #20240517.3 to Prod");
  EXPECT_EQ(first.find(".dv-td-branch span").attr("title"), "main");

  // Only builds that are on a stage now.
  host_.find(".dv-filter-label input").set_checked(true);
  // Run 20240517.2 is on no stage and disappears; the other two are each on one.
  EXPECT_THAT(texts(host_.find_all("tbody .dv-td-build")), ElementsAre("#20240517.3", "#20240516.1"));
  host_.find(".dv-filter-label input").set_checked(false);
  EXPECT_EQ(host_.find_all("tbody tr").size(), 3u);

  // Choosing it again loads it again.
  const size_t before = count_calls(runs_of(1));
  choose("api-ci");
  EXPECT_EQ(count_calls(runs_of(1)), before + 1);
  EXPECT_EQ(host_.find_all("tbody tr").size(), 3u);
}

// Different empty states have different texts: no linked definition, nothing left by the filter,
// and no runs at all.
TEST_F(DevOpsPanelTest, PipelinesWithoutDefinitionOrRunsSayWhy) {
  mount();
  load();
  choose("web-ci");
  EXPECT_EQ(host_.find(".devops-runs-toolbar span[style]", "no linked").text(), "no linked release pipeline found");
  EXPECT_THAT(texts(host_.find_all("thead th")), ElementsAre("Build", "", "Branch", "Commit", "Date"));
  EXPECT_EQ(rows().at(0).at(1), "⚠️");
  host_.find(".dv-filter-label input").set_checked(true);
  // Without a definition there are no stages, so no build counts as deployed and the filter
  // removes the only run.
  EXPECT_EQ(host_.find(".devops-right .devops-empty").text(), "No deployed builds. Uncheck 'Deployed only' to see all.");

  choose("billing");
  EXPECT_EQ(host_.find(".devops-right .devops-empty").text(), "No runs found.");
  // With no runs to deploy, the missing definition is not mentioned, although billing has none
  // either.
  EXPECT_FALSE(host_.find(".devops-runs-toolbar span", "no linked"));
}

// Chooses web-ci while the runs of api-ci are still held, then lets the late answer in. It must
// neither replace the table nor lead to further commands for the earlier choice.
TEST_F(DevOpsPanelTest, ASlowEarlierPipelineNeverLandsUnderALaterOne) {
  Gate gate;
  J rules = project_rules();
  az_.answer(with_first(gate.hold(runs_of(1), output_of(1)), rules));
  mount();
  load();
  host_.find(".devops-pipeline-row", "api-ci").click();
  host_.find(".devops-pipeline-row", "web-ci").click();
  // Waits for web-ci's single run only; the held call for api-ci is still in flight, so
  // settle_jobs could not finish.
  until([&] { return host_.find_all("tbody tr").size() == 1; });
  gate.open();
  settle_jobs();
  // Gives anything the late answer might have scheduled time to act before the table is checked.
  host_.advance(std::chrono::seconds(1));
  settle_jobs();
  EXPECT_THAT(texts(host_.find_all("tbody .dv-td-build")), ElementsAre("#9.1"));
  EXPECT_THAT(texts(host_.find_all("thead th")), ElementsAre("Build", "", "Branch", "Commit", "Date"));
  EXPECT_TRUE(host_.find(".devops-pipeline-row", "web-ci").has_class("selected"));
  EXPECT_EQ(count_calls(release(70)), 0u) << "the superseded choice went no further";
  EXPECT_EQ(count_calls(definition(7)), 2u) << "one definition search each";
}

// Follows a build from the dialog to the refreshed table, with one gate on the queueing command
// and one on the reload so that both waiting states can be seen.
TEST_F(DevOpsPanelTest, QueueingABuildClosesAfterTwoSecondsAndReloadsTheRuns) {
  Gate gate;
  J rules = project_rules();
  const Strings trigger = scoped({"pipelines", "run"}, {"--id", "1", "--branch", "main"});
  J more_runs = output_of(1);
  more_runs.insert(more_runs.begin(), run(104, "20240518.1", "notStarted", nullptr, "refs/heads/main"));
  J queued = rules;
  queued.insert(queued.begin(), gate.hold(trigger, {{"buildNumber", "20240518.1"}}));
  Gate reload;
  // Goes in second, behind the held trigger but ahead of the project's own runs rule, so the
  // reload gets the list with the new build at its top.
  queued.insert(queued.begin() + 1, reload.hold(runs_of(1), more_runs));
  mount();
  load();
  choose("api-ci");
  // Swapped in only after the pipeline is loaded; otherwise the first request for runs would use
  // up the answer meant for the reload.
  az_.answer(queued);
  host_.find(".devops-runs-toolbar button", "▶ Build").click();
  EXPECT_EQ(host_.find("#run-dialog h3").text(), "▶ Build — api-ci");
  EXPECT_EQ(host_.find("#run-dialog .dialog-hint").text(), "Queue a new build on Azure DevOps.");
  auto options = host_.find_all("#run-dialog select option");
  // The fixture returns main before develop, so the dialog sorts the names, and the first of them
  // is preselected.
  ASSERT_EQ(texts(options), (Strings{"develop", "main"}));
  EXPECT_TRUE(options[0].selected());
  EXPECT_FALSE(host_.find("#run-dialog-body input"));
  host_.find("#run-dialog select").change("main");
  EXPECT_TRUE(host_.find_all("#run-dialog select option")[1].selected());

  host_.find("#run-dialog-footer button", "▶ Build").click();
  EXPECT_EQ(host_.find("#run-dialog-footer .btn-run").text(), "Queuing…");
  EXPECT_TRUE(host_.find("#run-dialog-footer .btn-run").disabled());
  gate.open();
  settle_jobs();
  EXPECT_EQ(host_.find("#run-dialog .settings-status").text(), "✅ Queued #20240518.1");
  EXPECT_TRUE(host_.find("#run-dialog .settings-status").has_class("ok"));
  EXPECT_EQ(count_calls(trigger), 1u);

  // Stops one millisecond short of the 2000 ms pause, then crosses it, which pins the closing time
  // exactly.
  host_.advance(std::chrono::milliseconds(1999));
  EXPECT_TRUE(host_.find("#run-dialog"));
  host_.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(host_.find("#run-dialog"));
  // Closing starts the reload, which is still held, so the old rows have already given way to the
  // loading text.
  EXPECT_EQ(host_.find(".devops-right .devops-empty").text(), "Loading runs…");
  reload.open();
  settle_jobs();
  EXPECT_EQ(rows().at(0).at(0), "#20240518.1");
  EXPECT_EQ(rows().at(0).at(1), "⬜");
  EXPECT_EQ(rows().size(), 4u);
}

// The build dialog answers the keys of any dialog: the focus goes to its
// first field, Escape closes it, Ctrl+Enter queues once.
TEST_F(DevOpsPanelTest, TheBuildDialogAnswersEscapeAndCtrlEnter) {
  Gate gate;
  J rules = project_rules();
  // The selection is left alone in this test, so the trigger carries the preselected develop.
  const Strings trigger = scoped({"pipelines", "run"}, {"--id", "1", "--branch", "develop"});
  rules.insert(rules.begin(), gate.hold(trigger, {{"buildNumber", "20240518.1"}}));
  mount();
  load();
  choose("api-ci");
  az_.answer(rules);
  host_.find(".devops-runs-toolbar button", "▶ Build").click();
  ASSERT_TRUE(host_.find("#run-dialog"));
  EXPECT_NE(host_.scripts().back().source.find("data-modal"), std::string::npos) << "the dialog takes the focus";
  // The keys are sent to the field inside the dialog, as they are when it has the focus; the
  // dialog must react to them from there.
  host_.find("#run-dialog select").keydown("Escape");
  EXPECT_FALSE(host_.find("#run-dialog"));
  host_.find(".devops-runs-toolbar button", "▶ Build").click();
  host_.find("#run-dialog select").keydown("Enter", {.ctrl = true});
  EXPECT_EQ(host_.find("#run-dialog-footer .btn-run").text(), "Queuing…");
  // Pressed before the gate opens, so the first request is still running.
  host_.find("#run-dialog select").keydown("Enter", {.ctrl = true});
  gate.open();
  settle_jobs();
  EXPECT_EQ(count_calls(trigger), 1u) << "a second Ctrl+Enter while queuing queues nothing";
}

// Without known branches the dialog offers a text field instead of a list, starting with main. The
// typed name is trimmed, and a blank one queues nothing.
TEST_F(DevOpsPanelTest, AQueueDialogWithoutBranchesTakesATypedName) {
  Gate gate;
  J rules = project_rules();
  // With the runs held, the later answers including the branches are not in yet when the dialog
  // opens, which leads it to the text field.
  rules.insert(rules.begin(), gate.hold(runs_of(1), output_of(1)));
  // Matches any run command, whatever the branch; arguments are separate words, so "run" does not
  // catch the "runs" listing. The empty object names no build, which is why the final line is only
  // "Build queued".
  rules.insert(rules.begin(), J{{"args", {"pipelines", "run", "**"}}, {"stdout", "{}"}});
  az_.answer(rules);
  mount();
  load();
  host_.find(".devops-pipeline-row", "api-ci").click();
  host_.settle();
  host_.find(".devops-runs-toolbar button", "▶ Build").click();
  auto input = host_.find("#run-dialog-body input");
  ASSERT_TRUE(input);
  EXPECT_EQ(input.value(), "main");
  EXPECT_EQ(input.attr("placeholder"), "e.g. main");
  gate.open();
  settle_jobs();
  EXPECT_TRUE(host_.find("#run-dialog-body input")) << "branches that arrive later do not change the dialog";

  host_.find("#run-dialog-body input").input("   ");
  host_.find("#run-dialog-footer button", "▶ Build").click();
  settle_jobs();
  // A blank name is ignored without a message, and the dialog stays open for another try.
  EXPECT_FALSE(host_.find("#run-dialog .settings-status"));
  host_.find("#run-dialog-body input").input("  feature/x ");
  host_.find("#run-dialog-footer button", "▶ Build").click();
  settle_jobs();
  EXPECT_EQ(az_.calls().back(), scoped({"pipelines", "run"}, {"--id", "1", "--branch", "feature/x"}));
  EXPECT_EQ(host_.find("#run-dialog .settings-status").text(), "✅ Build queued");
}

// The wording depends on the build and not on the cell clicked: a build that is on some stage is
// re-deployed, one that is on none is deployed. The rest covers the copy button, a failed create
// and a successful one.
TEST_F(DevOpsPanelTest, ReleaseDialogWordingCopyAndCreate) {
  mount();
  load();
  choose("api-ci");
  // The artifact is passed as alias=run id. The second row is run 102, and its id is sent, not its
  // build number 20240517.2.
  const Strings create = scoped({"pipelines", "release", "create"},
                                {"--definition-id", "7", "--artifact-metadata-list", "_api-ci=102"});

  // A build on another stage is a roll-back; the same five texts from either cell.
  host_.find_all("tbody tr")[0].find(".dv-env-none").click();
  EXPECT_EQ(host_.find("#run-dialog h3").text(), "↩ Re-deploy to Prod");
  EXPECT_EQ(host_.find("#run-dialog .dialog-hint").text(), "Roll back Prod to build #20240517.3 by creating a new release.");
  host_.find("#run-dialog-header button", "×").click();
  EXPECT_FALSE(host_.find("#run-dialog"));

  auto second = host_.find_all("tbody tr")[1];
  second.find(".dv-env-redeploy").click();
  // The cell looks like a re-deploy because Dev already holds another build, yet run 20240517.2 is
  // on no stage, so the dialog speaks of a plain deployment.
  EXPECT_EQ(host_.find("#run-dialog h3").text(), "🚀 Deploy to Dev");
  EXPECT_EQ(host_.find("#run-dialog .dialog-hint").text(), "Create a new release from build #20240517.2 targeting Dev.");
  EXPECT_THAT(texts(host_.find_all("#run-dialog .dialog-blob-info")),
              ElementsAre("Build#20240517.2", "TargetDev", "Branchfeature/x📋"));
  host_.find("#run-dialog button", "📋").click();
  EXPECT_THAT(clipboard_.texts(), ElementsAre("feature/x"));
  EXPECT_FALSE(host_.find("#run-dialog .settings-status")) << "the copy shows nothing";

  // A failure keeps the dialog open with its button usable.
  az_.answer(with_first(fail(create, "ERROR: Please run 'az login'"), project_rules()));
  host_.find("#run-dialog-footer button", "🚀 Deploy").click();
  settle_jobs();
  EXPECT_EQ(az_.calls().back(), create);
  EXPECT_EQ(host_.find("#run-dialog .settings-status").text(), kExpired);
  EXPECT_TRUE(host_.find("#run-dialog .settings-status").has_class("error"));
  EXPECT_FALSE(host_.find("#run-dialog-footer .btn-run").disabled());
  // Longer than the two seconds after which a success closes the dialog, so a failure is shown to
  // start no such timer.
  host_.advance(std::chrono::seconds(3));
  EXPECT_TRUE(host_.find("#run-dialog"));

  // Reopening clears the result line; a success closes after two seconds.
  host_.find("#run-dialog-footer button", "Cancel").click();
  host_.find_all("tbody tr")[1].find(".dv-env-redeploy").click();
  EXPECT_FALSE(host_.find("#run-dialog .settings-status"));
  Gate gate;
  az_.answer(with_first(gate.hold(create, {{"name", "Release-6"}}), project_rules()));
  host_.find("#run-dialog-footer button", "🚀 Deploy").click();
  EXPECT_EQ(host_.find("#run-dialog-footer .btn-run").text(), "Creating release…");
  EXPECT_TRUE(host_.find("#run-dialog-footer .btn-run").disabled());
  gate.open();
  settle_jobs();
  EXPECT_EQ(host_.find("#run-dialog .settings-status").text(), "✅ Release-6 created");
  host_.advance(std::chrono::seconds(2));
  EXPECT_FALSE(host_.find("#run-dialog"));
  // Cell 5 is the Dev stage. It keeps its dash although the release was created, since its data is
  // still that of the first load.
  EXPECT_EQ(rows().at(1).at(5), "—") << "nothing is reloaded after a release";
}

// The first dialog is dismissed while its release is being created, and a second one is opened for
// another build. The success of the first must not close the second when its two seconds are over.
TEST_F(DevOpsPanelTest, ClosingBeforeTheSuccessPauseLeavesALaterDialogOpen) {
  Gate gate;
  const Strings create = scoped({"pipelines", "release", "create"},
                                {"--definition-id", "7", "--artifact-metadata-list", "_api-ci=101"});
  mount();
  load();
  choose("api-ci");
  az_.answer(with_first(gate.hold(create, {{"name", "Release-6"}}), project_rules()));
  host_.find_all("tbody tr")[0].find(".dv-env-none").click();
  host_.find("#run-dialog-footer button", "🚀 Deploy").click();
  host_.find("#dialog-backdrop").click();
  // The third row is build 20240516.1, so the last check can tell this dialog from the first one,
  // which was for 20240517.3.
  host_.find_all("tbody tr")[2].find(".dv-env-none").click();
  gate.open();
  settle_jobs();
  // The whole pause passes with the second dialog open; a close tied to no particular dialog would
  // take it away here.
  host_.advance(std::chrono::seconds(2));
  ASSERT_TRUE(host_.find("#run-dialog"));
  EXPECT_EQ(host_.find("#run-dialog h3").text(), "↩ Re-deploy to Prod");
  EXPECT_EQ(host_.find("#run-dialog .dialog-blob-container").text(), "#20240516.1");
}

// The stage cells and the release dialog straight from cells, for the states
// the flows pass through only briefly.
struct CellsProps {
  // Sets the cells to the state a test wants, before anything is rendered from them.
  std::function<void(const devops_panel_detail::Cells&)> fill;
  // Functions cannot be compared, so the props count as equal; the cells are filled once anyway,
  // and a changed fill would have no effect after mounting.
  bool operator==(const CellsProps&) const { return true; }
};
ui::Element FromCells(const CellsProps& props) {
  using namespace devops_panel_detail;
  // The initialiser runs on the first render only, so later renders reuse the same cells instead
  // of filling new ones and losing their changes.
  auto holder = ui::use_signal([&] {
    Cells c;
    props.fill(c);
    return std::make_shared<Panel>(Panel{c, std::make_shared<Jobs>(), "/p"});
  });
  const Panel& panel = *holder.peek();
  // Derived again on each render, so the table and the dialog work from the same current view of
  // the cells.
  const Derived d = derive(panel.cells);
  return ui::fragment({run_table(panel, d), release_dialog_slot(panel, d)});
}

// Sets up two stages but no release definition. Dev has no release and becomes a skip cell, while
// QA has one and still offers a re-deploy; the dialog opens but cannot deploy.
TEST(DevOpsPanelCells, StageCellsWithoutADefinitionAreSkipCellsAndDeployIsDisabled) {
  using namespace devops_panel_detail;
  ui::TestHost host;
  dv::ReleaseArtifact no_build;
  // The dash stands for a release that names no build, so it equals no run's number and no run is
  // taken as current on QA.
  no_build.build_number = "—";
  host.mount(ui::component(FromCells, CellsProps{[no_build](const Cells& c) {
                             c.runs.set({dv::PipelineRun{5, "1.0", "completed", "canceled", "2024-05-17", {}, "x", "abc"}});
                             c.stages.set({{"Dev", 0}, {"QA", 3}});
                             c.stage_releases.set({{"QA", StageRelease{"R", no_build}}});
                             c.release_dialog.set(ReleaseDialog{"1.0", "5", "_a", "Dev", ""});
                           }}));
  auto cells = host.find_all("tbody td");
  // Five fixed columns and two stages. Cells 5 and 6 are therefore Dev and QA.
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[1].text(), "🚫");
  EXPECT_EQ(cells[4].text(), "2024-05-17");
  EXPECT_TRUE(cells[5].has_class("dv-skip"));
  EXPECT_EQ(cells[5].text(), "—");
  EXPECT_TRUE(cells[6].find(".dv-env-redeploy")) << "a release naming no build: every run may re-deploy";
  EXPECT_TRUE(host.find("#run-dialog-footer .btn-run").disabled());
  EXPECT_EQ(host.find("#run-dialog-footer .btn-run").text(), "🚀 Deploy");
  // The last field of the dialog state is left empty, and the branch row with its copy button is
  // left out with it.
  EXPECT_FALSE(host.find("#run-dialog .dialog-blob-info", "Branch")) << "no branch, no copy row";
  EXPECT_EQ(host.find("#run-dialog h3").text(), "🚀 Deploy to Dev");
}

// Checks the helpers on their edge cases: dates that are too short or cannot be cut cleanly, and
// states that override, lack or do not know a result.
TEST(DevOpsPanelText, ShortDateAndRunIcon) {
  // Keeps the first 16 bytes and puts a space in place of the T; a text shorter than that, such as
  // the bare date of 10 bytes, comes back unchanged.
  EXPECT_EQ(short_date("2024-05-17T09:41:27.123Z"), "2024-05-17 09:41");
  EXPECT_EQ(short_date("2024-05-17T09:41"), "2024-05-17 09:41");
  EXPECT_EQ(short_date("2024-05-17"), "2024-05-17");
  // The 15 bytes up to "09:4" are followed by the two bytes of é, so a cut at 16 would split the
  // character. The text is left whole, T included.
  EXPECT_EQ(short_date("2024-05-17T09:4é1"), "2024-05-17T09:4é1") << "byte 16 inside é";
  // The state is looked at before the result: a canceling run shows the hourglass even with a
  // result. A completed run without a result counts as failed. Any state that is not recognised
  // gives the white square, and "Completed" is one of these because case matters.
  struct Case {
    const char* state;
    std::optional<std::string> result;
    const char* icon;
  };
  const Case cases[] = {
      {"inProgress", std::nullopt, "⏳"},      {"canceling", "succeeded", "⏳"},
      {"completed", "succeeded", "✅"},        {"completed", "canceled", "🚫"},
      {"completed", "partiallySucceeded", "⚠️"}, {"completed", "failed", "❌"},
      {"completed", std::nullopt, "❌"},       {"notStarted", std::nullopt, "⬜"},
      {"", "succeeded", "⬜"},                 {"Completed", "succeeded", "⬜"},
  };
  for (const auto& c : cases) {
    dv::PipelineRun r;
    r.state = c.state;
    r.result = c.result;
    EXPECT_EQ(run_icon(r), c.icon) << c.state;
  }
  // Makes sure the literal in this source still carries the variation selector after the warning
  // sign; an editor could drop it unseen, and the icon comparison would then test another string.
  EXPECT_EQ(std::string("⚠️"), "\xE2\x9A\xA0\xEF\xB8\x8F");
}

}  // namespace
}  // namespace components
