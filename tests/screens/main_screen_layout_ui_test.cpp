// The main screen in a real window under a private Xvfb, at the default
// 1280 × 820 and at 1024 × 700, in both themes, on a project of 66 workflows
// with long names (every other one using connections), 18 of them deployed,
// a long account name with a tenant mismatch, a failed run, a busy storage
// debug log and a real Azurite with nested blobs. In every view,
// with each Connectors tab, each console tab and the Azure panel open in
// turn, every visible button, tab and input is the element found at its own
// centre (nothing paints over it) and is at least 8 px in both directions.
//
// The child is this same test binary re-run (tests/support/window_child.h);
// it inherits the scripted `az` on PATH and copies the parent's configuration.
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "screens/main_effects.h"
#include "screens/main_parts.h"
#include "screens/main_screen.h"
#include "services/azurite_client.h"
#include "services/config.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/platform/web/window_driver.h"
#include "tests/services/az_test_support.h"
#include "tests/support/azurite.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/endpoints.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"
#include "utils/utils.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

constexpr int kWorkflows = 66;
constexpr int kDeployed = 18;

std::string long_name(int i) {
  return "order-intake-and-fulfilment-with-retries-and-dead-lettering-" + std::to_string(100 + i);
}

struct MainScreenLayoutHarnessProps {
  std::string project;
  services::LocalEndpoints endpoints;
  bool operator==(const MainScreenLayoutHarnessProps&) const = default;
};

// The main screen with Azurite running and every workflow listed once it
// is shown, as a running host lists them (the listing rescans the
// workflows' connectors).
ui::Element MainScreenLayoutHarness(const MainScreenLayoutHarnessProps& props) {
  auto light = ui::use_signal(false);
  auto chosen = ui::use_signal(false);
  auto holder = ui::use_signal([&] {
    auto ctx = std::make_shared<session::ProjectSession>(props.project, light, chosen, props.endpoints);
    ctx->local.azurite_state.set(services::process::ServiceState::Running);
    return ctx;
  });
  screens::provide_session(*holder.peek());
  // Posted, so the screen's own effects have run first, as they have before
  // a host answers.
  ui::use_effect([ctx = holder.peek()] {
    rt::post([ctx] {
      std::vector<services::workflows::WorkflowItem> items;
      for (int i = 0; i < kWorkflows; ++i) {
        services::workflows::WorkflowItem item;
        item.name = long_name(i);
        item.trigger_type = "Request";
        item.healthy = true;
        items.push_back(item);
      }
      ctx->runs.workflows.set(std::move(items));
    });
  });
  return ui::div().id("app")(
      ui::component(screens::MainScreen, screens::MainScreenViewProps{props.project, ui::Callback<>([] {})}));
}

TEST(MainScreenLayoutWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::adopt_parent_config();
  window_child::run("Layout", 1280, 820, [] {
    screens::MainJobs jobs;
    jobs.tools = services::system_check::ToolCheck{};
    jobs.sign_in = [] {
      return screens::SignInCheck{
          session::AzLogin(std::string("developer.with.a.long.name@contoso-enterprises.onmicrosoft.com")),
          std::string("99999999-0000-0000-0000-000000000000")};
    };
    screens::set_main_jobs(jobs);
    services::LocalEndpoints endpoints = test_env::endpoints();
    endpoints.blob_port = std::atoi(std::getenv("VEK_BLOB_PORT"));
    endpoints.management_port = std::atoi(std::getenv("VEK_MANAGEMENT_PORT"));
    endpoints.azurite_dir = std::getenv("VEK_AZURITE_DIR");
    return ui::component(MainScreenLayoutHarness, MainScreenLayoutHarnessProps{std::getenv("VEK_PROJECT"), endpoints});
  });
}

// The problems of the controls that show: covered at their centre, or
// smaller than 8 px. A control scrolled out of its scroller, or clipped away
// by a closed slot, does not show.
constexpr const char* kGuard = R"js(
const describe = (e) => {
  if (!e) return 'nothing';
  const cls = typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : '';
  const text = (e.textContent || e.value || e.placeholder || e.title || '').trim().replace(/\s+/g, ' ').slice(0, 30);
  return e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + cls + (text ? ' "' + text + '"' : '');
};
const clipOf = (e) => {
  let c = {l: 0, t: 0, r: innerWidth, b: innerHeight};
  for (let p = e.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const q = p.getBoundingClientRect();
    c = {l: Math.max(c.l, q.left), t: Math.max(c.t, q.top), r: Math.min(c.r, q.right), b: Math.min(c.b, q.bottom)};
  }
  return c;
};
const problems = [];
for (const e of document.querySelectorAll('button, input, select, textarea, [role="tab"]')) {
  const s = getComputedStyle(e);
  if (e.getClientRects().length === 0 || s.visibility !== 'visible' || s.opacity === '0') continue;
  if (e.type === 'hidden') continue;
  const b = e.getBoundingClientRect();
  const x = b.left + b.width / 2, y = b.top + b.height / 2;
  const c = clipOf(e);
  if (x < c.l || x >= c.r || y < c.t || y >= c.b) continue;
  if (b.width < 8 || b.height < 8) problems.push(describe(e) + ' is ' + Math.round(b.width) + '×' + Math.round(b.height));
  const hit = document.elementFromPoint(x, y);
  if (!hit || (hit !== e && !e.contains(hit))) problems.push(describe(e) + ' is covered by ' + describe(hit));
}
return problems;
)js";

// Waits for the page's finite animations and transitions, then two frames.
constexpr const char* kSettle =
    "await Promise.allSettled(document.getAnimations()"
    "  .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished));"
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

// The run detail beside an open side panel: at least 380 px wide, its
// header buttons on at most two rows, its first action row above the console.
constexpr const char* kDetailUsable = R"js(
const detail = document.getElementById('detail').getBoundingClientRect();
const tops = new Set([...document.querySelectorAll('.detail-header-right .btn')]
  .filter((b) => b.getClientRects().length > 0).map((b) => Math.round(b.getBoundingClientRect().top)));
const row = document.querySelector('.action-row').getBoundingClientRect();
return detail.width >= 380 && tops.size <= 2 && row.top < document.getElementById('log-panel').getBoundingClientRect().top;
)js";

// A script that resolves true once the statements BODY (ending in a
// return) return true; a layout that never gets there ends in the control
// channel's time-out.
std::string holds(const std::string& body) { return until("(() => {" + body + "})()") + "return true;"; }

// Rows with connector icons are as high as rows without.
constexpr const char* kRowsOfOneHeight =
    "return new Set([...document.querySelectorAll('.workflow-item')]"
    "  .map((r) => Math.round(r.getBoundingClientRect().height))).size === 1;";

// The Graph view's node filter popup shows: its heading counts the nodes.
constexpr const char* kFilterOpen =
    "[...document.querySelectorAll('span')].some((s) => /^\\d+ nodes/.test(s.textContent) && s.offsetParent)";

std::string main_screen_layout_click(const std::string& selector, const std::string& text = "") {
  return "{ const el = [...document.querySelectorAll(" + json(selector).dump() +
         ")].find((e) => (e.textContent + ' ' + e.title).includes(" + json(text).dump() +
         ")); if (!el) throw new Error('no ' + " + json(selector + " " + text).dump() + "); el.click(); }";
}

// Clicks the SELECTOR element whose text or title holds TEXT and waits
// until it is the active one.
std::string main_screen_layout_choose(const std::string& selector, const std::string& text) {
  return main_screen_layout_click(selector, text) + until("[...document.querySelectorAll(" + json(selector + ".active").dump() +
                                       ")].some((e) => (e.textContent + ' ' + e.title).includes(" + json(text).dump() +
                                       "))");
}

std::string open_slot(const std::string& slot, bool open, const std::string& button) {
  return "if (document.querySelector('#" + slot + "').classList.contains('open') !== " + (open ? "true" : "false") +
         ") " + main_screen_layout_click(".btn-panel", button) +
         until(std::string(open ? "" : "!") + "document.querySelector('#" + slot + "').classList.contains('open')");
}

json main_screen_layout_az_rules() {
  json value = json::array();
  for (int i = 0; i < kDeployed; ++i) {
    value.push_back({{"name", "orders-and-fulfilment-logic-app-production/" + long_name(i)},
                     {"properties", {{"health", {{"state", "Healthy"}}}}}});
  }
  const std::string site = "re:.*/sites/orders-and-fulfilment-logic-app-production";
  auto rest = [&](const std::string& path, const std::string& out) {
    return json{{"args", {"rest", "--method", "GET", "--url", site + path + "\\?api-version=.*"}}, {"stdout", out}};
  };
  return json::array({
      rest("/workflows", json{{"value", value}}.dump()),
      rest("/hostruntime/admin/vfs/site/wwwroot/parameters.json", R"({"p": {"value": 2}})"),
      rest("/hostruntime/admin/vfs/site/wwwroot/connections.json", R"({"managedApiConnections": {"sb": {}}})"),
      {{"args", {"rest", "**"}},
       {"stdout", R"({"properties": {"files": {"workflow.json": {"definition": {"actions": {}}}}}})"}},
      {{"stdout", "[]"}},
  });
}

class MainScreenLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string workflow =
        R"J({"definition":{"triggers":{"manual":{"type":"Request","kind":"Http"}},"actions":{
           "Send":{"type":"ServiceProvider","inputs":{"serviceProviderConfiguration":{"connectionName":"serviceBus",
           "operationId":"sendMessage","serviceProviderId":"/serviceProviders/serviceBus"}}}}},"kind":"Stateful"})J";
    // Every other workflow uses no connection, so its row has no connector icon.
    const std::string plain = R"J({"definition":{"triggers":{"manual":{"type":"Request","kind":"Http"}},"actions":{}},"kind":"Stateful"})J";
    for (int i = 0; i < kWorkflows; ++i) {
      temp_.write("orders/" + long_name(i) + "/workflow.json", i % 2 == 0 ? workflow : plain);
    }
    temp_.write("orders/host.json", "{}");
    temp_.write("orders/parameters.json", R"({"p": {"value": 1}})");
    temp_.write("orders/connections.json", R"J({"serviceProviderConnections": {
      "serviceBus": {"parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
                     "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
      "sql": {"parameterValues": {"connectionString": "@appsetting('sql_connectionString')"},
              "serviceProvider": {"id": "/serviceProviders/sql"}},
      "blobs": {"parameterValues": {"connectionString": "@appsetting('AzureWebJobsStorage')"},
                "serviceProvider": {"id": "/serviceProviders/AzureBlob"}},
      "cosmos": {"parameterValues": {"connectionString": "@appsetting('cosmos_connectionString')"},
                 "serviceProvider": {"id": "/serviceProviders/AzureCosmosDB"}},
      "sftp": {"parameterValues": {"sshHostAddress": "@appsetting('sftp_host')", "userName": "@appsetting('sftp_user')"},
               "serviceProvider": {"id": "/serviceProviders/Sftp"}}}})J");
    temp_.write("orders/local.settings.json", R"({"IsEncrypted": false, "Values": {
      "AzureWebJobsStorage": "UseDevelopmentStorage=true", "FUNCTIONS_WORKER_RUNTIME": "dotnet",
      "serviceBus_connectionString": "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=SAS_KEY_VALUE;UseDevelopmentEmulator=true;",
      "sql_connectionString": "Server=localhost,1433;Database=orders-and-fulfilment;User Id=sa;Password=x;TrustServerCertificate=true",
      "cosmos_connectionString": "AccountEndpoint=https://localhost:8081/;AccountKey=x",
      "sftp_host": "sftp.partner-with-a-long-host-name.example", "sftp_user": "orders"}})");
    services::config::save(services::config::AppConfig{});
    services::config::update([&](services::config::AppConfig& cfg) {
      auto& link = cfg.workspace_links[project().string()];
      link.subscription_id = "11111111-2222-3333-4444-555555555555";
      link.resource_group = "rg-orders-and-fulfilment-production";
      link.logic_app_name = "orders-and-fulfilment-logic-app-production";
      link.tenant_id = "88888888-0000-0000-0000-000000000000";
    });

    const std::string failed = long_name(0);
    host_.set_workflows(json::array({{{"name", failed}}}));
    host_.set_runs(failed, json::array({{{"name", "run-1"},
                                         {"properties",
                                          {{"status", "Failed"},
                                           {"startTime", "2026-12-15T10:00:00Z"},
                                           {"endTime", "2026-12-15T10:00:09Z"}}}}}));
    host_.set_actions(failed, "run-1",
                      json::array({peers::action_record("Send", "Failed", "2026-12-15T10:00:00Z", "2026-12-15T10:00:01Z",
                                                        {{"code", "BadRequest"}, {"message", "The queue is missing."}})}));

    // A busy storage debug log: enough rows to scroll under the Azurite tab's summary.
    std::ifstream recorded(fs::path(VEK_SOURCE_DIR) / "tests/components/log_panel/testdata/azurite_debug.log");
    const std::string log((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
    std::string busy;
    for (int i = 0; i < 4; ++i) busy += log;
    temp_.write("azurite/debug.log", busy);

    const int port = azurite_.blob_port();
    ASSERT_TRUE(azurite_client::create_container(port, "orders-inbox-with-a-long-container-name").ok());
    for (const char* name : {"in/2026/12/15/order-a.json", "in/2026/12/15/order-b.json", "in/2026/12/readme.txt",
                             "archive/2025/old-order.json", "top.json"}) {
      ASSERT_TRUE(
          azurite_client::upload_blob_bytes_sync(port, "orders-inbox-with-a-long-container-name", name, "{}").ok());
    }
  }

  fs::path project() const { return temp_.path() / "orders"; }

  test_env::TempDir temp_;
  peers::FakeManagementHost host_;
  peers::Azurite azurite_;
};

TEST_F(MainScreenLayout, EveryVisibleControlIsUncoveredAndLargeEnoughAtBothSizesInBothThemes) {
  az_test::FakeAz az(main_screen_layout_az_rules());
  auto child = window_child::open(temp_.path(), {.env = {{"VEK_PROJECT", project().string()},
                                                          {"VEK_MANAGEMENT_PORT", std::to_string(host_.port())},
                                                          {"VEK_BLOB_PORT", std::to_string(azurite_.blob_port())},
                                                          {"VEK_AZURITE_DIR", (temp_.path() / "azurite").string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  control.eval(window, until("document.querySelectorAll('.workflow-item').length === " + std::to_string(kWorkflows) +
                             " && document.querySelectorAll('.workflow-item .wf-connectors').length === " +
                             std::to_string(kWorkflows / 2) + " && document.querySelector('.az-tenant-mismatch')"));

  struct Stop {
    std::string name;
    std::string script;  // brings the screen there from any other stop
    std::string check = {};  // another property of that state: a script that returns true
  };
  const std::string close_panels =
      open_slot("db-panel-slot", false, "Connectors") + open_slot("az-panel-slot", false, "Azure");
  std::vector<Stop> stops;
  for (const char* view : {"Functions", "Tests", "DevOps", "Settings"}) {
    stops.push_back({view, close_panels + main_screen_layout_choose(".view-btn", view)});
  }
  stops.push_back({"Graph with its filter open",
                   close_panels + main_screen_layout_choose(".view-btn", "Graph") + until("[...document.querySelectorAll('button')]"
                                                                       ".some((b) => b.title === 'Show / hide nodes' && b.offsetParent)") +
                       "if (!" + std::string(kFilterOpen) + ") "
                       "[...document.querySelectorAll('button')].find((b) => b.title === 'Show / hide nodes').click();" +
                       until(kFilterOpen),
                   // The whole popup shows above the console.
                   "const heading = [...document.querySelectorAll('span')].find((s) => /^\\d+ nodes/.test(s.textContent));"
                   "return heading.parentElement.parentElement.getBoundingClientRect().bottom <="
                   "  document.getElementById('log-panel').getBoundingClientRect().top;"});
  const std::string run_detail = main_screen_layout_choose(".view-btn", "Workflows") + main_screen_layout_click(".workflow-item", long_name(0)) +
                                 until("document.getElementById('detail-header')") + main_screen_layout_choose(".detail-tab", "Run") +
                                 until("document.querySelector('.action-row')");
  stops.push_back({"Run detail of a failed run", close_panels + run_detail, kRowsOfOneHeight});
  for (const char* tab : {"Azurite", "Service Bus", "Java", "SQL Dev", "Mock", "Console"}) {
    stops.push_back({std::string("Console tab ") + tab, main_screen_layout_choose(".log-tab", tab)});
  }
  // Rows scrolled under the Azurite tab's sticky summary stay hidden right up to the pane's top.
  stops.push_back({"Azurite tab scrolled", main_screen_layout_choose(".log-tab", "Azurite") +
                                               until("document.querySelector('#az-log-scroll .az-poll-summary')") +
                                               "const s = document.getElementById('az-log-scroll');"
                                               "s.scrollTop = s.scrollHeight / 2;",
                   "const s = document.getElementById('az-log-scroll').getBoundingClientRect();"
                   "const hit = document.elementFromPoint(s.left + 40, s.top + 1);"
                   "return !!(hit && hit.closest('.az-poll-summary'));"});
  // Opening the panel loads it again: the rows of its last opening, kept in
  // the closed slot, do not count.
  const std::string fresh = "[...document.querySelectorAll('#az-panel-slot tr')].filter((r) => !r.__vekOld).length";
  stops.push_back({"Azure panel beside the run detail",
                   open_slot("db-panel-slot", false, "Connectors") + run_detail +
                       "document.querySelectorAll('#az-panel-slot tr').forEach((r) => { r.__vekOld = true; });" +
                       open_slot("az-panel-slot", true, "Azure") +
                       until(fresh + " > " + std::to_string(kDeployed) +
                             " && document.querySelectorAll('.az-config-row').length === 2")});
  for (const char* tab : {"Blob", "Service Bus", "SQL", "Cosmos", "SFTP", "Maps"}) {
    std::string script = open_slot("az-panel-slot", false, "Azure") + run_detail +
                         open_slot("db-panel-slot", true, "Connectors") + main_screen_layout_choose(".db-tab", tab);
    if (std::string(tab) == "Blob") {
      // The container open, with its nested rows.
      script += until("document.querySelector('.blob-container-row button')") +
                "if (!document.querySelector('.blob-nested-row')) "
                "document.querySelector('.blob-container-row button[title=\"Expand blob list\"]').click();" +
                until("document.querySelectorAll('.blob-nested-row').length === 4");
    }
    std::string check;
    if (std::string(tab) == "Blob") {
      // A row shows only its last segment; its indent shows the folder it is in.
      check = "const names = [...document.querySelectorAll('.blob-row .blob-name')];"
              "const x = (t) => names.find((n) => n.textContent === t).getBoundingClientRect().left;"
              "return x('in') < x('2026') && x('2026') < x('12') && x('12') < x('15') && x('15') < x('order-a.json')"
              "  && x('top.json') === x('in') && x('readme.txt') === x('15');";
    }
    if (std::string(tab) == "SFTP") {
      // The rows keep off the pane's edges.
      check = "const r = document.querySelector('.sftp-row').getBoundingClientRect();"
              "const p = document.querySelector('.sftp-row').closest('.tab-pane').getBoundingClientRect();"
              "return r.left - p.left >= 8 && p.right - r.right >= 8 && r.top - p.top >= 8;";
    }
    stops.push_back({std::string("Connectors tab ") + tab, script, check});
  }

  for (auto [width, height] : {std::pair{1280, 820}, std::pair{1024, 700}}) {
    control.call({{"op", "resize"}, {"window", window}, {"width", width}, {"height", height}});
    control.eval(window, until("innerWidth === " + std::to_string(width) + " && innerHeight === " +
                               std::to_string(height)));
    for (bool light : {false, true}) {
      window_driver::set_theme(control, window, light);
      for (const auto& stop : stops) {
        control.eval(window, stop.script + kSettle);
        const std::string where = stop.name + " at " + std::to_string(width) + "×" + std::to_string(height) +
                                  (light ? " (light)" : " (dark)");
        EXPECT_EQ(control.eval(window, kGuard), json::array()) << where;
        if (!stop.check.empty()) EXPECT_EQ(control.eval(window, stop.check), true) << where;
        if (stop.name.starts_with("Connectors tab") || stop.name.starts_with("Azure panel")) {
          // Beside a side panel the run detail keeps a usable width and the
          // list, narrowed too, keeps its rows of one height.
          // The run detail's rows come from the host and are redrawn when
          // its answers arrive: the layout is waited for, never sampled once.
          EXPECT_EQ(control.eval(window, holds(kDetailUsable)), true) << where;
          EXPECT_EQ(control.eval(window, holds(kRowsOfOneHeight)), true) << where;
        }
        if (stop.name.starts_with("Azure panel")) {
          // Both project files keep their rows, full height, above the long workflow table.
          EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.az-config-row')]"
                                         ".every((r) => r.getBoundingClientRect().height >= 20);"),
                    true) << where;
        }
        window_driver::keep_screenshot(control, window, temp_.path(),
                                       "layout-" + std::to_string(width) + "-" + std::to_string(&stop - stops.data()) +
                                           (light ? "-light.png" : "-dark.png"));
      }
    }
  }

  child->close();
}

}  // namespace
