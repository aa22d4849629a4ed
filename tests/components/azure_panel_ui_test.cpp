// The Azure Workflows panel in its slot and the link dialog in a real window
// under a private Xvfb, with the program's stylesheet and a scripted `az` on
// PATH: the slot slides open, the panel shows its stats, table and the
// overwrite confirmation, and the dialog lists two sites. Screenshots of
// both themes are kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set; it
// inherits the fake's PATH and copies the parent's configuration.
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/azure_link_dialog.h"
#include "components/azure_panel.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
using nlohmann::json;
using services::azure_sync::DiffStatus;
using window_driver::until;

struct AzurePanelHarnessProps {
  std::string project;
  bool operator==(const AzurePanelHarnessProps&) const = default;
};

// The panel in a slot as the main screen holds it, a button that opens it,
// and the link dialog behind another button.
ui::Element AzurePanelHarness(const AzurePanelHarnessProps& props) {
  auto open = ui::use_signal(false);
  auto dialog = ui::use_signal(false);
  auto cache = ui::use_signal(std::map<std::string, DiffStatus>());
  auto link = ui::use_signal([&] {
    const auto cfg = config::load();
    const auto found = cfg.workspace_links.find(props.project);
    return found == cfg.workspace_links.end() ? std::nullopt : std::optional(found->second);
  });
  return ui::div().attr("style", "display:flex; height:100vh;")(
      ui::div().attr("style", "flex:1")(
          ui::button().id("open-panel").on_click([open] { open.set(!open.peek()); })("Azure"),
          ui::button().id("open-dialog").on_click([dialog] { dialog.set(true); })("Link")),
      ui::when(dialog.get(), [&] {
        return ui::component(components::AzureLinkDialog, components::AzureLinkDialogProps{props.project, dialog, {}});
      }),
      ui::div().id("az-panel-slot").cls("open", open.get())(ui::component(
          components::AzurePanel,
          components::AzurePanelProps{props.project, cache, link, open, {}})));
}

TEST(AzurePanelWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::adopt_parent_config();
  window_child::run("Azure", 1180, 760,
                    [] { return ui::component(AzurePanelHarness, AzurePanelHarnessProps{std::getenv("VEK_PROJECT")}); });
}

using window_driver::keep_screenshot;

std::string workflow_json(const std::string& marker) {
  return R"({"definition": {"actions": {")" + marker + R"(": {"type": "Compose"}}}, "kind": "Stateful"})";
}

json deployed(const std::string& marker) {
  return {{"properties",
           {{"files",
             {{"workflow.json", {{"definition", {{"actions", {{marker, {{"type", "Compose"}}}}}}}, {"kind", "Stateful"}}}}}}}};
}

json az_rules() {
  const std::string site = "re:.*/sites/orders-app";
  json value = json::array();
  for (const char* name : {"audit-flow", "billing-flow", "orders-flow", "refunds-flow"}) {
    value.push_back({{"name", std::string("orders-app/") + name},
                     {"properties", {{"health", {{"state", std::string(name) == "refunds-flow" ? "Unhealthy" : "Healthy"}}}}}});
  }
  auto rest = [&](const std::string& path, const std::string& out) {
    return json{{"args", {"rest", "--method", "GET", "--url", site + path + "\\?api-version=.*"}}, {"stdout", out}};
  };
  return json::array({
      rest("/workflows", json{{"value", value}}.dump()),
      rest("/workflows/orders-flow", deployed("o").dump()),
      rest("/workflows/billing-flow", deployed("changed").dump()),
      rest("/workflows/audit-flow", deployed("a").dump()),
      rest("/hostruntime/admin/vfs/site/wwwroot/parameters.json", R"({"p": {"value": 1}})"),
      rest("/hostruntime/admin/vfs/site/wwwroot/connections.json", R"({"managedApiConnections": {"sb": {}}})"),
      {{"args", {"resource", "list", "--resource-type", "Microsoft.Web/sites", "**"}},
       {"stdout", R"([{"name": "orders-app", "rg": "rg-orders", "id": "/subscriptions/sub-1/resourceGroups/rg-orders/x"},
                      {"name": "orders-app-test", "rg": "rg-orders-test", "id": "/subscriptions/sub-1/resourceGroups/rg-orders-test/x"}])"}},
      {{"stdout", ""}, {"stderr", "ERROR: unexpected call"}, {"exit", 2}},
  });
}

TEST(AzurePanelWindow, SlidesOpenShowsTheComparisonAndTheLinkDialog) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/logic_apps/orders-flow/workflow.json", workflow_json("o"));
  temp.write("orders/logic_apps/billing-flow/workflow.json", workflow_json("b"));
  temp.write("orders/logic_apps/audit-flow/workflow.json", workflow_json("a"));
  temp.write("orders/logic_apps/parameters.json", R"({"p": {"value": 1}})");
  temp.write("orders/logic_apps/connections.json", R"({"managedApiConnections": {}})");
  config::save(config::AppConfig{});
  config::update([&](config::AppConfig& cfg) {
    auto& link = cfg.workspace_links[project.string()];
    link.subscription_id = "sub-1";
    link.resource_group = "rg-orders";
    link.logic_app_name = "orders-app";
  });
  az_test::FakeAz az(az_rules());

  auto child = window_child::open(temp.path(), {.env = {{"VEK_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  control.eval(window, until("document.getElementById('az-panel-slot')"));
  // Closed, only its 1 px border shows.
  EXPECT_EQ(control.eval(window, "return document.getElementById('az-panel-slot').getBoundingClientRect().width;"), 1);
  // The slot slides to its panel's width once the transition has ended: in
  // this 1180 px window, what is left beside the list and the run detail.
  control.eval(window,
               "const slot = document.getElementById('az-panel-slot');"
               "const ended = new Promise((r) => slot.addEventListener('transitionend', r, {once: true}));"
               "document.getElementById('open-panel').click(); await ended;");
  json slot = control.eval(window,
                           "const s = document.getElementById('az-panel-slot'); const c = getComputedStyle(s);"
                           "return [s.getBoundingClientRect().width, c.transitionDuration,"
                           "  document.getElementById('az-panel').getBoundingClientRect().width];");
  EXPECT_EQ(slot[0], 554);
  EXPECT_EQ(slot[2], slot[0]);
  EXPECT_EQ(slot[1].get<std::string>().substr(0, 5), "0.28s");

  control.eval(window, until("document.querySelector('.az-stats-bar') && !document.querySelector('.az-panel-computing')"
                             " && !document.querySelector('.az-sync-checking')"));
  json stats = control.eval(window, "return [...document.querySelectorAll('.az-stat')].map((s) => s.textContent);");
  EXPECT_EQ(stats, json({"≠ 2 differ", "✅ 3 in sync", "· 4 total"}));
  keep_screenshot(control, window, temp.path(), "azure-panel-dark.png");

  control.eval(window,
               "[...document.querySelectorAll('.az-wf-row')].find((r) => r.textContent.includes('billing-flow'))"
               "  .querySelector('.az-pull-btn').click();" + until("document.querySelector('.az-confirm-modal')"));
  keep_screenshot(control, window, temp.path(), "azure-panel-confirm-dark.png");
  control.eval(window, "document.body.className = 'light';");
  keep_screenshot(control, window, temp.path(), "azure-panel-confirm-light.png");
  control.eval(window, "document.querySelector('.az-confirm-backdrop').click();" +
                           until("!document.querySelector('.az-confirm-modal')"));
  keep_screenshot(control, window, temp.path(), "azure-panel-light.png");
  // Nothing lists the project's workflows here (no Functions host runs): the
  // local copies are found on disk, and Cancel leaves the edited one as it is.
  control.eval(window,
               "[...document.querySelectorAll('.az-wf-row')].find((r) => r.textContent.includes('billing-flow'))"
               "  .querySelector('.az-pull-btn').click();" + until("document.querySelector('.az-confirm-modal')") +
               "[...document.querySelectorAll('.az-confirm-actions button')].find((b) => b.textContent === 'Cancel')"
               "  .click();" + until("!document.querySelector('.az-confirm-modal')"));
  EXPECT_EQ(test_env::read_file(project / "logic_apps/billing-flow/workflow.json"), workflow_json("b"));

  control.eval(window, "document.getElementById('open-dialog').click();" +
                           until("document.querySelectorAll('.onboarding-item').length === 2"));
  keep_screenshot(control, window, temp.path(), "azure-link-dialog-light.png");
  control.eval(window, "document.body.className = '';");
  keep_screenshot(control, window, temp.path(), "azure-link-dialog-dark.png");

  child->close();
}

}  // namespace
