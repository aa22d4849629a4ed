// The DevOps view of the main screen in a real window under a private Xvfb,
// with a scripted `az` on PATH: the pipeline tree, the run table with its
// stage cells and both dialogs, in the dark and the light theme. "📋" puts
// the branch on the X clipboard, read back with xclip. Screenshots are kept
// for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdlib>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "screens/main_effects.h"
#include "screens/main_screen.h"
#include "tests/components/devops_fixture.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_command.h"
#include "tests/support/endpoints.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

struct DevopsPanelHarnessProps {
  std::string project;
  bool operator==(const DevopsPanelHarnessProps&) const = default;
};

// The main screen as the application window holds it.
ui::Element DevopsPanelHarness(const DevopsPanelHarnessProps& props) {
  auto light = ui::use_signal(false);
  auto chosen = ui::use_signal(false);
  return ui::div().id("app")(
      ui::component(screens::MainScreenWithContext, screens::MainScreenProps{props.project, ui::Callback<>([] {}), light,
                                                                             chosen, test_env::endpoints()}));
}

TEST(DevopsPanelWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  // The tool check and the sign-in check stay off the machine's own tools.
  screens::MainJobs jobs;
  jobs.tools = services::system_check::ToolCheck{};
  screens::set_main_jobs(jobs);
  window_child::run("DevOps", 1280, 820,
                    [] { return ui::component(DevopsPanelHarness, DevopsPanelHarnessProps{std::getenv("VEK_DEVOPS_PROJECT")}); });
}

using window_driver::keep_screenshot;

// A click on the first element matching SELECTOR (whose text contains TEXT).
std::string devops_panel_click(const std::string& selector, const std::string& text = "") {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.includes(" +
         json(text).dump() + ")); if (!el) throw new Error('no ' + " + json(selector).dump() + "); el.click();";
}

// Types VALUE into the INDEX-th header input of the panel.
std::string type_into(int index, const std::string& value) {
  return "const i = document.querySelectorAll('.devops-panel .settings-header input')[" + std::to_string(index) +
         "]; i.value = " + json(value).dump() + "; i.dispatchEvent(new Event('input', {bubbles: true}));";
}

using window_driver::set_theme;

TEST(DevOpsPanelWindow, PipelinesRunsAndDialogsInBothThemes) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/orders/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request"}}}})");
  peers::FakeCommands fakes;
  fakes.add("az", devops_fixture::project_rules());

  auto child = window_child::open(temp.path(), {.env = {{"VEK_DEVOPS_PROJECT", project.string()}, {"PATH", fakes.path_value()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  const fs::path shots = temp.path() / "shots";
  fs::create_directories(shots);

  // The DevOps view opens from the toolbar; Load lists the pipelines.
  control.eval(window, until("document.querySelector('.view-btn[title^=\"DevOps\"]')"));
  control.eval(window, devops_panel_click(".view-btn[title^=\"DevOps\"]"));
  control.eval(window, until("document.querySelector('.devops-panel')"));
  control.eval(window, type_into(0, devops_fixture::kOrg));
  control.eval(window, type_into(1, devops_fixture::kProject));
  control.eval(window, devops_panel_click(".devops-panel .settings-header button", "Load"));
  control.eval(window, until("document.querySelectorAll('.devops-pipeline-row').length === 4"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.devops-left .settings-group-label')]"
                                 ".map((e) => e.textContent);"),
            json({"General", "Apps"}));

  // A pipeline: its runs, then its stage releases one by one.
  control.eval(window, devops_panel_click(".devops-pipeline-row", "api-ci"));
  control.eval(window, until("document.querySelectorAll('.dv-env-current-ok').length === 2"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('thead th')].map((e) => e.textContent);"),
            json({"Build", "", "Branch", "Commit", "Date", "Dev", "QA", "Prod"}));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.devops-runs-toolbar').innerText.includes('→ Shop Release');"),
            true);
  // The table sits inside the view, below the toolbar, not over it.
  json boxes = control.eval(window,
      "const t = document.querySelector('.dv-table').getBoundingClientRect();"
      "const b = document.querySelector('.devops-runs-toolbar').getBoundingClientRect();"
      "const p = document.querySelector('.devops-right').getBoundingClientRect();"
      "return [t.top >= b.bottom - 1, t.width > 0, p.width > 400];");
  EXPECT_EQ(boxes, json({true, true, true}));
  keep_screenshot(control, window, shots, "devops-runs-dark.png");
  set_theme(control, window, true);
  keep_screenshot(control, window, shots, "devops-runs-light.png");

  // Hidden behind another view, the panel keeps its state.
  control.eval(window, devops_panel_click(".view-btn[title^=\"Workflows\"]"));
  control.eval(window, until("document.querySelector('.devops-panel').offsetParent === null"));
  control.eval(window, devops_panel_click(".view-btn[title^=\"DevOps\"]"));
  control.eval(window, until("document.querySelector('.devops-panel').offsetParent !== null"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.devops-pipeline-row.selected').textContent;"), "api-ci");
  EXPECT_EQ(control.eval(window, "return document.querySelectorAll('.devops-panel').length;"), 1);

  // The release dialog, and its branch on the clipboard.
  control.eval(window, "document.querySelectorAll('tbody tr')[1].querySelector('.dv-env-redeploy').click();");
  control.eval(window, until("document.querySelector('#run-dialog h3')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('#run-dialog h3').textContent;"), "🚀 Deploy to Dev");
  keep_screenshot(control, window, shots, "devops-release-light.png");
  set_theme(control, window, false);
  keep_screenshot(control, window, shots, "devops-release-dark.png");
  control.eval(window, devops_panel_click("#run-dialog button", "📋"));
  // A second round trip: the click's message has reached the child's UI thread.
  control.eval(window, "return 1;");
  EXPECT_EQ(window_driver::read_clipboard(child->display()), "feature/x");
  control.eval(window, devops_panel_click("#run-dialog-footer button", "Cancel"));
  control.eval(window, until("!document.querySelector('#run-dialog')"));

  // The queue dialog lists the branches.
  control.eval(window, devops_panel_click(".devops-runs-toolbar button", "Build"));
  control.eval(window, until("document.querySelector('#run-dialog select')"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('#run-dialog option')].map((o) => [o.value, o.selected]);"),
            json::array({json::array({"develop", true}), json::array({"main", false})}));
  keep_screenshot(control, window, shots, "devops-queue-dark.png");
  set_theme(control, window, true);
  keep_screenshot(control, window, shots, "devops-queue-light.png");

  child->close();
}

}  // namespace
