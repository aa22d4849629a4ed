// The run detail of the main screen in a real window under a private Xvfb:
// the Source tab highlighted from the program's own files (no network), the
// theme taken at the next highlight, the outline rail following the scroll
// and scrolling on a click, the rail's drag clamped and its width restored
// by a second program start, the source copied to the X clipboard (read back
// with xclip), and the Run tab of a failed run against the fake management
// host with the open storage strip and nested rows, and an older run opened
// by one click on its header. Screenshots are kept for a look by eye when
// VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run (tests/support/window_child.h).
#include <cstdlib>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "screens/main_effects.h"
#include "screens/main_screen.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/endpoints.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

struct RunDetailHarnessProps {
  std::string project;
  services::LocalEndpoints endpoints;
  bool operator==(const RunDetailHarnessProps&) const = default;
};

// The main screen with the two workflows listed, as a running host would list them.
ui::Element RunDetailHarness(const RunDetailHarnessProps& props) {
  auto light = ui::use_signal(false);
  auto chosen = ui::use_signal(false);
  auto holder = ui::use_signal([&] {
    auto ctx = std::make_shared<session::ProjectSession>(props.project, light, chosen, props.endpoints);
    std::vector<services::workflows::WorkflowItem> items;
    for (const char* name : {"billing", "orders"}) {
      services::workflows::WorkflowItem item;
      item.name = name;
      item.trigger_type = "Request";
      item.healthy = true;
      items.push_back(item);
    }
    ctx->runs.workflows.set(std::move(items));
    // Storage requests inside the failed run's window, one of them failing.
    ctx->local.azurite_lines.update([](services::LineList& list) {
      list.append(std::vector<std::string>{
                      "2026-12-15T10:00:02.000Z req00001a info: RequestMethod=PUT "
                      "RequestURL=http://127.0.0.1:10000/devstoreaccount1/inbox/order.json",
                      "2026-12-15T10:00:02.010Z req00001a info: EndMiddleware: End response. StatusCode=201",
                      "2026-12-15T10:00:03.000Z req00002b info: RequestMethod=GET "
                      "RequestURL=http://127.0.0.1:10000/devstoreaccount1/outbox/missing.json",
                      "2026-12-15T10:00:03.010Z req00002b error: Set HTTP Header: x-ms-error-code=BlobNotFound",
                      "2026-12-15T10:00:03.020Z req00002b info: EndMiddleware: End response. StatusCode=404"},
                  services::kAzuriteLinesCap);
    });
    return ctx;
  });
  screens::provide_session(*holder.peek());
  return ui::div().id("app")(
      ui::component(screens::MainScreen, screens::MainScreenViewProps{props.project, ui::Callback<>([] {})}));
}

TEST(RunDetailWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Run detail", 1280, 820, [] {
    screens::MainJobs jobs;
    jobs.tools = services::system_check::ToolCheck{};
    screens::set_main_jobs(jobs);
    services::LocalEndpoints endpoints = test_env::endpoints();
    endpoints.management_port = std::atoi(std::getenv("VEK_MANAGEMENT_PORT"));
    return ui::component(RunDetailHarness, RunDetailHarnessProps{std::getenv("VEK_RD_PROJECT"), endpoints});
  });
}

std::string run_detail_click(const std::string& selector, const std::string& text = "") {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.includes(" +
         json(text).dump() + ")); if (!el) throw new Error('no ' + " + json(selector).dump() + "); el.click();";
}

// A definition long enough to scroll: a trigger and a scope of 40 steps.
std::string long_definition(const std::string& prefix) {
  Json steps = Json::object();
  for (int i = 0; i < 40; ++i) {
    steps[prefix + std::to_string(i)] = {{"type", "Compose"}, {"inputs", "@triggerBody()"}, {"runAfter", Json::object()}};
  }
  Json def = {{"definition",
               {{"triggers", {{"manual", {{"type", "Request"}, {"kind", "Http"}}}}},
                {"actions", {{"Main_scope", {{"type", "Scope"}, {"actions", steps}, {"runAfter", Json::object()}}},
                             {"Last_step", {{"type", "Compose"}, {"inputs", "done"}, {"runAfter", {{"Main_scope", {"Succeeded"}}}}}}}}}}};
  return def.dump(2);
}

class RunDetailWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb could not start";
    project_ = temp_.path() / "shop";
    temp_.write("shop/orders/workflow.json", long_definition("Step_"));
    temp_.write("shop/billing/workflow.json", long_definition("Bill_"));
    host_.set_workflows(json::array({{{"name", "orders"}}, {{"name", "billing"}}}));
    const json run = {{"name", "run-1"},
                      {"properties", {{"status", "Failed"}, {"startTime", "2026-12-15T10:00:00Z"}, {"endTime", "2026-12-15T10:00:09Z"}}}};
    // An older run of its own, with one action.
    const json older = {{"name", "run-0"},
                        {"properties", {{"status", "Succeeded"}, {"startTime", "2026-12-15T09:00:00Z"}, {"endTime", "2026-12-15T09:00:01Z"}}}};
    host_.set_runs("orders", json::array({run, older}));
    host_.set_actions("orders", "run-0",
                      json::array({peers::action_record("Older_step", "Succeeded", "2026-12-15T09:00:00Z", "2026-12-15T09:00:01Z")}));
    json scope = peers::action_record("Main_scope", "Failed", "2026-12-15T10:00:01Z", "2026-12-15T10:00:05Z");
    scope["properties"]["type"] = "Scope";
    host_.set_actions("orders", "run-1",
                      json::array({peers::action_record("Parse", "Succeeded", "2026-12-15T10:00:00Z", "2026-12-15T10:00:01Z"),
                                   scope,
                                   peers::action_record("Last_step", "Skipped", "2026-12-15T10:00:05Z", "2026-12-15T10:00:05Z")}));
    const std::string actions = std::string(peers::FakeManagementHost::kBasePath) + "/workflows/orders/runs/run-1/actions/";
    host_.respond("GET", actions + "Main_scope",
                  {200, json({{"properties", {{"status", "Failed"}, {"code", "NotSpecified"}}}}).dump()});
    host_.respond("GET", actions + "Main_scope/scopedRepetitions",
                  {200, json({{"value", json::array({peers::action_record("Step_0", "Succeeded", "2026-12-15T10:00:01Z", "2026-12-15T10:00:02Z"),
                                                     peers::action_record("Step_1", "Failed", "2026-12-15T10:00:02Z", "2026-12-15T10:00:05Z",
                                                                          {{"code", "BadRequest"}, {"message", "The expression is invalid."}})})}})
                            .dump()});
    fs::create_directories(shots_);
  }

  // Starts the program's main screen on the project; every start shares the data folder.
  std::unique_ptr<window_child::Child> start() {
    return window_child::open(temp_.path(), {.env = {{"VEK_RD_PROJECT", project_.string()},
                                                     {"VEK_MANAGEMENT_PORT", std::to_string(host_.port())},
                                                     {"PATH", "/bin:/usr/bin"}},
                                             .xvfb = xvfb_});
  }
  void select(window_driver::Control& control, std::uint64_t window, const std::string& name) {
    control.eval(window, until("[...document.querySelectorAll('.workflow-item')].some((e) => e.textContent.includes(" +
                               json(name).dump() + "))"));
    control.eval(window, run_detail_click(".workflow-item", name));
    control.eval(window, until("document.querySelector('#detail h2') && document.querySelector('#detail h2').textContent === " +
                               json(name).dump()));
  }

  std::shared_ptr<const window_driver::Xvfb> xvfb_ = std::make_shared<const window_driver::Xvfb>();
  test_env::TempDir temp_;
  peers::FakeManagementHost host_;
  fs::path project_;
  fs::path shots_ = temp_.path() / "shots";
};

const char* kHighlighted = "document.querySelector('#source-pre .hljs-attr')";

TEST_F(RunDetailWindow, SourceRailThemeCopyAndRunTab) {
  std::uint64_t window = 0;
  {
    auto child = start();
    if (!child) return;
    auto& control = child->control();
    window = child->window();
    select(control, window, "orders");
    control.eval(window, run_detail_click(".detail-tab", "Source"));
    control.eval(window, until(kHighlighted));
    EXPECT_EQ(control.eval(window, "return document.getElementById('hljs-css').getAttribute('href');"),
              "vek://app/vendor/styles/github-dark.css");
    EXPECT_EQ(control.eval(window, "return typeof window.hljs;"), "object");
    window_driver::keep_screenshot(control, window, shots_, "run-detail-source-dark.png");

    // Scrolling moves the active row; a click scrolls to its section.
    EXPECT_EQ(control.eval(window, "return document.querySelector('.outline-item.active .outline-label').textContent;"),
              "manual");
    control.eval(window, "const p = document.getElementById('source-pre'); p.scrollTop = p.scrollHeight;");
    control.eval(window, until("document.querySelector('.outline-item.active .outline-label').textContent !== 'manual'"));
    control.eval(window, run_detail_click(".outline-item", "manual"));
    control.eval(window, until("document.getElementById('source-pre').scrollTop < 200"));

    // The drag is clamped to 140..600 and stored on release.
    auto drag = [&](int dx) {
      control.eval(window,
                   "const h = document.getElementById('outline-resize'); const r = h.getBoundingClientRect();"
                   "const x = r.left + 2, y = r.top + 20;"
                   "h.dispatchEvent(new MouseEvent('mousedown', {clientX: x, clientY: y, bubbles: true}));"
                   "window.dispatchEvent(new MouseEvent('mousemove', {clientX: x + " + std::to_string(dx) + ", clientY: y}));"
                   "window.dispatchEvent(new MouseEvent('mouseup', {clientX: x + " + std::to_string(dx) + ", clientY: y}));");
      return control.eval(window, "return [document.querySelector('.outline-rail').style.width, "
                                  "localStorage.getItem('outline-rail-width')];");
    };
    EXPECT_EQ(drag(-1000), json({"140px", "140"}));
    EXPECT_EQ(drag(5000), json({"600px", "600"}));
    drag(-300);

    // The copy puts the file's own text on the X clipboard.
    control.eval(window, "document.querySelector('.source-copy-btn[title=\"Copy to clipboard\"]').click();");
    control.eval(window, until("document.body.textContent.includes('✅ Copied!')"));
    control.eval(window, "return 1;");
    EXPECT_EQ(window_driver::read_clipboard(xvfb_->display()), test_env::read_file(project_ / "orders/workflow.json"));

    // The light theme is taken at the next highlight.
    window_driver::set_theme(control, window, true);
    EXPECT_EQ(control.eval(window, "return document.getElementById('hljs-css').getAttribute('href');"),
              "vek://app/vendor/styles/github-dark.css");
    select(control, window, "billing");
    control.eval(window, until("document.getElementById('hljs-css').getAttribute('href').endsWith('/github.css')"));
    control.eval(window, until("document.querySelector('#source-pre').textContent.includes('Bill_0')"));
    window_driver::keep_screenshot(control, window, shots_, "run-detail-source-light.png");

    // The Run tab of the failed run: summary, strip-free block, nested rows.
    window_driver::set_theme(control, window, false);
    select(control, window, "orders");
    control.eval(window, run_detail_click(".detail-tab", "Run"));
    control.eval(window, until("document.querySelectorAll('.action-row').length === 3"));
    control.eval(window, until("[...document.querySelectorAll('.action-error')].some((e) => "
                               "e.textContent.includes('a child action failed'))"));
    control.eval(window, run_detail_click(".action-expand"));
    control.eval(window, until("document.querySelectorAll('.action-row').length === 5"));
    EXPECT_EQ(control.eval(window, "return document.querySelector('.run-failure-summary').textContent;"),
              "❌ Main_scopeNo error message reported.");
    // The failed request opened the strip.
    control.eval(window, until("document.querySelectorAll('.az-events-strip.error .az-event-line').length === 2"));
    window_driver::keep_screenshot(control, window, shots_, "run-detail-run-dark.png");

    // The older run reads as closed while the rows are the newest run's; one
    // click on its header shows its own rows.
    const std::string chevrons =
        "return [...document.querySelectorAll('.run-block')].map((b) => "
        "b.querySelector('.run-collapse-chevron').textContent + b.querySelectorAll('.action-row').length);";
    EXPECT_EQ(control.eval(window, chevrons), json({"▼5", "▶0"}));
    control.eval(window, run_detail_click(".run-header", "run-0"));
    control.eval(window, until("[...document.querySelectorAll('.run-block')][1].textContent.includes('Older_step')"));
    EXPECT_EQ(control.eval(window, chevrons), json({"▶0", "▼1"}));
    child->close();
  }
  {
    // A second start restores the stored width.
    auto child = start();
    if (!child) return;
    auto& control = child->control();
    window = child->window();
    select(control, window, "orders");
    control.eval(window, run_detail_click(".detail-tab", "Source"));
    control.eval(window, until("document.querySelector('.outline-rail') && document.querySelector('.outline-rail').style.width === '300px'"));
    child->close();
  }
}

}  // namespace
