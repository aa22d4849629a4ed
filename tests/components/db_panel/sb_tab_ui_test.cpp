// The Service Bus tab in a real window under a private Xvfb, with the
// program's stylesheet, the Proton test broker as the emulator and a
// scripted `az`: two cards (a badge's tooltip under the pointer, counters
// with dead letters), an open peek with warning and poison chips and an
// Adaptive Card preview, and an armed flush, in both themes. Screenshots are
// kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set; it
// inherits the fake's PATH.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/db_panel/sb_tab.h"
#include "main/app.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using components::db_panel::SbTab;
using components::db_panel::SbTabProps;
using nlohmann::json;
using window_driver::keep_screenshot;
using window_driver::until;

services::sb_check::SbQueueInfo queue(std::string name, std::vector<std::string> triggers,
                                      std::vector<std::string> actions) {
  services::sb_check::SbQueueInfo q;
  q.name = std::move(name);
  q.trigger_workflows = std::move(triggers);
  q.action_workflows = std::move(actions);
  return q;
}

struct FrameProps {
  SbTabProps tab;
};

ui::Element Frame(const FrameProps& p) {
  return ui::div().style("padding", "16px").style("max-width", "980px")(ui::component(SbTab, p.tab));
}

int run_child() {
  rt::Loop loop;
  auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
  if (!app) return 1;
  (*app)->set_stylesheet(std::string(shell::stylesheet()));
  web::WindowConfig window_config{"Service Bus", 1100, 820, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
  web::Window& window = (*app)->open_window(window_config);
  SbTabProps props;
  props.queues = {queue("orders", {"order-intake", "order-retry"}, {"order-notify"}), queue("billing", {}, {"invoice"})};
  props.sb_namespace = "bus.servicebus.windows.net";
  props.logic_apps_dir = std::getenv("VEK_PROJECT");
  props.panel_open = ui::Signal<bool>(true);
  props.active_tab = ui::Signal<std::string>(std::string("sb"));
  props.amqp.port = std::atoi(std::getenv("VEK_SB_PORT"));
  auto root = std::make_shared<ui::Root>(window, ui::component(Frame, FrameProps{props}));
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

std::string on_card(const std::string& queue, const std::string& script) {
  return "{ const card = document.querySelector('.db-card[data-queue=\"" + queue + "\"]'); " + script + " }";
}

std::string click_button(const std::string& queue, const std::string& label) {
  return on_card(queue, "[...card.querySelectorAll('button')].find((b) => b.textContent === " + json(label).dump() +
                            ").click();");
}

// Resolves once the badge's tooltip is fully shown (its fade has run).
const char* kTooltipShown =
    "const tip = document.querySelector('.db-card[data-queue=\"orders\"] .db-wf-badge.trigger .tooltip-text');"
    "return new Promise((resolve) => { let n = 0; const look = () => { const s = getComputedStyle(tip);"
    "  if ((s.visibility === 'visible' && s.opacity === '1') || ++n > 100) resolve([s.visibility, s.opacity]);"
    "  else setTimeout(look, 30); }; look(); });";

TEST(SbTabWindow, CardsPeekAndArmedFlushInBothThemes) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  peers::AmqpBroker broker({"orders", "billing"});
  const std::string card = R"({"attachments": [{"content": {"type": "AdaptiveCard", "body": [
      {"type": "TextBlock", "text": "Order A17 failed", "color": "Attention"},
      {"type": "TextBlock", "text": "The payment was declined."},
      {"type": "FactSet", "facts": [{"title": "Order", "value": "A17"}, {"title": "Amount", "value": "42.00"}]}],
    "actions": [{"type": "Action.OpenUrl", "title": "Open order"}, {"type": "Action.Submit", "title": "Retry"}]}}]})";
  broker.send("orders", {{"body", R"({"orderId": "A15", "status": "new"})"}, {"body_type", "data"}});
  broker.send("orders", {{"body", R"({"orderId": "A16", "status": "retry"})"}, {"body_type", "data"}, {"delivery_count", 2}});
  broker.send("orders", {{"body", card}, {"body_type", "data"}, {"delivery_count", 7}});
  peers::FakeCommands fakes;
  fakes.add("az", R"([
    {"args": ["resource", "list", "**"], "stdout": "rg-bus\n"},
    {"args": ["servicebus", "queue", "show", "**"], "stdout": "{\"active\": 3, \"dlq\": 2, \"size\": 512}"}])");

  window_driver::Control control(temp.path() / "control");
  pid_t pid = window_driver::spawn({"/proc/self/exe", "--gtest_filter=WindowChild.Run"},
                                   {{"VEK_WINDOW_CHILD", "1"},
                                    {"VEK_CHILD_DATA_DIR", (temp.path() / "data").string()},
                                    {"VEK_PROJECT", temp.path().string()},
                                    {"VEK_SB_PORT", std::to_string(broker.port())},
                                    {"VEK_TEST_CONTROL", (temp.path() / "control").string()},
                                    {"DISPLAY", xvfb.display()},
                                    {"GDK_BACKEND", "x11"},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                    {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(control.accept()) << "the child never connected its control channel";
  std::uint64_t window = control.call({{"op", "windows"}})[0]["window"];

  control.eval(window, until("document.querySelectorAll('.db-card').length === 2"));
  control.eval(window, click_button("orders", "Count") + until("document.querySelector('.db-sb-dlq')"));
  EXPECT_EQ(control.eval(window, on_card("orders", "return card.querySelector('.db-sb-stats').textContent + "
                                                   "card.querySelector('.db-sb-dlq').textContent;")),
            "📬 3 DLQ:2");
  control.eval(window, click_button("orders", "👁 Peek") +
                           until("document.querySelectorAll('.db-card[data-queue=\"orders\"] .db-peek-msg').length === 3"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.db-dc-chip')].map((c) => c.className);"),
            json({"db-dc-chip", "db-dc-chip db-dc-warn", "db-dc-chip db-dc-poison"}));
  EXPECT_EQ(control.eval(window, "return getComputedStyle(document.querySelector('.db-card-preview')).borderLeftColor;"),
            "rgb(209, 52, 56)");
  control.eval(window, click_button("billing", "🧹 Flush") + until("document.querySelector('.btn-danger')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.btn-danger').closest('.db-card').dataset.queue;"),
            "billing");

  // The pointer rests on the trigger badge: its tooltip names the workflows.
  json r = control.eval(window,
                        "const b = document.querySelector('.db-card[data-queue=\"orders\"] .db-wf-badge.trigger')"
                        ".getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];");
  control.call({{"op", "click"}, {"window", window}, {"x", r[0]}, {"y", r[1]}});
  EXPECT_EQ(control.eval(window, kTooltipShown), json({"visible", "1"}));
  keep_screenshot(control, window, temp.path(), "sb-tab-dark.png");

  control.eval(window, "document.body.className = 'light';");
  EXPECT_EQ(control.eval(window, kTooltipShown), json({"visible", "1"}));
  keep_screenshot(control, window, temp.path(), "sb-tab-light.png");
  EXPECT_EQ(broker.depth("orders").available, 3) << "the peek consumed nothing";

  control.call({{"op", "close"}, {"window", window}});
  EXPECT_TRUE(control.wait_closed(window));
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

}  // namespace
