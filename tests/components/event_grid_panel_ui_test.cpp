// The settings editor's Event Grid and Service Bus tabs in a real window
// under a private Xvfb, with the program's stylesheet and a scripted `az` on
// PATH: two topics compared, and two Service Bus sides with property rows.
// Screenshots are kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set; it
// inherits the fake's PATH and copies the parent's configuration.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/settings_editor.h"
#include "platform/ui/component.h"
#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
using nlohmann::json;
using window_driver::until;

// Skips in an ordinary run, so listing or running the whole binary opens no window. In the child,
// the parent's configuration is adopted before the window is built, because the editor reads its
// workspace links from there.
TEST(EventGridPanelWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::adopt_parent_config();
  window_child::run("Settings", 1180, 760, [] {
    // The project path comes from the variable that the parent test passes to `open`; it is also
    // the key under which the parent stored the first workspace link.
    return ui::component(components::settings_editor::SettingsEditor,
                         components::settings_editor::SettingsEditorProps{std::getenv("VEK_PROJECT")});
  });
}

using window_driver::keep_screenshot;

// Matches the tab's whole text, so the label must include its emoji. `dump()` turns it into a
// quoted JavaScript string. If no tab matches, `find` gives undefined and the click throws in the
// page.
std::string click_tab(const std::string& label) {
  return "[...document.querySelectorAll('.settings-tab')].find((b) => b.textContent === " + json(label).dump() +
         ").click();";
}

// Setting `value` from a script fires no event, so the change event is sent by hand, bubbling to
// reach a listener higher up. The braces keep `s` local, which lets two choices be joined in one
// script.
std::string choose(int select, const std::string& value) {
  return "{ const s = document.querySelectorAll('.eg-compare-bar select')[" + std::to_string(select) +
         "]; s.value = " + json(value).dump() + "; s.dispatchEvent(new Event('change', {bubbles: true})); }";
}

// The subject prefix is the same for each subscription built here, so differences between two
// sides come from the name, event types, endpoint or state.
json subscription(const std::string& name, const json& types, const std::string& url, const std::string& state) {
  return {{"name", name},
          {"provisioningState", state},
          {"destination", {{"endpointType", "WebHook"}, {"properties", {{"endpointUrl", url}}}}},
          {"filter", {{"includedEventTypes", types}, {"subjectBeginsWith", "/orders"}}}};
}

// The scripted replies tell the two sides apart by `--topic-name` and `--namespace-name`. The last
// rule has no argument pattern and exits with 2, so a call that no other rule describes shows up
// as a failure instead of passing as empty data.
json event_grid_panel_az_rules() {
  const json topics = json::array(
      {{{"name", "orders-dev"}, {"id", "/subscriptions/s/resourceGroups/rg-dev/providers/p/topics/orders-dev"},
        {"endpoint", "https://orders-dev.westeurope-1.eventgrid.azure.net/api/events"}, {"location", "westeurope"}},
       {{"name", "orders-prod"}, {"id", "/subscriptions/s/resourceGroups/rg-prod/providers/p/topics/orders-prod"},
        {"endpoint", "https://orders-prod.westeurope-1.eventgrid.azure.net/api/events"}, {"location", "westeurope"},
        {"inputSchema", "CloudEventSchemaV1_0"}}});
  // Both topics send `to-order-flow` to this same URL, so the endpoint is not what makes that pair
  // differ. The `sig` value is a marker that the test later looks for in the visible text.
  const std::string flow = "https://prod-12.westeurope.logic.azure.com/workflows/abc/triggers/manual/paths/invoke?api-version=2016-10-01&sig=SECRETSIG";
  // A braced list of plain strings becomes a JSON array; nlohmann makes an object only when each
  // element is itself a pair starting with a string.
  const json dev_subs = json::array({subscription("to-order-flow", {"Order.Created", "Order.Paid"}, flow, "Succeeded"),
                                     subscription("to-audit", {"Order.Created"}, "https://audit.example/hook", "Succeeded")});
  // Against the dev list this gives one case of each kind: `to-order-flow` is on both sides but
  // lacks `Order.Paid` here, `to-audit` is missing, and `to-archive` is new, with no event types.
  const json prod_subs = json::array({subscription("to-order-flow", {"Order.Created"}, flow, "Succeeded"),
                                      subscription("to-archive", json::array(), "https://archive.example/in", "Creating")});
  // Fills in a complete queue and then lets `extra` overwrite the same keys, so each queue below
  // states just what sets it apart.
  auto queue = [](const std::string& name, json extra) {
    json q = {{"name", name}, {"status", "Active"}, {"maxSize", 1024}, {"msgCount", 0}, {"dlq", 0},
              {"requiresSession", false}, {"maxDelivery", 10}, {"lockDuration", "PT1M"},
              {"defaultTtl", "P14D"}, {"autoDelete", "P10675199DT2H48M5.4775807S"}};
    q.update(extra);
    return q;
  };
  // The counts choose the badge in the dev column: 12 messages give `📨12`, while `billing` with 4
  // messages and 2 dead letters shows `💀2`. The session flag on `audit` gives the lock.
  const json dev_queues = json::array({queue("orders", {{"msgCount", 12}}), queue("billing", {{"dlq", 2}, {"msgCount", 4}}),
                                       queue("audit", {{"requiresSession", true}})});
  // `orders` differs from dev in two properties, which become the two property rows. `billing`
  // passes `json::object()` because a bare `{}` would be null, and `update` throws on a value that
  // is not an object.
  const json prod_queues = json::array({queue("orders", {{"maxDelivery", 5}, {"lockDuration", "PT5M"}}),
                                        queue("billing", json::object())});
  return json::array({
      {{"args", {"eventgrid", "topic", "list", "**"}}, {"stdout", topics.dump()}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "--subscription", "*", "--resource-group", "*", "--topic-name", "orders-dev", "-o", "json"}},
       {"stdout", dev_subs.dump()}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "--subscription", "*", "--resource-group", "*", "--topic-name", "orders-prod", "-o", "json"}},
       {"stdout", prod_subs.dump()}},
      {{"args", {"eventgrid", "system-topic", "list", "**"}},
       {"stdout", R"([{"name": "blob-events", "source": "/subscriptions/s/resourceGroups/rg-dev/providers/Microsoft.Storage/storageAccounts/ordersdata", "topicType": "Microsoft.Storage.StorageAccounts"}])"}},
      {{"args", {"eventgrid", "system-topic", "event-subscription", "list", "**"}},
       {"stdout", json::array({subscription("blob-created", {"Microsoft.Storage.BlobCreated"},
                                            "https://prod-3.westeurope.logic.azure.com/workflows/def?sig=X", "Succeeded")})
                      .dump()}},
      {{"args", {"servicebus", "queue", "list", "--subscription", "*", "--resource-group", "*", "--namespace-name", "bus-dev", "**"}}, {"stdout", dev_queues.dump()}},
      {{"args", {"servicebus", "queue", "list", "--subscription", "*", "--resource-group", "*", "--namespace-name", "bus-prod", "**"}}, {"stdout", prod_queues.dump()}},
      {{"stdout", ""}, {"stderr", "ERROR: unexpected call"}, {"exit", 2}},
  });
}

// The queue name is pasted between two raw strings without escaping, so it must hold no quotes or
// backslashes.
std::string sb_trigger(const std::string& queue) {
  return R"({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": ")" + queue +
         R"("}, "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus",
         "operationId": "receiveQueueMessages"}}})";
}

TEST(SettingsAzureTabsWindow, ComparesTwoTopicsAndTwoServiceBusSides) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  // The project's own workflows read `orders` and `billing` but not `audit`, which is why `audit`
  // later shows a dash in the column before the two sides.
  temp.write("orders/logic_apps/orders-flow/workflow.json",
             R"({"definition": {"triggers": {"t": )" + sb_trigger("orders") + "}}}");
  temp.write("orders/logic_apps/billing-flow/workflow.json",
             R"({"definition": {"triggers": {"t": )" + sb_trigger("billing") + "}}}");
  temp.write("orders/logic_apps/local.settings.json", R"({"Values": {}})");
  // Starts from a default configuration and then adds the two links. Both writes must come before
  // the child opens, since it takes its copy at startup.
  config::save(config::AppConfig{});
  config::update([&](config::AppConfig& cfg) {
    auto& dev = cfg.workspace_links[project.string()];
    dev.subscription_id = "sub-dev";
    dev.resource_group = "rg-dev";
    // This side is stored as a full host name and the other as a bare name, yet the scripted calls
    // expect `bus-dev` and `bus-prod`. The panel has to cut the host suffix before it calls `az`.
    dev.sb_namespace = "bus-dev.servicebus.windows.net";
    auto& prod = cfg.workspace_links["/other/prod-project"];
    prod.subscription_id = "sub-prod";
    prod.resource_group = "rg-prod";
    prod.sb_namespace = "bus-prod";
  });
  // Must exist before the child is opened, so that the child inherits a PATH on which the fake is
  // found.
  az_test::FakeAz az(event_grid_panel_az_rules());

  auto child = window_child::open(temp.path(), {.env = {{"VEK_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  control.eval(window, until("document.querySelector('.settings-tab')"));
  // Three blocks are the two topics plus the one system topic, so this also waits for the system
  // topic listing.
  control.eval(window, click_tab("⚡ Event Grid") + until("document.querySelectorAll('.eg-topic-block').length === 3"));
  control.eval(window, choose(0, "0") + choose(1, "1") + until("document.querySelector('.eg-compare-grid')"));
  json grid = control.eval(window,
      "return [...document.querySelectorAll('.eg-compare-name')].map((n) => [n.textContent,"
      "  n.classList.contains('eg-compare-diff')]);");
  EXPECT_EQ(grid, json::array({json::array({"to-order-flow", true}), json::array({"to-audit", true}),
                               json::array({"to-archive", true})}));
  // The computed column list holds one size per track, so splitting it at spaces counts the
  // tracks. Getting `grid` and 3 shows that the stylesheet reached the page, which class names
  // alone would not.
  json style = control.eval(window,
      "const g = getComputedStyle(document.querySelector('.eg-compare-grid'));"
      "return [g.display, g.gridTemplateColumns.split(' ').length];");
  EXPECT_EQ(style, json({"grid", 3}));
  EXPECT_EQ(control.eval(window, "return document.body.innerText.includes('SECRETSIG');"), false);
  keep_screenshot(control, window, temp.path(), "eventgrid-compare.png");

  // The endpoint overlay takes the focus; Escape closes it.
  control.eval(window, "document.querySelector('.eg-table td.eg-endpoint').click();" +
                           until("document.querySelector('.env-detail-overlay')"));
  // The overlay may be in the page before it has the focus. If so, the script returns a promise
  // that resolves on the focus event, instead of failing on a check made too early.
  EXPECT_EQ(control.eval(window,
                         "const o = document.querySelector('.env-detail-overlay');"
                         "return document.activeElement === o ? o.className :"
                         "  new Promise((r) => o.addEventListener('focus', () => r(o.className), {once: true}));"),
            "env-detail-overlay");
  keep_screenshot(control, window, temp.path(), "eventgrid-overlay.png");
  // The key goes to the focused element, not to the overlay by selector, so closing depends on the
  // focus checked above.
  control.eval(window, "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));" +
                           until("!document.querySelector('.env-detail-overlay')"));

  control.eval(window, click_tab("🚌 Service Bus") + until("document.querySelectorAll('.eg-compare-bar select').length === 2"
                                                           " && document.querySelectorAll('.env-compare-row').length === 2"));
  // Four headers are the queue name, the project's own column and the two chosen sides. Waiting
  // for the property rows as well keeps the next read from seeing a half-filled table.
  control.eval(window, choose(0, "0") + choose(1, "1") +
                           until("document.querySelectorAll('.env-compare-table th').length === 4 &&"
                                 " document.querySelectorAll('.sb-prop-row').length === 2"));
  json rows = control.eval(window,
      "return [...document.querySelectorAll('.env-compare-table tbody tr')].map((r) =>"
      "  [r.className, ...[...r.cells].map((c) => c.textContent)]);");
  // `audit` differs because it exists on one side. `billing` has messages and dead letters on dev
  // alone but is not marked, so counts are no difference. `orders` is marked for 10 against 5
  // deliveries and PT1M against PT5M, and its property rows follow it.
  EXPECT_EQ(rows, json::array({json::array({"env-compare-row has-diff", "audit", "—", "✓ 🔒", "—"}),
                               json::array({"env-compare-row", "billing", "✓", "✓💀2", "✓"}),
                               json::array({"env-compare-row has-diff", "orders", "✓", "✓📨12", "✓"}),
                               json::array({"env-compare-row sb-prop-row", "  └ maxDelivery", "", "10", "5"}),
                               json::array({"env-compare-row sb-prop-row", "  └ lockDuration", "", "PT1M", "PT5M"})}));
  keep_screenshot(control, window, temp.path(), "servicebus-compare.png");

  control.eval(window, "document.body.className = 'light';");
  keep_screenshot(control, window, temp.path(), "servicebus-compare-light.png");

  child->close();
}

}  // namespace
