// The Tests view in a real window under a private Xvfb, with the program's
// stylesheet: two groups, a finished run with a passed, a failed and a
// skipped line (a sleep, a program that does not exist, a sleep: no local
// service needed), and the review of a recording with its step editor open,
// in both themes, and a rename of a scenario edited on disk after it was
// listed. Screenshots are kept for a look by eye when VEK_SCREENSHOT_DIR is
// set.
//
// The child is this same test binary started again by window_child.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/tests_panel/tests_panel.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "services/scenario/format.h"
#include "services/scenario/store.h"
#include "session/project_session.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
namespace scenario = services::scenario;
using nlohmann::json;
using window_driver::until;

struct WrapProps {
  session::LocalServices local;
  session::Runs runs;
  std::string dir;
};

ui::Element Wrapped(const WrapProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  return ui::component(components::tests_panel::TestsPanel, components::tests_panel::TestsPanelProps{p.dir});
}

TEST(TestsPanelWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Tests", 1180, 820, [] {
    session::Runs runs;
    runs.recorder.update([](services::recorder::RecorderState& r) {
      r.start("Order intake", std::getenv("VEK_PROJECT"));
      r.steps = {scenario::CreateQueue{"orders"}, scenario::Sleep{2500},
                 scenario::SendMessage{"orders", "{\"id\": 7}"}, scenario::WaitForRun{"order-flow", 60000}};
      r.recording = false;
    });
    return ui::component(Wrapped, WrapProps{session::LocalServices{}, runs, std::getenv("VEK_PROJECT")});
  });
}

using window_driver::keep_screenshot;

void write(const fs::path& project, const std::string& relative, const std::string& name,
           std::vector<scenario::Step> steps, std::string description = "") {
  scenario::Scenario s;
  s.name = name;
  s.description = std::move(description);
  s.steps = std::move(steps);
  const fs::path path = scenario::scenarios_dir(project) / relative;
  fs::create_directories(path.parent_path());
  std::ofstream(path) << scenario::write_scenario(s);
}

TEST(TestsPanelWindow, GroupsAFinishedRunAndTheReviewInBothThemes) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  scenario::RunProcess missing;
  missing.command = "vek-no-such-program-for-this-test";
  write(project, "smoke.json", "Smoke", {scenario::Sleep{50}});
  write(project, "billing/invoice.json", "Invoice happy path", {scenario::Sleep{50}, missing, scenario::Sleep{50}},
        "Sends an invoice and waits for the archive");
  write(project, "billing/refund.json", "Refund", {scenario::Sleep{50}});
  write(project, "shipping/label.json", "Label", {scenario::Sleep{50}});

  auto child = window_child::open(temp.path(), {.env = {{"VEK_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  control.eval(window, until("document.querySelectorAll('.scenario-card').length === 4"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.scenario-group-name')].map((n) => n.textContent);"),
            json({"📁 billing", "📁 shipping"}));

  // Run the invoice scenario and wait for its three lines.
  control.eval(window,
               "[...document.querySelectorAll('.scenario-card')].find((c) => c.textContent.includes('Invoice'))"
               "  .querySelector('.btn-run').click();" +
                   until("document.querySelectorAll('.scenario-step.skipped').length === 1"
                         " && !document.querySelector('.scenario-badge.running')"));
  EXPECT_EQ(control.eval(window,
                         "const card = [...document.querySelectorAll('.scenario-card')].find((c) =>"
                         "  c.textContent.includes('Invoice'));"
                         "return [card.querySelector('.scenario-badge').textContent,"
                         "  ...[...card.querySelectorAll('.scenario-step')].map((s) => s.className)];"),
            json({"❌ 1 failed", "scenario-step ok", "scenario-step fail", "scenario-step skipped"}));
  EXPECT_EQ(control.eval(window, "return document.querySelector('#settings-panel > .settings-status').className;"),
            "settings-status error");

  // The review with the editor of its second step open.
  control.eval(window, "document.querySelectorAll('.scenario-review-row')[1].querySelector('button[title^=\"Edit\"]')"
                       ".click();" + until("document.querySelector('.scenario-step-editor textarea')"));
  json layout = control.eval(window,
      "const header = getComputedStyle(document.querySelector('.scenario-header'));"
      "const line = getComputedStyle(document.querySelector('.scenario-step.fail'));"
      "return [header.display, line.display, document.querySelector('.scenario-step-json').rows];");
  EXPECT_EQ(layout, json({"flex", "flex", 8}));
  keep_screenshot(control, window, temp.path(), "tests-view-dark.png");

  control.eval(window, "document.body.className = 'light';");
  keep_screenshot(control, window, temp.path(), "tests-view-light.png");

  // The label scenario edited on disk after it was listed, then renamed in
  // the window: the renamed file carries the edit.
  write(project, "shipping/label.json", "Label", {scenario::Sleep{50}, scenario::Sleep{60}}, "edited by hand");
  control.eval(window,
               "[...document.querySelectorAll('.scenario-card')].find((c) => c.textContent.includes('Label'))"
               "  .querySelector('button[title=\"Rename this scenario\"]').click();" +
                   until("document.querySelector('.scenario-card .db-create-row input')") +
                   "const field = document.querySelector('.scenario-card .db-create-row input');"
                   "field.value = 'Parcel label'; field.dispatchEvent(new Event('input', {bubbles: true}));" +
                   until("!document.querySelector('.scenario-card .db-create-row .btn-run').disabled") +
                   "document.querySelector('.scenario-card .db-create-row .btn-run').click();" +
                   until("document.querySelector('#settings-panel > .settings-status')"
                         "  && document.querySelector('#settings-panel > .settings-status').textContent"
                         "       .startsWith('Renamed to')"));
  const fs::path renamed = scenario::scenarios_dir(project) / "shipping" / "parcel-label.json";
  auto loaded = scenario::load(renamed);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->name, "Parcel label");
  EXPECT_EQ(loaded->description, "edited by hand");
  EXPECT_EQ(loaded->steps.size(), 2u);
  EXPECT_FALSE(fs::exists(scenario::scenarios_dir(project) / "shipping" / "label.json"));

  child->close();
}

}  // namespace
