// The Graph view in a real window under a private Xvfb: the drawing script
// runs in WebKit with D3 loaded from the application's own files (the page
// reaches no network), and the SVG it draws is read back. Screenshots of
// both themes are kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "components/graph_filter.h"
#include "components/graph_panel.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

struct GraphPanelHarnessProps {
  std::string project;
  bool operator==(const GraphPanelHarnessProps&) const = default;
};

// The panel as the main screen holds it, with a switch for the theme that
// sets the body class as the main screen's does.
ui::Element GraphPanelHarness(const GraphPanelHarnessProps& props) {
  auto light = ui::use_signal(false);
  return ui::div().attr("style", "display:flex; flex-direction:column; height:100vh;")(
      ui::button().id("theme").attr("style", "position:absolute; right:0; top:0; opacity:0;").on_click([light] {
        light.set(!light.peek());
        ui::run_script(light.peek() ? "document.body.className = 'light';" : "document.body.className = '';");
      })("theme"),
      ui::component(components::GraphPanel, components::GraphPanelProps{props.project, light}));
}

TEST(GraphPanelWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Graph", 1100, 720,
                    [] { return ui::component(GraphPanelHarness, GraphPanelHarnessProps{std::getenv("VEK_GRAPH_PROJECT")}); });
}

constexpr const char* kSettled =
    "(() => { const s = document.getElementById('graph-svg'); return s && s.__vekSimulation &&"
    " s.querySelectorAll('circle').length === 5 && s.__vekSimulation.alpha() < 0.05; })()";

// The layout has stopped moving.
constexpr const char* kAtRest =
    "(() => { const s = document.getElementById('graph-svg');"
    " return s && s.__vekSimulation && s.__vekSimulation.alpha() < s.__vekSimulation.alphaMin(); })()";

// The drawn nodes (circle and label) that do not show whole: outside the
// part of the SVG the panel shows, or under the legend.
constexpr const char* kHiddenNodes =
    "const svg = document.getElementById('graph-svg').getBoundingClientRect();"
    "const panel = document.getElementById('graph-panel').getBoundingClientRect();"
    "const legend = document.getElementById('graph-legend').getBoundingClientRect();"
    "const view = {l: Math.max(svg.left, panel.left), t: Math.max(svg.top, panel.top),"
    "  r: Math.min(svg.right, panel.right), b: Math.min(svg.bottom, panel.bottom)};"
    "const out = [];"
    "for (const g of document.querySelectorAll('#graph-svg > g > g:nth-of-type(3) > g')) {"
    "  const r = g.getBoundingClientRect();"
    "  const inside = r.left >= view.l && r.top >= view.t && r.right <= view.r && r.bottom <= view.b;"
    "  const under = r.left < legend.right && r.right > legend.left && r.top < legend.bottom && r.bottom > legend.top;"
    "  if (!inside || under) out.push(g.querySelector('text').textContent); }"
    "return [document.querySelectorAll('#graph-svg > g > g:nth-of-type(3) > g').length, out];";

// Every drawn node by its label: radius, fill, stroke and fill opacity.
constexpr const char* kReadNodes =
    "const out = {}; for (const g of document.querySelectorAll('#graph-svg > g > g:nth-of-type(3) > g')) {"
    "  const c = g.querySelector('circle'); const t = g.querySelector('text');"
    "  out[t.textContent] = {r: c.getAttribute('r'), fill: c.getAttribute('fill'), stroke: c.getAttribute('stroke'),"
    "    opacity: c.getAttribute('fill-opacity')}; } return out;";

// A mouse event of TYPE on the node group labelled NAME.
std::string on_node(const std::string& name, const std::string& type) {
  return "for (const g of document.querySelectorAll('#graph-svg > g > g:nth-of-type(3) > g')) {"
         "  if (g.querySelector('text').textContent === " + json(name).dump() + ") {"
         "    const r = g.getBoundingClientRect();"
         "    g.dispatchEvent(new MouseEvent('" + type + "', {bubbles: true, clientX: r.x + 4, clientY: r.y + 4})); } }";
}

using window_driver::keep_screenshot;

// Until COUNT nodes are drawn and the layout has stopped moving.
void await_at_rest(window_driver::Control& control, std::uint64_t window, int count) {
  control.eval(window, until("document.querySelectorAll('#graph-svg circle').length === " + std::to_string(count)));
  control.eval(window, until(kAtRest));
}

TEST(GraphPanelWindow, DrawsTheFixtureAndReactsToPointerAndTheme) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/sender/workflow.json", R"({"definition": {"triggers": {"t": {"type": "Request"}}, "actions": {
      "send": {"type": "ServiceProvider", "inputs": {"parameters": {"entityName": "orders"},
      "serviceProviderConfiguration": {"operationId": "sendMessage"}}}}}})");
  temp.write("orders/receiver/workflow.json", R"({"definition": {"triggers": {"t": {"type": "ServiceProvider",
      "inputs": {"parameters": {"queueName": "orders"}, "serviceProviderConfiguration":
      {"operationId": "peekLockQueueMessages"}}}}, "actions": {"child": {"type": "Workflow",
      "inputs": {"host": {"workflow": {"id": "archive"}}}}}}})");
  temp.write("orders/archive/workflow.json", R"({"definition": {"triggers": {"r": {"type": "Recurrence",
      "recurrence": {"frequency": "Day"}}}}})");
  temp.write("orders/broken/workflow.json", "{ not json");
  // The child has a home of its own: the link comes in through the project's legacy file.
  temp.write("orders/.vek-chain", "archive-><b>x</b>\n");

  auto child = window_child::open(temp.path(), {.env = {{"VEK_GRAPH_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  control.eval(window, until(kSettled));
  json markers = control.eval(window,
      "return [...document.querySelectorAll('#graph-svg > defs > marker')].map((m) =>"
      "  [m.id, m.querySelector('path').getAttribute('fill'), m.getAttribute('refX')]);");
  EXPECT_EQ(markers, json({{"arrow-queue", "#f0c040", "22"}, {"arrow-eventgrid", "#c060e0", "22"},
                           {"arrow-invoke", "#4080d0", "22"}, {"arrow-function", "#40c080", "22"},
                           {"arrow-other", "#888", "22"}}));
  json nodes = control.eval(window, kReadNodes);
  EXPECT_EQ(nodes["<b>x</b>"]["r"], "6");
  EXPECT_EQ(nodes["sender"]["r"], "10");
  EXPECT_EQ(nodes["archive"]["stroke"], "#bc8cff");
  EXPECT_EQ(nodes["broken"], json({{"r", "10"}, {"fill", "rgba(248,81,73,0.25)"}, {"stroke", "#f85149"},
                                   {"opacity", nullptr}}));
  json lines = control.eval(window,
      "return [...document.querySelectorAll('#graph-svg line')].map((l) => [l.getAttribute('stroke'),"
      "  l.getAttribute('stroke-dasharray'), l.getAttribute('marker-end')]).sort();");
  EXPECT_EQ(lines, json({{"#4080d0", "6 3", "url(#arrow-invoke)"}, {"#888", nullptr, "url(#arrow-other)"},
                         {"#f0c040", nullptr, "url(#arrow-queue)"}}));
  json labels = control.eval(window,
      "return [...document.querySelectorAll('#graph-svg > g > g:nth-of-type(2) > text')].map((t) => t.textContent).sort();");
  EXPECT_EQ(labels, json({"manual", "orders"}));
  EXPECT_EQ(control.eval(window, "return typeof d3 !== 'undefined' && d3.version.split('.')[0];"), "7");

  // The tooltip shows names as text.
  json tip = control.eval(window, on_node("<b>x</b>", "mouseenter") +
      "const t = document.getElementById('graph-tooltip');"
      "return {display: t.style.display, bold: t.querySelectorAll('b').length, text: t.textContent,"
      "        html: t.innerHTML};");
  EXPECT_EQ(tip, json({{"display", "block"}, {"bold", 1}, {"text", "<b>x</b>no trigger"},
                       {"html", "<b>&lt;b&gt;x&lt;/b&gt;</b><br>no trigger"}}));
  control.eval(window, on_node("<b>x</b>", "mouseleave"));
  EXPECT_EQ(control.eval(window, "return document.getElementById('graph-tooltip').style.display;"), "none");

  // A click dims what is not linked to the node; a double click restores.
  control.eval(window, on_node("sender", "click"));
  nodes = control.eval(window, kReadNodes);
  EXPECT_EQ(nodes["sender"]["opacity"], "1");
  EXPECT_EQ(nodes["receiver"]["opacity"], "1");
  EXPECT_EQ(nodes["archive"]["opacity"], "0.15");
  json strokes = control.eval(window,
      "return [...document.querySelectorAll('#graph-svg line')].map((l) => l.getAttribute('stroke-opacity')).sort();");
  EXPECT_EQ(strokes, json({"0.1", "0.1", "0.9"}));
  // Once the layout has come to rest the view moves no more by itself.
  control.eval(window, until(kAtRest));
  const json transform =
      control.eval(window, "return document.getElementById('graph-svg').querySelector('g').getAttribute('transform');");
  control.eval(window,
      "document.getElementById('graph-svg').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));");
  nodes = control.eval(window, kReadNodes);
  EXPECT_EQ(nodes["archive"]["opacity"], "1");
  EXPECT_EQ(control.eval(window, "return document.getElementById('graph-svg').querySelector('g').getAttribute('transform');"),
            transform) << "a double click does not zoom";

  // Dark theme with the node filter open, for a look by eye.
  control.eval(window, "[...document.querySelectorAll('#graph-panel button')].find((b) =>"
                       "  b.textContent.startsWith('⊞ Filter')).click();" + until("document.querySelector('input[placeholder]')"));
  keep_screenshot(control, window, temp.path(), "graph-dark.png");

  // The light theme redraws in its palette.
  control.eval(window, "document.getElementById('theme').click();" +
                           until("document.querySelector('#arrow-queue path') &&"
                                 " document.querySelector('#arrow-queue path').getAttribute('fill') === '#b08800'"));
  control.eval(window, until(kSettled));
  json light = control.eval(window,
      "const q = [...document.querySelectorAll('#graph-svg line')].filter((l) => l.getAttribute('marker-end') ==="
      "  'url(#arrow-queue)'); return [q.length, q[0].getAttribute('stroke'),"
      "  getComputedStyle(document.getElementById('graph-panel')).backgroundColor];");
  EXPECT_EQ(light, json({1, "#b08800", "rgb(255, 255, 255)"}));
  keep_screenshot(control, window, temp.path(), "graph-light.png");

  child->close();
}

// An eleven-workflow project: the drawing is fitted to the view on opening,
// every node and label whole and clear of the legend; it follows a smaller
// window, and a re-scan there fits it again.
TEST(GraphPanelWindow, OpeningFitsTheWholeGraphClearOfTheLegend) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  std::string links;
  for (int i = 0; i < 11; ++i) {
    const std::string name = "order-fulfilment-step-" + std::to_string(i);
    temp.write("shop/" + name + "/workflow.json", R"({"definition": {"triggers": {"t": {"type": "Request"}}}})");
    // Two chains and a fan-out: 0→1→…→5, 6→7→8, 6→9, 6→10.
    if (i >= 1 && i <= 5) links += "order-fulfilment-step-" + std::to_string(i - 1) + "->" + name + "\n";
  }
  links += "order-fulfilment-step-6->order-fulfilment-step-7\norder-fulfilment-step-7->order-fulfilment-step-8\n"
           "order-fulfilment-step-6->order-fulfilment-step-9\norder-fulfilment-step-6->order-fulfilment-step-10\n";
  temp.write("shop/.vek-chain", links);

  auto child = window_child::open(temp.path(), {.env = {{"VEK_GRAPH_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  await_at_rest(control, window, 11);
  EXPECT_EQ(control.eval(window, kHiddenNodes), json({11, json::array()})) << "1100×720";
  keep_screenshot(control, window, temp.path(), "graph-fit-1100.png");

  control.call({{"op", "resize"}, {"window", window}, {"width", 760}, {"height", 480}});
  // The view is fitted again before the frame after the one that saw the new size.
  control.eval(window, "await new Promise((resolve) => { const check = () =>"
                       "  innerWidth === 760 && innerHeight === 480 ? requestAnimationFrame(resolve)"
                       "  : requestAnimationFrame(check); check(); });");
  EXPECT_EQ(control.eval(window, kHiddenNodes), json({11, json::array()})) << "resized to 760×480";

  // The re-scan draws into a new SVG element.
  control.eval(window, "document.getElementById('graph-svg').__vekOld = true;"
                       "[...document.querySelectorAll('#graph-panel button')].find((b) => b.textContent === '⟳').click();" +
                           until("(() => { const s = document.getElementById('graph-svg');"
                                 " return s && !s.__vekOld && s.querySelectorAll('circle').length === 11; })()"));
  control.eval(window, until(kAtRest));
  EXPECT_EQ(control.eval(window, kHiddenNodes), json({11, json::array()})) << "re-scanned at 760×480";
  keep_screenshot(control, window, temp.path(), "graph-fit-760.png");

  child->close();
}

// Eleven workflows of which only two are linked: the layout spreads along
// the free band instead of into a disc that fits only shrunk, so the fitted
// drawing shows every node whole with labels of at least 8 px.
TEST(GraphPanelWindow, MostlyUnlinkedWorkflowsFitWithReadableLabels) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  for (int i = 0; i < 11; ++i) {
    temp.write("shop/invoice-intake-" + std::to_string(i) + "/workflow.json",
               R"({"definition": {"triggers": {"t": {"type": "Request"}}}})");
  }
  temp.write("shop/.vek-chain", "invoice-intake-0->invoice-intake-1\n");

  auto child = window_child::open(temp.path(), {.env = {{"VEK_GRAPH_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

  await_at_rest(control, window, 11);
  EXPECT_EQ(control.eval(window, kHiddenNodes), json({11, json::array()}));
  const json smallest = control.eval(
      window,
      "let least = Infinity; for (const t of document.querySelectorAll('#graph-svg > g > g:nth-of-type(3) text'))"
      "  least = Math.min(least, t.getBoundingClientRect().height); return least;");
  ASSERT_TRUE(smallest.is_number()) << smallest;
  EXPECT_GE(smallest.get<double>(), 8.0) << "the smallest label's height in px";
  keep_screenshot(control, window, temp.path(), "graph-unlinked.png");
  child->close();
}

// A filter list far longer than its view: wherever it is scrolled, the rows
// under the view are the names at their places, with no spacer showing.
TEST(GraphPanelWindow, TheFilterListShowsTheNamesAtEveryScrollPosition) {
  test_env::TempDir temp;
  const fs::path project = temp.path() / "orders";
  temp.write("orders/a/workflow.json", R"({"definition": {"triggers": {"t": {"type": "Request"}}}})");
  std::string links;
  char name[8];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(name, sizeof name, "n%04d", i);
    links += std::string("a->") + name + "\n";
  }
  temp.write("orders/.vek-chain", links);

  auto child = window_child::open(temp.path(), {.env = {{"VEK_GRAPH_PROJECT", project.string()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  control.eval(window, until("document.querySelector('#graph-svg circle')"));
  control.eval(window, "[...document.querySelectorAll('#graph-panel button')].find((b) =>"
                       "  b.textContent.startsWith('⊞ Filter')).click();" + until("document.querySelector('label')"));
  // The names under three points of the view are the rows the scroll
  // position puts there: "a", then n0000, n0001, ….
  const std::string in_place =
      "(() => { const l = document.getElementById('graph-filter-list'); const b = l.getBoundingClientRect();"
      "  const pad = parseFloat(getComputedStyle(l).paddingTop) || 0;"
      "  const pitch = " + std::to_string(components::kFilterRowPitch) + ";"
      "  return [0.05, 0.5, 0.95].every((f) => { const y = b.top + l.clientTop + l.clientHeight * f;"
      "    const row = (document.elementFromPoint(b.left + 40, y) || document.body).closest('label');"
      "    const i = Math.floor((l.scrollTop + y - b.top - l.clientTop - pad) / pitch);"
      "    return row && row.textContent === (i === 0 ? 'a' : 'n' + String(i - 1).padStart(4, '0')); }); })()";
  for (const char* top : {"0", "l.scrollHeight / 2", "l.scrollHeight / 3", "l.scrollHeight"}) {
    EXPECT_EQ(control.eval(window, std::string("const l = document.getElementById('graph-filter-list');"
                                               "l.scrollTop = ") + top + ";" + until(in_place) + "return true;"),
              json(true))
        << "scrolled to " << top;
  }
  child->close();
}

}  // namespace
