// The Service Bus tab in a real window under a private Xvfb, with the
// program's stylesheet, the Proton test broker as the emulator and a
// scripted `az`: two cards (a badge's tooltip under the pointer, counters
// with dead letters), an open peek with warning and poison chips and an
// Adaptive Card preview, and an armed flush, in both themes. Screenshots are
// kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child (tests/support/window_child.h) inherits the fake's PATH.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "components/db_panel/sb_tab.h"
#include "platform/ui/component.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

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
  const auto& status = p.tab.status.get();
  return ui::div().style("padding", "16px").style("max-width", "980px")(
      ui::div().id("status")(status ? status->text : std::string()), ui::component(SbTab, p.tab));
}

TEST(SbTabWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  window_child::run("Service Bus", 1100, 820, [] {
    SbTabProps props;
    props.queues = {queue("orders", {"order-intake", "order-retry"}, {"order-notify"}), queue("billing", {}, {"invoice"})};
    props.sb_namespace = "bus.servicebus.windows.net";
    props.logic_apps_dir = std::getenv("VEK_PROJECT");
    props.panel_open = ui::Signal<bool>(true);
    props.active_tab = ui::Signal<std::string>(std::string("sb"));
    props.amqp.port = std::atoi(std::getenv("VEK_SB_PORT"));
    return ui::component(Frame, FrameProps{props});
  });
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

  auto child = window_child::open(
      temp.path(), {.env = {{"VEK_PROJECT", temp.path().string()}, {"VEK_SB_PORT", std::to_string(broker.port())}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();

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

  child->close();
}

// Keys typed into the send form and a click on Send, handed to the window in
// one burst as a quick typist does it: the click waits for the keys, so the
// message sent holds the whole body, once (a click that overtook them would
// send the first letters, and leave the button focused to catch the rest:
// every space a Send of its own). The queue filter then narrows the cards.
TEST(SbTabWindow, SendClickedRightAfterTypingSendsTheWholeBodyOnce) {
  test_env::TempDir temp;
  peers::AmqpBroker broker({"orders", "billing"});
  auto child = window_child::open(
      temp.path(), {.env = {{"VEK_PROJECT", temp.path().string()}, {"VEK_SB_PORT", std::to_string(broker.port())}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  control.eval(window, until("document.querySelectorAll('.db-card').length === 2"));
  control.eval(window, click_button("orders", "📤 Send") +
                           until("document.querySelector('.db-card[data-queue=\"orders\"] textarea')"));

  const std::string body = R"({"shop": "A17", "lines": [{"sku": "X-1", "qty": 2}, {"sku": "Y-7", "qty": 1}], "rush": true})";
  json send_at = control.eval(window, on_card("orders", "card.querySelector('textarea').focus();"
                                                        "const b = [...card.querySelectorAll('button')]"
                                                        ".find((b) => b.textContent === 'Send').getBoundingClientRect();"
                                                        "return [b.x + b.width / 2, b.y + b.height / 2];"));
  control.call({{"op", "type"}, {"window", window}, {"text", body}});
  control.call({{"op", "click"}, {"window", window}, {"x", send_at[0]}, {"y", send_at[1]}});
  control.eval(window, until("document.getElementById('status').textContent.startsWith('✅ Sent to orders')"));
  EXPECT_EQ(control.eval(window, on_card("orders", "return card.querySelector('textarea').value;")), body);
  std::vector<peers::BrokerMessage> sent = broker.messages("orders");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, body);

  control.eval(window, "document.querySelector('.log-filter-input').focus();");
  control.call({{"op", "type"}, {"window", window}, {"text", "bill"}});
  // A typed value changes no attribute, so this looks once a frame.
  control.eval(window, "await new Promise((done) => { const look = () =>"
                       " document.querySelector('.log-filter-input').value === 'bill' ? done() : requestAnimationFrame(look);"
                       " look(); });");
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.db-card')].map((c) => c.dataset.queue);"),
            json({"billing"}));

  child->close();
}

}  // namespace
