// The workflow list in a real window of the main screen's size under a private
// Xvfb, with the application's stylesheet: every row is one line of one
// height with nothing outside it, its name taking the room its marks leave
// (cut short, the name's title holds it whole), and the header's title and
// chips share one line (chips that cannot would move below the title
// together). A long list renders the rows near its view, in their places
// wherever it is scrolled, and arrow keys keep the selection in view. A
// screenshot is kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/workflow_list.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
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

std::string row_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "wf-%04d", i);
  return name;
}

// A long list, wf-0000 … wf-NNNN, whose clicks and arrow keys select as the
// main screen's do.
ui::Element LongListRoot(const int& rows) {
  auto selected = ui::use_signal(std::optional<std::string>());
  auto on_select = ui::use_callback([selected](std::string name) { selected.set(std::move(name)); });
  components::WorkflowListProps p;
  for (int i = 0; i < rows; ++i) p.workflows.push_back(item(row_name(i), "Request", std::nullopt));
  p.selected = selected;
  p.on_select = on_select;
  p.services_ready = true;
  return ui::div().id("main").style("display", "flex").style("height", "100vh")(
      ui::component(components::WorkflowList, std::move(p)));
}

TEST(WorkflowListWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  const char* rows = std::getenv("VEK_LIST_ROWS");
  window_child::run("Workflow list", 1280, 820, [rows] {
    return rows ? ui::component(LongListRoot, std::atoi(rows)) : ui::component(ListRoot);
  });
}

TEST(WorkflowListWindow, EveryRowKeepsItsNameAndTheHeaderStaysOnOneLine) {
  test_env::TempDir temp;
  auto child = window_child::open(temp.path());
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  control.eval(window, until("document.querySelectorAll('.workflow-item').length === 4"));
  // Layout waits for the fonts, which load after the first frame.
  control.eval(window, "await document.fonts.ready; return 1;");

  // Per row: its content width, the name's width and what it leaves free,
  // how far any mark reaches past the row's content box, and its height.
  const json rows = control.eval(window, R"js(
    const pitch = parseFloat(getComputedStyle(document.getElementById('workflow-list')).getPropertyValue('--wf-row-pitch'));
    return [...document.querySelectorAll('.workflow-item')].map((row) => {
      const box = row.getBoundingClientRect();
      const style = getComputedStyle(row);
      const right = box.right - parseFloat(style.paddingRight) - parseFloat(style.borderRightWidth);
      const left = box.left + parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
      const shown = [...row.children].filter((c) => c.getBoundingClientRect().width > 0);
      const marks = shown.map((c) => c.getBoundingClientRect());
      const name = row.querySelector('.workflow-name');
      const gaps = (shown.length - 1) * parseFloat(style.columnGap);
      return {name: name.textContent, title: name.title,
              content: right - left,
              named: name.getBoundingClientRect().width,
              cut: name.scrollWidth > name.clientWidth,
              free: right - left - gaps - marks.reduce((sum, m) => sum + m.width, 0),
              marks: shown.length,
              overflow: Math.max(...marks.map((m) => m.right - right)),
              underflow: Math.max(...marks.map((m) => left - m.left)),
              lines: new Set(marks.map((m) => Math.round(m.top + m.height / 2))).size,
              height: box.height, pitch};
    });)js");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dump());
    // One line of the one height, so that the list can place rows by their index.
    EXPECT_EQ(row["lines"], 1);
    EXPECT_NEAR(row["height"].get<double>(), row["pitch"].get<double>() - 1, 0.5);
    EXPECT_LE(row["overflow"].get<double>(), 0.5);
    EXPECT_LE(row["underflow"].get<double>(), 0.5);
    // The name has all the room the marks leave; cut short, its title holds it whole.
    EXPECT_EQ(row["title"], row["name"]);
    if (row["cut"]) EXPECT_LE(row["free"].get<double>(), 0.5);
    // A row with no more than its dot, trigger, run mark and run button keeps most of it for the name.
    if (row["marks"] <= 5) EXPECT_GE(row["named"].get<double>(), 0.6 * row["content"].get<double>() - 0.5);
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

// Where the rows of a long list are: whether every rendered row stands at its
// own place in the whole list (the one row height from its index), and which
// rows the list's view shows fully.
constexpr const char* kRowsInView = R"js(
const list = document.getElementById('workflow-list');
const view = list.getBoundingClientRect();
const rows = [...list.querySelectorAll('.workflow-item')];
const pitch = parseFloat(getComputedStyle(list).getPropertyValue('--wf-row-pitch'));
const first = rows[0].getBoundingClientRect().top;
const index = (row) => parseInt(row.querySelector('.workflow-name').textContent.slice(3), 10);
const placed = rows.every((row) => {
  const box = row.getBoundingClientRect();
  return Math.abs(box.top - first - (index(row) - index(rows[0])) * pitch) < 0.5 && Math.abs(box.height + 1 - pitch) < 0.5;
});
const shown = rows.filter((row) => {
  const box = row.getBoundingClientRect();
  return box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5;
}).map(index);
const selected = list.querySelector('.workflow-item.selected');
return {rendered: rows.length, placed, shown, height: list.scrollHeight, pitch,
        selected: selected ? index(selected) : -1};
)js";

constexpr const char* kFrames = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

std::string press(const std::string& key) {
  return "document.getElementById('workflows').dispatchEvent(new KeyboardEvent('keydown', {key: " + json(key).dump() +
         ", bubbles: true}));";
}

// A window of LongListRoot with ROWS rows, once its rows show in their font;
// null where no window can open.
std::unique_ptr<window_child::Child> open_long_list(const test_env::TempDir& temp, int rows) {
  auto child = window_child::open(temp.path(), {.env = {{"VEK_LIST_ROWS", std::to_string(rows)}}});
  if (!child) return child;
  child->control().eval(child->window(), until("document.querySelector('#workflow-list .workflow-item')"));
  child->control().eval(child->window(), "await document.fonts.ready; return 1;");
  return child;
}

TEST(WorkflowListWindow, ALongListShowsTheRowsWhereverItIsScrolledAndArrowKeysKeepTheSelectionInView) {
  constexpr int kRows = 1000;
  test_env::TempDir temp;
  auto child = open_long_list(temp, kRows);
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  json at = control.eval(window, kRowsInView);
  SCOPED_TRACE(at.dump());
  const double pitch = at["pitch"];
  EXPECT_TRUE(at["placed"]);
  EXPECT_LT(at["rendered"], kRows / 4);
  EXPECT_GE(at["height"].get<double>(), kRows * pitch) << "the list is as high as all its rows";
  ASSERT_FALSE(at["shown"].empty());
  EXPECT_EQ(at["shown"][0], 0);

  // Scrolled as a wheel or the scroll bar does, the rows in view appear in their places.
  for (const int row : {500, 120, kRows - 3, 0}) {
    SCOPED_TRACE(row);
    const std::string top = std::to_string(row * pitch);
    at = control.eval(window, "document.getElementById('workflow-list').scrollTop = " + top + ";" +
                                  until("[...document.querySelectorAll('#workflow-list .workflow-name')]"
                                        ".some((n) => n.textContent === '" + row_name(row) + "')") + kFrames +
                                  kRowsInView);
    SCOPED_TRACE(at.dump());
    EXPECT_TRUE(at["placed"]);
    ASSERT_FALSE(at["shown"].empty());
    EXPECT_LE(at["shown"][0].get<int>(), row);
    EXPECT_GE(at["shown"].back().get<int>(), std::min(row + 10, kRows - 1));
  }

  // Arrow keys move the selection and scroll it into view, one press at a time.
  struct Step {
    std::string key;
    int presses;
    int selected;
  };
  const Step steps[] = {{"ArrowUp", 1, kRows - 1}, {"ArrowDown", 1, 0}, {"ArrowDown", 25, 25}, {"ArrowUp", 2, 23}};
  int selected = -1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + " to " + std::to_string(step.selected));
    for (int i = 0; i < step.presses; ++i) {
      selected = step.key == "ArrowUp" ? (selected <= 0 ? kRows - 1 : selected - 1) : (selected + 1) % kRows;
      at = control.eval(window, press(step.key) +
                                    until("(document.querySelector('#workflow-list .workflow-item.selected .workflow-name')"
                                          " || {}).textContent === '" + row_name(selected) + "'") +
                                    kFrames + kRowsInView);
    }
    SCOPED_TRACE(at.dump());
    EXPECT_EQ(at["selected"], step.selected);
    EXPECT_TRUE(at["placed"]);
    const auto& shown = at["shown"];
    EXPECT_NE(std::find(shown.begin(), shown.end(), step.selected), shown.end()) << "the selected row is in view";
  }

  // A real click on another row in view selects it.
  const int first_shown = at["shown"][0];
  const std::string clicked = row_name(first_shown != selected ? first_shown : first_shown + 1);
  const json box = control.eval(window, "const r = [...document.querySelectorAll('#workflow-list .workflow-name')]"
                                        ".find((n) => n.textContent === '" + clicked + "').getBoundingClientRect();"
                                        "return [r.x + 10, r.y + r.height / 2];");
  control.call({{"op", "click"}, {"window", window}, {"x", box[0]}, {"y", box[1]}});
  control.eval(window, until("document.querySelector('#workflow-list .workflow-item.selected .workflow-name')"
                             ".textContent === '" + clicked + "'"));
}

// Scrolls the list toward data.row by a wheel's step each frame, then waits
// until no spacer stands under the middle of its view; the row there, and the
// one the scroll position puts there.
constexpr const char* kWheelTo = R"js(
const list = document.getElementById('workflow-list');
const pitch = parseFloat(getComputedStyle(list).getPropertyValue('--wf-row-pitch'));
const target = data.row * pitch, step = list.scrollTop < target ? 100 : -100;
await new Promise((resolve) => {
  const turn = () => {
    if (step > 0 ? list.scrollTop >= target : list.scrollTop <= target) return resolve();
    list.scrollTop += step;
    requestAnimationFrame(turn);
  };
  requestAnimationFrame(turn);
});
const box = list.getBoundingClientRect(), y = box.top + box.height / 2;
const spacer = () => document.elementFromPoint(box.left + box.width / 2, y).closest('.wf-spacer');
)js";

constexpr const char* kRowAtMiddle = R"js(
const hit = [...list.querySelectorAll('.workflow-item')].find((row) => {
  const b = row.getBoundingClientRect();
  return b.top <= y && y < b.top + pitch;
});
const pad = parseFloat(getComputedStyle(list).paddingTop) || 0;
return {under: hit ? parseInt(hit.querySelector('.workflow-name').textContent.slice(3), 10) : -1,
        expected: Math.floor((y - box.top - list.clientTop + list.scrollTop - pad) / pitch),
        rendered: list.querySelectorAll('.workflow-item').length};
)js";

TEST(WorkflowListWindow, AWheelScrollFarAwayShowsTheRowsThereNotASpacer) {
  constexpr int kRows = 1000;
  test_env::TempDir temp;
  auto child = open_long_list(temp, kRows);
  if (!child) return;
  for (const int row : {800, 300, 960}) {
    SCOPED_TRACE(row);
    const json seen = child->control().eval(child->window(), "const data = {row: " + std::to_string(row) + "};" +
                                                                 kWheelTo + until("!spacer()") + kFrames +
                                                                 kRowAtMiddle);
    SCOPED_TRACE(seen.dump());
    EXPECT_EQ(seen["under"], seen["expected"]) << "the row under the middle is the one scrolled to";
    EXPECT_LT(seen["rendered"], kRows / 4);
  }
}

}  // namespace
