// The run dialog and its gate in a real window under a private Xvfb: a body
// typed with real key presses into the dialog of a workflow that is not ready
// to run survives the gate, and the dialog opened again offers it. A tooltip
// shown when a dialog opens is not drawn above it.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/tooltip.h"
#include "handlers/workflow_select.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "screens/main_parts.h"
#include "screens/main_screen.h"
#include "session/project_session.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/endpoints.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

struct GateRootProps {
  std::string dir;
  bool operator==(const GateRootProps&) const = default;
};

// The main screen's run dialogs, opened by a button as the ▶ of the list does.
ui::Element GateRoot(const GateRootProps& props) {
  static session::ProjectSession ctx(props.dir, ui::Signal<bool>(false), ui::Signal<bool>(false),
                                     test_env::endpoints());
  screens::provide_session(ctx);
  const std::string dir = props.dir;
  return ui::div()(components::tooltip("Trigger workflow", ui::button().id("open").on_click([dir] {
                     handlers::workflow_select::handle_open_dialog(ctx.runs, ctx.view, ctx.tasks, "w", "manual",
                                                                   "Request", dir);
                   })("▶ Trigger"), "bottom"),
                   ui::component(screens::RunDialogs, screens::ProjectProps{dir, std::nullopt}));
}

TEST(RunGateWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Run gate", 1000, 700,
                    [] { return ui::component(GateRoot, GateRootProps{std::getenv("VEK_GATE_PROJECT")}); });
}

void run_gate_click(window_driver::Control& control, std::uint64_t window, const std::string& expr) {
  json r = control.eval(window, "const r = (" + expr + ").getBoundingClientRect();"
                                "return [r.x + r.width / 2, r.y + r.height / 2];");
  control.call({{"op", "click"}, {"window", window}, {"x", r[0].get<double>()}, {"y", r[1].get<double>()}});
}

TEST(RunGateWindow, ABodyTypedBeforeTheGateIsOfferedAgain) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  // The workflow uses a connection connections.json does not define: gated.
  temp.write("orders/w/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request"}}, "actions": {
    "a": {"inputs": {"serviceProviderConfiguration": {"connectionName": "ghost"}}}}}})");
  temp.write("orders/local.settings.json", R"({"IsEncrypted": false, "Values": {}})");

  auto child = window_child::open(temp.path(), {.env = {{"VEK_GATE_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  const std::string textarea = "document.getElementById('run-dialog-textarea')";

  control.eval(window, until("document.getElementById('open')"));
  // The tooltip as hovering shows it; a stylesheet rule that wins over it
  // hides it while a dialog is open.
  const std::string tip = "document.querySelector('.tooltip-text')";
  control.eval(window, tip + ".style.transition = 'none';" + tip + ".style.visibility = 'visible';" + tip +
                           ".style.opacity = '1';");
  const std::string shown = "return getComputedStyle(" + tip + ").visibility;";
  EXPECT_EQ(control.eval(window, shown), "visible");
  run_gate_click(control, window, "document.getElementById('open')");
  control.eval(window, until(textarea));
  EXPECT_EQ(control.eval(window, shown), "hidden") << "the tooltip stays under the dialog";
  run_gate_click(control, window, textarea);
  control.eval(window, textarea + ".select();");
  const std::string typed = R"({"typed": 7})";
  control.call({{"op", "type"}, {"window", window}, {"text", typed}});
  // Typing changes a property, which no mutation observer sees: the page
  // looks again on every frame until the keys are in (the eval's own bound
  // is the deadline).
  control.eval(window, "await new Promise((resolve) => { const look = () => " + textarea + ".value === " +
                           json(typed).dump() + " ? resolve() : requestAnimationFrame(look); look(); });");

  // Run: the gate takes the dialog's place; Cancel closes it.
  run_gate_click(control, window, "document.querySelector('#run-dialog-footer .btn-run')");
  control.eval(window, until("document.querySelector('#run-dialog.run-gate-dialog')"));
  run_gate_click(control, window, "document.querySelector('#run-dialog-footer .btn-small')");
  control.eval(window, until("!document.getElementById('run-dialog')"));
  EXPECT_EQ(control.eval(window, shown), "visible");

  run_gate_click(control, window, "document.getElementById('open')");
  control.eval(window, until(textarea));
  EXPECT_EQ(control.eval(window, "return " + textarea + ".value;"), typed);
}

}  // namespace
