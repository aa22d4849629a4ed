// The Service Bus tab headless, without an emulator: filter, badges, the
// Count button's local rule, the flush arming, the send and create failures
// that end before any AMQP, emulator-only cards and peek rows.
#include "components/db_panel/sb_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "components/db_panel/sb_tab_parts.h"
#include "tests/components/db_panel/sb_tab_fixture.h"
#include "tests/support/free_port.h"

namespace components::db_panel {
namespace {

using namespace sb_test;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Checks the tab's local rules and its behaviour when nothing answers. Tables pin the parsing of
// repeat counts, minimums and namespaces; the mounted tests then use a port without a listener, so
// each AMQP path ends in its error while the filter, forms and cards still work. Tests that need
// emulator-only queues write the configuration file before the mount, or change the emulator's
// state afterwards to have it read again. The last part renders single peek rows without a tab.
TEST(SbTabRules, RepeatCount) {
  struct Case {
    const char* text;
    uint32_t copies;
  };
  // Spaces around the number and one plus sign are accepted; zero and anything unreadable become
  // 1, and larger numbers are cut to 500. The last two entries lie on either side of the 64-bit
  // limit: 18446744073709551615 still parses and is cut to 500, while one more overflows and
  // counts as unreadable.
  const Case cases[] = {{"", 1},      {"0", 1},     {"1", 1},     {"7", 7},     {" 7 ", 7},
                        {"+7", 7},    {"500", 500}, {"501", 500}, {"99999", 500}, {"abc", 1},
                        {"-3", 1},    {"1.5", 1},   {"+", 1},     {"++7", 1},   {"7 7", 1},
                        {"18446744073709551615", 500}, {"18446744073709551616", 1}};
  for (const Case& c : cases) EXPECT_EQ(parse_repeat(c.text), c.copies) << "'" << c.text << "'";
}

TEST(SbTabRules, CheckMinimum) {
  struct Case {
    const char* text;
    uint64_t minimum;
  };
  // Same reading as the repeat count, with 1 as the floor and the fallback, but without the cap of
  // 500: 99999999 is kept as it is.
  const Case cases[] = {{"0", 1}, {"", 1}, {"x", 1}, {"1000", 1000}, {" +3 ", 3}, {"99999999", 99999999}};
  for (const Case& c : cases) EXPECT_EQ(parse_minimum(c.text), c.minimum) << "'" << c.text << "'";
}

TEST(SbTabRules, LocalNamespace) {
  struct Case {
    const char* ns;
    bool local;
  };
  const Case cases[] = {{"localhost", true},
                        {" localhost ", true},
                        {"127.0.0.1", true},
                        {"127.0.0.1:5672", true},
                        {"::1", true},
                        {"10.1.2.3", true},
                        {"fe80::1", true},
                        {"[::1]", false},
                        {"", false},
                        {"LOCALHOST", false},
                        {"orders", false},
                        {"orders.servicebus.windows.net", false},
                        {"10.1.2.3:5672", false}};
  for (const Case& c : cases) EXPECT_EQ(is_local_namespace(c.ns), c.local) << "'" << c.ns << "'";
}

class SbTabTest : public SbTabFixture {
 protected:
  // Nothing listens on this port: every probe and AMQP call fails at once.
  int dead_port_ = peers::free_port();
};

TEST_F(SbTabTest, FilterIsLowerCasedUntrimmedAndOnNamesOnly) {
  mount({queue("orders-in", {"wf-orders"}), queue("billing"), queue("Ärger")}, "bus", dead_port_);
  // Collects the names from the page at each call, in display order, so every check sees the list
  // after the latest filter text.
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& n : host_.find_all(".db-card-name")) out.push_back(n.text());
    return out;
  };
  EXPECT_THAT(names(), ElementsAre("orders-in", "billing", "Ärger"));
  auto filter = host_.find(".log-filter-input");
  EXPECT_EQ(filter.attr("placeholder"), "Filter queues…");
  EXPECT_FALSE(host_.find(".log-filter-clear"));
  // The typed text is lower-cased before the comparison, so "ORD" finds "orders-in".
  filter.input("ORD");
  EXPECT_THAT(names(), ElementsAre("orders-in"));
  // The leading space is part of the search, and no name contains " ord". An empty result of
  // filtering must not show the text meant for a tab without queues.
  filter.input(" ord");
  EXPECT_TRUE(names().empty());
  EXPECT_FALSE(host_.find_text("No queues"));
  // Lower-casing reaches beyond ASCII: "äR" becomes "är", which matches the start of "Ärger" once
  // that is lowered too.
  filter.input("äR");
  EXPECT_THAT(names(), ElementsAre("Ärger"));
  filter.input("wf-orders");  // a workflow name keeps no card
  EXPECT_TRUE(names().empty());
  filter.input("bus");  // nor does the namespace
  EXPECT_TRUE(names().empty());
  auto clear = host_.find(".log-filter-clear");
  EXPECT_EQ(clear.attr("title"), "Clear filter");
  clear.click();
  EXPECT_EQ(names().size(), 3u);
  EXPECT_FALSE(host_.find(".log-filter-clear"));
}

TEST_F(SbTabTest, BadgesNameTheWorkflowsAndCountFollowsTheLocalRule) {
  // The spaces around the address are deliberate: the namespace is trimmed before the local rule
  // is applied, so Count is still disabled.
  mount({queue("a", {"wf1", "wf2"}, {"wf3"}), queue("b")}, " 127.0.0.1 ", dead_port_);
  auto a = card("a");
  auto trigger = a.find(".db-wf-badge.trigger");
  EXPECT_TRUE(trigger.has_class("tooltip-container"));
  EXPECT_EQ(trigger.find(".tooltip-text").text(), "wf1, wf2");
  // The badge's text includes that of the tooltip nested inside it, so just the beginning is
  // compared. "T:2" is the number of trigger workflows.
  EXPECT_THAT(trigger.text(), StartsWith("T:2"));
  EXPECT_EQ(a.find(".db-wf-badge.action .tooltip-text").text(), "wf3");
  EXPECT_FALSE(card("b").find(".db-wf-badge"));
  auto count = a.find(".btn-fetch");
  EXPECT_TRUE(count.disabled());
  EXPECT_EQ(count.attr("title"), "Stats not available for local emulator");
  EXPECT_FALSE(a.find(".db-sb-stats"));
}

TEST_F(SbTabTest, CountIsEnabledForAnEmptyOrCloudNamespace) {
  for (const char* ns : {"", "orders.servicebus.windows.net", "[::1]"}) {
    // A fresh host for each namespace, so no state carries over between the rounds. It borrows the
    // fixture's loop and is destroyed at the end of the round, before that loop.
    ui::TestHost host(host_.loop());
    services::sb_amqp::AmqpOptions amqp;
    amqp.port = dead_port_;
    SbTabProps props{{queue("a")}, ns, project_.path().string(), subscription_, open_, tab_, status_, amqp};
    host.mount(ui::component(Wrapped, WrapProps{ctx_.local, ctx_.runs, props}));
    auto count = host.find(".db-card .btn-fetch");
    // An empty namespace is not local, so Count stays available while the namespace is still
    // unknown.
    EXPECT_FALSE(count.disabled()) << ns;
    EXPECT_EQ(count.attr("title"), "Fetch active message count (requires az login)") << ns;
    EXPECT_EQ(count.text(), "Count");
  }
}

TEST_F(SbTabTest, OneFlushIsArmedAtATimeAndCancelDisarms) {
  mount({queue("a"), queue("b")}, "localhost", dead_port_);
  button(card("a"), "🧹 Flush").click();
  EXPECT_TRUE(card("a").find(".btn-danger", "🧹 Confirm?"));
  // Arming "b" takes the confirmation away from "a". Otherwise a forgotten armed button could
  // empty a queue with a single later click.
  button(card("b"), "🧹 Flush").click();
  EXPECT_FALSE(card("a").find(".btn-danger"));
  EXPECT_TRUE(button(card("a"), "🧹 Flush"));
  auto confirm = card("b").find(".btn-danger");
  EXPECT_EQ(confirm.attr("title"), "Confirm — permanently remove ALL messages from this queue");
  button(card("b"), "✗").click();
  EXPECT_FALSE(host_.find(".btn-danger"));
  // Neither arming nor cancelling writes a status; that is left to a confirmed flush.
  EXPECT_FALSE(status());
}

TEST_F(SbTabTest, FailuresWithoutAnEmulator) {
  mount({queue("orders")}, "localhost", dead_port_);
  auto c = card("orders");

  // Send: a bad null path stops before the probe; without one the probe fails.
  button(c, "📤 Send").click();
  c.find(".db-field-textarea").input(R"({"a": {"b": 1}})");
  // The path leads into an existing object, but "c" is not in it: {"a": {"b": 1}} has just a.b.
  // The send stops there instead of adding the field.
  c.find(".db-send-form input[type=text]").input("a.c");
  c.find(".db-send-form .btn-run").click();
  settle();
  EXPECT_EQ(status_text(), "Null-field: field 'a.c' not found in payload");
  EXPECT_TRUE(status()->is_error);
  // A path of spaces counts as no path, so the send now gets as far as the probe. The old error is
  // still in the status line, hence the wait for the text to differ.
  c.find(".db-send-form input[type=text]").input("   ");
  c.find(".db-send-form .btn-run").click();
  ASSERT_TRUE(until([&] { return status_text() != "Null-field: field 'a.c' not found in payload"; }));
  EXPECT_EQ(status_text(), "SB Emulator is not running — start it from the toolbar first.");
  EXPECT_TRUE(recorded().empty());

  // Peek: one error row; Flush: the drain's connect error.
  button(c, "👁 Peek").click();
  // A failed peek is shown as a row of its own, numbered #0, so the panel and its Refresh button
  // stay usable for another try.
  ASSERT_TRUE(until([&] { return bool(card("orders").find(".db-peek-msg")); }));
  auto row = card("orders").find(".db-peek-msg");
  EXPECT_EQ(row.find(".db-peek-idx").text(), "#0");
  EXPECT_THAT(row.find(".db-peek-body").text(), StartsWith("⚠ AMQP connect: "));
  EXPECT_TRUE(button(card("orders"), "🔄 Refresh"));
  button(card("orders"), "🧹 Flush").click();
  card("orders").find(".btn-danger").click();
  // The send's message is still on display, so the wait is for it to be replaced. The flush has no
  // probe of its own message here: its error comes from the drain's connect.
  ASSERT_TRUE(until([&] { return !status_text().starts_with("SB Emulator"); }));
  EXPECT_THAT(status_text(), StartsWith("❌ flush orders: AMQP connect: "));
  EXPECT_TRUE(status()->is_error);
  EXPECT_FALSE(card("orders").find(".db-peek-msg")) << "a flush drops the peek rows either way";
  EXPECT_TRUE(recorded().empty());

  // Check: the peek's error inside the failed verdict.
  button(card("orders"), "▲ Hide").click();
  // The flush emptied the panel, so it is closed and opened again to run a new peek. The Check
  // button is waited for because it appears with the finished panel.
  button(card("orders"), "👁 Peek").click();
  ASSERT_TRUE(until([&] { return bool(card("orders").find("button", "✓ Check")); }));
  button(card("orders"), "✓ Check").click();
  ASSERT_TRUE(until([&] { return bool(card("orders").find(".db-check-result")); }));
  EXPECT_THAT(card("orders").find(".db-check-result").text(), StartsWith("❌ FAIL — check failed: AMQP connect: "));
}

TEST_F(SbTabTest, FormFieldsKeepWhatWasTypedAcrossClosing) {
  mount({queue("orders")}, "localhost", dead_port_);
  button(card("orders"), "📤 Send").click();
  // The trailing space matters: the text must come back exactly as typed, neither trimmed nor
  // reformatted. The form leaves the page on closing, so its contents have to be kept outside it.
  card("orders").find(".db-field-textarea").input("{\"x\": 1} ");
  card("orders").find(".db-send-form input[type=number]").input("3");
  button(card("orders"), "▲ Close").click();
  EXPECT_FALSE(card("orders").find(".db-send-form"));
  button(card("orders"), "📤 Send").click();
  EXPECT_EQ(card("orders").find(".db-field-textarea").value(), "{\"x\": 1} ");
  EXPECT_EQ(card("orders").find(".db-send-form input[type=number]").value(), "3");
}

// A key typed in a text box re-renders what shows that text and nothing
// else: the card it was typed in, or the tab for its own fields (the filter
// keeps every card here, so no card renders again).
TEST_F(SbTabTest, AKeyRendersOnlyWhatShowsTheText) {
  // "q0" is also one of the tab's queues, so "spare" is the one name that gets an emulator-only
  // card.
  write_emulator_config({"q0", "spare"});
  std::vector<services::sb_check::SbQueueInfo> queues;
  for (int i = 0; i < 20; ++i) queues.push_back(queue("q" + std::to_string(i)));
  mount(queues, "localhost", dead_port_);
  // Everything the cases type into is opened first, and the peek on q5 is waited for. Renders
  // caused by opening a form or by a finishing job would otherwise fall into the counts below.
  button(card("q3"), "📤 Send").click();
  button(card("spare"), "📤 Send").click();
  button(card("q5"), "👁 Peek").click();
  ASSERT_TRUE(until([&] { return bool(button(card("q5"), "✓ Check")); }));
  host_.find("button[title='Add a new queue to the emulator']").click();

  struct Case {
    const char* name;
    std::function<ui::TestNode()> field;
    uint64_t tab_renders;   // per key
    uint64_t card_renders;  // per key, queue and emulator-only cards together
  } cases[] = {
      {"send body", [&] { return card("q3").find(".db-field-textarea"); }, 0, 1},
      {"null path", [&] { return card("q3").find(".db-send-form input[type=text]"); }, 0, 1},
      {"check path", [&] { return card("q5").find(".db-peek-panel input[type=text]"); }, 0, 1},
      {"emulator-only body", [&] { return card("spare").find(".db-field-textarea"); }, 0, 1},
      {"filter", [&] { return host_.find(".log-filter-input"); }, 1, 0},
      {"new queue name", [&] { return host_.find(".db-sb-create input"); }, 1, 0},
  };
  // Adds both kinds of card, so a key typed in one card that renders any other shows up as a
  // surplus.
  auto card_renders = [&] { return host_.renders_of(sb::QueueCard) + host_.renders_of(sb::EmulatorCard); };
  // The order of the cases matters: the filter's text "q1" removes the cards q3 and q5, so the
  // cases that type into those have to run before it.
  for (const auto& c : cases) {
    auto field = c.field();
    ASSERT_TRUE(field) << c.name;
    const uint64_t tab_before = host_.renders_of(SbTab), cards_before = card_renders();
    // Two characters are two keys, which is why the expected renders per key are doubled below.
    // Both counters are read just before, so each case measures its own keys.
    field.type("q1");
    EXPECT_EQ(c.field().value(), "q1") << c.name;
    EXPECT_EQ(host_.renders_of(SbTab) - tab_before, 2 * c.tab_renders) << c.name;
    EXPECT_EQ(card_renders() - cards_before, 2 * c.card_renders) << c.name;
  }
  // "q1" matches q1 and q10 to q19, which is 11 cards. The emulator-only card "spare" does not
  // contain the text and stays, which makes 12.
  EXPECT_EQ(host_.find_all(".db-card").size(), 12u) << "the filter keeps q1, q10…q19 and the emulator-only card";
}

TEST_F(SbTabTest, CreateWithTheEmulatorDownChangesNothing) {
  write_emulator_config({"a"});
  // Taken after the file is written and before the mount, so the later comparison would reveal any
  // rewrite, even one that adds no queue.
  const std::string before = emulator_config_text();
  mount({queue("a")}, "localhost", dead_port_);
  host_.find("button[title='Add a new queue to the emulator']").click();
  auto create = host_.find(".db-sb-create .btn-run");
  EXPECT_EQ(create.text(), "Create");
  // An empty name disables the button, and typing enables it; the emulator's state plays no part
  // until the click.
  EXPECT_TRUE(create.disabled());
  host_.find(".db-sb-create .db-field-input").input("new.q");
  EXPECT_FALSE(create.disabled());
  create.click();
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(status_text(), "SB Emulator is not running — start it from the toolbar first.");
  EXPECT_EQ(emulator_config_text(), before);
  // The name is kept so that the user can start the emulator and press Create again. The button's
  // label is back too, so the form is not left in its busy state.
  EXPECT_EQ(host_.find(".db-sb-create .db-field-input").value(), "new.q");
  EXPECT_EQ(host_.find(".db-sb-create .btn-run").text(), "Create");
}

TEST_F(SbTabTest, EmulatorOnlyQueuesGetSendOnlyCardsAndJoinTheTrace) {
  // "a" is in the file and in the tab's own list. It must appear once, as a normal card, and not
  // again in the emulator-only section.
  write_emulator_config({"a", "only", "only2"});
  mount({queue("a")}, "localhost", dead_port_);
  EXPECT_TRUE(host_.find(".db-section-sub", "📋 Emulator-only queues"));
  auto only = card("only");
  ASSERT_TRUE(only);
  EXPECT_FALSE(only.find(".btn-fetch"));
  // The single button is Send: these cards offer no Count, Peek or Flush. Their form has the body
  // alone, without the inputs for copies and null path.
  EXPECT_EQ(only.find_all("button").size(), 1u);
  EXPECT_EQ(host_.find_all(".db-card[data-queue=a]").size(), 1u);
  button(only, "📤 Send").click();
  EXPECT_TRUE(card("only").find(".db-send-form .db-field-textarea"));
  EXPECT_FALSE(card("only").find(".db-send-form input"));
  button(card("only"), "▲ Close").click();

  // The trace button stays disabled for an id of spaces; the trace over
  // unreachable queues names them all.
  host_.find("button", "🔍").click();
  auto trace = host_.find(".db-trace button");
  EXPECT_TRUE(trace.disabled());
  host_.find(".db-trace .db-field-input").input("   ");
  // Spaces do not make an id, so the button stays disabled, unlike Create, which spaces are enough
  // to enable.
  EXPECT_TRUE(trace.disabled());
  host_.find(".db-trace .db-field-input").input(" id-1 ");
  EXPECT_FALSE(trace.disabled());
  trace.click();
  ASSERT_TRUE(until([&] { return bool(host_.find(".db-trace .db-queue-err")); }));
  // The tab's own queues come first and the emulator-only ones follow. Since none could be read,
  // the text saying that no messages were found must not appear.
  EXPECT_EQ(host_.find(".db-trace .db-queue-err").text(), "Could not peek: a, only, only2");
  EXPECT_FALSE(host_.find_text("No messages found"));
}

TEST_F(SbTabTest, TheEmulatorOnlyListIsReadAgainWhenTheEmulatorsStateChanges) {
  mount({queue("a")}, "localhost", dead_port_);
  EXPECT_FALSE(host_.find(".db-section-sub"));
  // Mounted without a configuration, the tab has no emulator-only section. The file written now is
  // noticed when the emulator's state changes, not when it is saved.
  write_emulator_config({"a", "later"});
  host_.settle();
  EXPECT_FALSE(card("later")) << "renders do not read the file";
  // This signal reached the tab through its context at the mount. Setting it to Running starts the
  // new read, and until waits for the card that results.
  ctx_.local.sb_state.set(services::process::ServiceState::Running);
  ASSERT_TRUE(until([&] { return bool(card("later")); }));
  EXPECT_TRUE(host_.find(".db-section-sub", "📋 Emulator-only queues"));
}

struct RowProps {
  PeekRow row;
  size_t index = 0;
  bool operator==(const RowProps&) const = default;
};
// Turns a plain function of two arguments into a component with one props value, so that a row can
// be mounted without the tab around it.
ui::Element Row(const RowProps& p) { return sb::PeekRowView(p.row, p.index); }

TEST(SbTabPeekRows, DeliveryChipsAndCardPreviews) {
  struct Chip {
    uint32_t count;
    const char* cls;
    const char* text;
  };
  // The chip shows count + 1, because the count holds earlier deliveries. The style changes at two
  // points: 0 is neutral, 1 to 4 warn, and from 5 on the message is marked as poison.
  const Chip chips[] = {{0, "db-dc-chip", "delivery first"},
                        {1, "db-dc-warn", "delivery ×2"},
                        {4, "db-dc-warn", "delivery ×5"},
                        {5, "db-dc-poison", "delivery ×6"},
                        {9, "db-dc-poison", "delivery ×10"}};
  for (const Chip& c : chips) {
    ui::TestHost host;
    host.mount(ui::component(Row, RowProps{{PeekRow::Kind::Msg, {"{}", c.count}, {}}, 3}));
    auto chip = host.find(".db-dc-chip");
    EXPECT_TRUE(chip.has_class(c.cls)) << c.count;
    EXPECT_EQ(chip.text(), c.text);
    EXPECT_EQ(host.find(".db-peek-idx").text(), "#3");
  }
  ui::TestHost host;
  host.mount(ui::component(Row, RowProps{{PeekRow::Kind::Msg, {"{}", 0}, {}}, 0}));
  EXPECT_EQ(host.find(".db-dc-chip").attr("title"), "First delivery attempt.");
  // The body {} is valid JSON but has no AdaptiveCard type, so no preview is drawn.
  EXPECT_FALSE(host.find(".db-card-preview"));

  // One text block asks for the colour Attention, and that sets the accent for the whole card. The
  // first text block, "Alert", becomes the bold title, and the fact is listed as "Id A17".
  const std::string attention = R"({"type": "AdaptiveCard", "body": [{"type": "TextBlock", "text": "Alert"},
      {"type": "TextBlock", "text": "Order failed", "color": "Attention"},
      {"type": "FactSet", "facts": [{"title": "Id", "value": "A17"}]}], "actions": [{"title": "Open"}]})";
  // Shares the loop of the host above. That host is declared first and so destroyed last, which
  // keeps the loop alive for as long as this one uses it.
  ui::TestHost card_host(host.loop());
  card_host.mount(ui::component(Row, RowProps{{PeekRow::Kind::Msg, {attention, 1}, {}}, 0}));
  auto preview = card_host.find(".db-card-preview");
  ASSERT_TRUE(preview);
  EXPECT_THAT(*preview.attr("style"), StartsWith("border-left:4px solid #d13438;"));
  EXPECT_TRUE(preview.find("div", "🃏 Adaptive Card · Attention"));
  EXPECT_EQ(preview.find("div[style='font-weight:600']").text(), "Alert");
  EXPECT_TRUE(preview.find("div", "• Id A17"));
  // The action is drawn as a span, not as a button, and its border takes the same colour as the
  // card's left edge.
  EXPECT_EQ(*preview.find("span", "Open").attr("style"),
            "border:1px solid #d13438;border-radius:3px;padding:1px 8px;font-size:11px");

  ui::TestHost plain_host(host.loop());
  // A card with neither body nor actions still gets a preview, in the default grey and without any
  // action span, so absent parts must not break the drawing.
  plain_host.mount(ui::component(Row, RowProps{{PeekRow::Kind::Msg, {R"({"type": "AdaptiveCard"})", 0}, {}}, 0}));
  auto plain = plain_host.find(".db-card-preview");
  ASSERT_TRUE(plain);
  EXPECT_THAT(*plain.attr("style"), StartsWith("border-left:4px solid #8a8886;"));
  EXPECT_TRUE(plain.find("div", "🃏 Adaptive Card · Default"));
  EXPECT_FALSE(plain.find("span"));
}

}  // namespace
}  // namespace components::db_panel
