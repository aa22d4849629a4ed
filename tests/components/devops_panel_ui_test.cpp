// The DevOps view of the main screen in a real window under a private Xvfb,
// with a scripted `az` on PATH: the pipeline tree, the run table with its
// stage cells and both dialogs, in the dark and the light theme. "⎘" puts
// the branch on the X clipboard, read back with xclip. Screenshots are kept
// for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdlib>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "main/app.h"
#include "platform/proc/capture.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"
#include "screens/main_effects.h"
#include "screens/main_screen.h"
#include "tests/components/devops_fixture.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

struct HarnessProps {
  std::string project;
  bool operator==(const HarnessProps&) const = default;
};

// The main screen as the application window holds it.
ui::Element Harness(const HarnessProps& props) {
  auto light = ui::use_signal(false);
  auto chosen = ui::use_signal(false);
  return ui::div().id("app")(ui::component(
      screens::MainScreenWithContext, screens::MainScreenProps{props.project, ui::Callback<>([] {}), light, chosen}));
}

int run_child() {
  rt::Loop loop;
  // The tool check and the sign-in check stay off the machine's own tools.
  screens::MainJobs jobs;
  jobs.tools = [] { return std::vector<services::system_check::ToolStatus>{}; };
  screens::set_main_jobs(jobs);
  auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
  if (!app) return 1;
  (*app)->set_stylesheet(std::string(shell::stylesheet()));
  web::WindowConfig config{"DevOps", 1280, 820, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
  web::Window& window = (*app)->open_window(config);
  auto root = std::make_shared<ui::Root>(window, ui::component(Harness, HarnessProps{std::getenv("VEK_DEVOPS_PROJECT")}));
  window.set_message_handler([raw = root.get()](std::string_view text) { raw->on_message(text); });
  window.attach(root);
  (*app)->run();
  return 0;
}

TEST(WindowChild, Run) {
  if (!std::getenv("VEK_WINDOW_CHILD")) GTEST_SKIP() << "runs only as the child of the window tests";
  int code = run_child();
  std::fflush(stdout);
  std::_Exit(code);
}

void keep_screenshot(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                     const std::string& name) {
  // The dialogs fade in: the picture waits for their animations to end.
  control.eval(window, "await Promise.all(document.getAnimations().map((a) => a.finished));");
  const fs::path shot = folder / name;
  json size = control.call({{"op", "screenshot"}, {"window", window}, {"path", shot.string()}});
  EXPECT_GT(size["width"].get<int>(), 0);
  EXPECT_EQ(test_env::read_file(shot).substr(1, 3), "PNG");
  if (const char* keep = std::getenv("VEK_SCREENSHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(shot, fs::path(keep) / name, fs::copy_options::overwrite_existing);
  }
}

// A click on the first element matching SELECTOR (whose text contains TEXT).
std::string click(const std::string& selector, const std::string& text = "") {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.includes(" +
         json(text).dump() + ")); if (!el) throw new Error('no ' + " + json(selector).dump() + "); el.click();";
}

// Types VALUE into the INDEX-th header input of the panel.
std::string type_into(int index, const std::string& value) {
  return "const i = document.querySelectorAll('.devops-panel .settings-header input')[" + std::to_string(index) +
         "]; i.value = " + json(value).dump() + "; i.dispatchEvent(new Event('input', {bubbles: true}));";
}

void set_theme(window_driver::Control& control, std::uint64_t window, bool light) {
  const bool now = control.eval(window, "return document.body.classList.contains('light');").get<bool>();
  if (now == light) return;
  control.eval(window, click(".btn-theme"));
  control.eval(window, until(light ? "document.body.classList.contains('light')"
                                   : "!document.body.classList.contains('light')"));
}

TEST(DevOpsPanelWindow, PipelinesRunsAndDialogsInBothThemes) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/orders/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request"}}}})");
  peers::FakeCommands fakes;
  fakes.add("az", devops_fixture::project_rules());

  window_driver::Control control(temp.path() / "control");
  pid_t pid = window_driver::spawn({"/proc/self/exe", "--gtest_filter=WindowChild.Run"},
                                   {{"VEK_WINDOW_CHILD", "1"},
                                    {"VEK_CHILD_DATA_DIR", (temp.path() / "data").string()},
                                    {"VEK_DEVOPS_PROJECT", project.string()},
                                    {"VEK_TEST_CONTROL", (temp.path() / "control").string()},
                                    {"PATH", fakes.path_value()},
                                    {"DISPLAY", xvfb.display()},
                                    {"GDK_BACKEND", "x11"},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                    {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(control.accept()) << "the child never connected its control channel";
  std::uint64_t window = control.call({{"op", "windows"}})[0]["window"];
  const fs::path shots = temp.path() / "shots";
  fs::create_directories(shots);

  // The DevOps view opens from the toolbar; Load lists the pipelines.
  control.eval(window, until("document.querySelector('.view-btn[title^=\"DevOps\"]')"));
  control.eval(window, click(".view-btn[title^=\"DevOps\"]"));
  control.eval(window, until("document.querySelector('.devops-panel')"));
  control.eval(window, type_into(0, devops_fixture::kOrg));
  control.eval(window, type_into(1, devops_fixture::kProject));
  control.eval(window, click(".devops-panel .settings-header button", "Load"));
  control.eval(window, until("document.querySelectorAll('.devops-pipeline-row').length === 4"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.devops-left .settings-group-label')]"
                                 ".map((e) => e.textContent);"),
            json({"General", "Apps"}));

  // A pipeline: its runs, then its stage releases one by one.
  control.eval(window, click(".devops-pipeline-row", "api-ci"));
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
  control.eval(window, click(".view-btn[title^=\"Workflows\"]"));
  control.eval(window, until("document.querySelector('.devops-panel').offsetParent === null"));
  control.eval(window, click(".view-btn[title^=\"DevOps\"]"));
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
  control.eval(window, click("#run-dialog button", "⎘"));
  // A second round trip: the click's message has reached the child's UI thread.
  control.eval(window, "return 1;");
  auto read = proc::run_capture(proc::Command{{"xclip", "-o", "-selection", "clipboard"}, {{"DISPLAY", xvfb.display()}}},
                                std::chrono::seconds(10));
  ASSERT_TRUE(read.ok()) << read.error();
  const std::string pasted = read->out;
  EXPECT_EQ(pasted, "feature/x");
  control.eval(window, click("#run-dialog-footer button", "Cancel"));
  control.eval(window, until("!document.querySelector('#run-dialog')"));

  // The queue dialog lists the branches.
  control.eval(window, click(".devops-runs-toolbar button", "Build"));
  control.eval(window, until("document.querySelector('#run-dialog select')"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('#run-dialog option')].map((o) => [o.value, o.selected]);"),
            json::array({json::array({"develop", true}), json::array({"main", false})}));
  keep_screenshot(control, window, shots, "devops-queue-dark.png");
  set_theme(control, window, true);
  keep_screenshot(control, window, shots, "devops-queue-light.png");

  control.call({{"op", "close"}, {"window", window}});
  EXPECT_TRUE(control.wait_closed(window));
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

}  // namespace
