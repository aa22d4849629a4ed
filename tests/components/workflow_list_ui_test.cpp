// The workflow list in a real window of the main screen's size under a private
// Xvfb, with the application's stylesheet: a row carrying every mark keeps
// most of its width for the name and nothing outside it (marks that do not
// fit go to a second line), and the header's title and chips share one line
// (chips that cannot would move below the title together). A screenshot is kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/workflow_list.h"
#include "platform/ui/component.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

using nlohmann::json;
using services::workflows::ConnectorKind;
using services::workflows::WorkflowItem;
using window_driver::until;

WorkflowItem item(std::string name, std::string type, std::optional<std::string> provider, bool healthy = true) {
  WorkflowItem w;
  w.name = std::move(name);
  w.trigger_type = std::move(type);
  w.service_provider_id = std::move(provider);
  w.healthy = healthy;
  return w;
}

// The list as the main screen lays it out: in #main, at its default width.
ui::Element ListRoot() {
  components::WorkflowListProps p;
  p.workflows = {item("built-in-connector-sb-queue-trigger", "ServiceProvider", "/serviceProviders/serviceBus"),
                 item("http-intake", "Request", std::nullopt),
                 item("blob-archive", "ServiceProvider", "/serviceProviders/AzureBlob"),
                 item("broken-orders", "Request", std::nullopt, false)};
  const std::string busy = "built-in-connector-sb-queue-trigger";
  p.connectors = {{busy, {ConnectorKind::ServiceBus, ConnectorKind::Blob, ConnectorKind::Sql, ConnectorKind::Http}},
                  {"blob-archive", {ConnectorKind::Blob, ConnectorKind::ServiceBus}}};
  p.sql_workflows = {busy};
  p.msi_trigger_workflows = {busy, "blob-archive"};
  p.workflows_with_runs = {busy, "http-intake"};
  p.services_ready = true;
  return ui::div().id("main")(ui::component(components::WorkflowList, std::move(p)));
}

TEST(WindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Workflow list", 1280, 820, [] { return ui::component(ListRoot); });
}

TEST(WorkflowListWindow, EveryRowKeepsItsNameAndTheHeaderStaysOnOneLine) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  window_driver::Control control(temp.path() / "control");
  pid_t pid = window_child::spawn(xvfb, temp.path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(control.accept()) << "the child never connected its control channel";
  const std::uint64_t window = control.call({{"op", "windows"}})[0]["window"];
  control.eval(window, until("document.querySelectorAll('.workflow-item').length === 4"));
  // Layout waits for the fonts, which load after the first frame.
  control.eval(window, "await document.fonts.ready; return 1;");

  // Per row: its content width, the name's width, and how far any mark
  // reaches past the row's content box.
  const json rows = control.eval(window, R"js(
    return [...document.querySelectorAll('.workflow-item')].map((row) => {
      const box = row.getBoundingClientRect();
      const style = getComputedStyle(row);
      const right = box.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
      const left = box.left + parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
      const marks = [...row.children].map((c) => c.getBoundingClientRect());
      return {name: row.querySelector('.workflow-name').textContent,
              content: right - left,
              named: row.querySelector('.workflow-name').getBoundingClientRect().width,
              overflow: Math.max(...marks.map((m) => m.right - right)),
              underflow: Math.max(...marks.map((m) => left - m.left)),
              lines: new Set(marks.filter((m) => m.width > 0).map((m) => Math.round(m.top + m.height / 2))).size};
    });)js");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dump());
    EXPECT_GE(row["named"].get<double>(), 0.6 * row["content"].get<double>() - 0.5);
    EXPECT_LE(row["overflow"].get<double>(), 0.5);
    EXPECT_LE(row["underflow"].get<double>(), 0.5);
    EXPECT_LE(row["lines"], 2);
  }

  // The title and every chip share one line inside the pane.
  const json header = control.eval(window, R"js(
    const row = document.getElementById('wf-title-row').getBoundingClientRect();
    const parts = [document.querySelector('#wf-title-row h2'), ...document.querySelectorAll('#wf-title-row .btn-filter')];
    const boxes = parts.map((p) => p.getBoundingClientRect());
    return {chips: parts.length - 1, tops: new Set(boxes.map((b) => Math.round(b.top + b.height / 2))).size,
            boxes: boxes.map((b) => [Math.round(b.left), Math.round(b.top), Math.round(b.width)]),
            overflow: Math.max(...boxes.map((b) => b.right - row.right)),
            all: document.querySelectorAll('#wf-title-row .btn-filter')[parts.length - 2].textContent};)js");
  SCOPED_TRACE(header.dump());
  window_driver::keep_screenshot(control, window, temp.path(), "workflow-list.png");
  EXPECT_EQ(header["chips"], 5) << "HTTP, Service Bus, Blob, unhealthy and all";
  EXPECT_EQ(header["all"], "·");
  EXPECT_EQ(header["tops"], 1);
  EXPECT_LE(header["overflow"].get<double>(), 0.5);
}

}  // namespace
