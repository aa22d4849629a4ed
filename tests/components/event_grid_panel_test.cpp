// The Event Grid panel against a scripted `az`, with links in the isolated
// user configuration.
#include "components/event_grid_panel.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace config = services::config;
using event_grid_panel::compare_rows;
using event_grid_panel::parse_index;
using event_grid_panel::shorten;
using nlohmann::json;
using services::eventgrid_check::EgFilter;
using services::eventgrid_check::EgSubscription;
using Strings = std::vector<std::string>;

// Checks the panel in two layers. The first tests call its pure helpers for index parsing,
// shortening and row comparison with plain values. The rest use a fixture that stores a link for a
// temporary folder, scripts the `az` answers, mounts the panel and then reads the rendered nodes.
// Order matters there: link and answers are set before mounting, and after a refresh the test
// waits for the background work before it looks again. The canned inventory is shared, so its
// names, endpoints and event types are tied to the expectations of several tests.
TEST(EventGridPanelHelpers, SelectValuesParseAsUnsignedDecimals) {
  // One leading plus and leading zeros are accepted. Blanks, a minus, a second plus, trailing
  // letters and a number too large for size_t all give no index, as does the empty value of the
  // placeholder option.
  const std::pair<const char*, std::optional<size_t>> cases[] = {
      {"0", 0}, {"12", 12}, {"+3", 3}, {"007", 7}, {"", std::nullopt}, {"+", std::nullopt},
      {"-1", std::nullopt}, {" 1", std::nullopt}, {"1a", std::nullopt}, {"++1", std::nullopt},
      {"99999999999999999999999", std::nullopt}};
  for (const auto& [value, want] : cases) EXPECT_EQ(parse_index(value), want) << value;
}

TEST(EventGridPanelHelpers, EndpointsAreCutAtCharacterBoundaries) {
  // The limit counts bytes of the text and not the ellipsis, which is added on top. A text exactly
  // at the limit stays whole: 50 bytes pass unchanged, while 51 become the first 50 plus "…".
  const std::string fifty(50, 'a');
  const std::string sixty(60, 'b');
  const struct {
    std::string text;
    size_t bytes;
    std::string want;
  } cases[] = {
      {fifty, 50, fifty},
      {fifty + "c", 50, fifty + "…"},
      {sixty, 60, sixty},
      {sixty + "c", 60, sixty + "…"},
      // "é" ends at byte 60: whole; one byte later it would be split, so the
      // cut backs off before it.
      {std::string(58, 'b') + "é", 60, std::string(58, 'b') + "é"},
      {std::string(59, 'b') + "é", 60, std::string(59, 'b') + "…"},
      {std::string(49, 'a') + "€", 50, std::string(49, 'a') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(shorten(c.text, c.bytes), c.want) << c.text;
}

// The defaults are equal for every call, so two subscriptions built from the same name differ only
// in what a test sets on purpose.
EgSubscription sub(std::string name, Strings types = {}, std::string endpoint = "e") {
  EgSubscription s;
  s.name = std::move(name);
  s.included_event_types = std::move(types);
  s.endpoint = std::move(endpoint);
  return s;
}

TEST(EventGridPanelHelpers, CompareRowsDifferOnlyOnMissingSidesTypesFiltersAndEndpoint) {
  // Provisioning state, endpoint type and topic are changed here and must not count as a
  // difference, so the "same" row is expected without a mark.
  auto state_only = sub("same");
  state_only.provisioning_state = "Failed";
  state_only.endpoint_type = "other";
  state_only.topic = "t2";
  auto filtered = sub("filters");
  filtered.filters = {EgFilter{"Subject begins with", "a"}};
  // "same" occurs twice on this side. Only the first is compared; the second, with its event type
  // "dup", neither adds a row nor marks the first as different.
  const std::vector<EgSubscription> left = {sub("same"), sub("order", {"A", "B"}), sub("url", {}, "x"),
                                            sub("left-only"), filtered, sub("same", {"dup"})};
  const std::vector<EgSubscription> right = {sub("right-only"), state_only, sub("order", {"B", "A"}),
                                             sub("url", {}, "y"), sub("filters")};
  const auto rows = compare_rows(left, right);
  Strings names;
  for (const auto& r : rows) names.push_back(r.name + (r.differs ? " *" : ""));
  // Rows follow the left side's order, then come the names found only on the right. "order" is
  // marked because the event types are compared as a sequence: A, B is not B, A.
  EXPECT_EQ(names, (Strings{"same", "order *", "url *", "left-only *", "filters *", "right-only *"}));
  // The rows hold pointers into the two input vectors, so these must outlive the rows. A side
  // without the name is a null pointer.
  EXPECT_EQ(rows[0].left, &left[0]) << "the first of a name";
  EXPECT_EQ(rows[3].right, nullptr);
  EXPECT_EQ(rows[5].left, nullptr);
}

// The two topics leave out different fields. "orders" has no inputSchema and is shown as
// EventGridSchema. Neither has a field for its resource group, which appears only inside the id:
// rg-a and rg-b.
const char* kTwoTopics = R"([
  {"name": "orders", "id": "/subscriptions/s/resourceGroups/rg-a/providers/p/topics/orders",
   "endpoint": "https://orders.eventgrid/api/events", "location": "westeurope"},
  {"name": "billing", "id": "/subscriptions/s/resourceGroups/rg-b/providers/p/topics/billing",
   "inputSchema": "CloudEventSchemaV1_0", "location": "northeurope"}])";

// Carries two query values that must be masked, and a tail that keeps the masked address (87
// bytes) above both display limits, 60 in the table and 50 in the comparison.
std::string long_endpoint() { return "https://flows.example/api/x/triggers/manual/run?sig=SECRET&code=TOPSECRET&a=" + std::string(20, 'z'); }

// The first subscription has a web address and a subject filter. The second covers the other
// branches: a resource id in place of an address, a state other than Succeeded, and an empty event
// type list. That list is written as json::array() because empty braces would not make an array.
json orders_subs() {
  return json::array({
      {{"name", "to-flow"},
       {"provisioningState", "Succeeded"},
       {"destination", {{"endpointType", "WebHook"}, {"properties", {{"endpointUrl", long_endpoint()}}}}},
       {"filter", {{"includedEventTypes", {"Order.Created", "Order.Paid"}}, {"subjectBeginsWith", "/orders"}}}},
      {{"name", "to-queue"},
       {"provisioningState", "creating"},
       {"destination", {{"endpointType", "ServiceBusQueue"}, {"properties", {{"resourceId", "/q/orders-in"}}}}},
       {"filter", {{"includedEventTypes", json::array()}}}},
  });
}

// "to-flow" repeats the one in orders with its two event types swapped, which alone makes the
// comparison mark it. "audit" has no state and no filter, and exists on this side only.
json billing_subs() {
  return json::array({
      {{"name", "to-flow"},
       {"provisioningState", "Succeeded"},
       {"destination", {{"properties", {{"endpointUrl", long_endpoint()}}}}},
       {"filter", {{"includedEventTypes", {"Order.Paid", "Order.Created"}}, {"subjectBeginsWith", "/orders"}}}},
      {{"name", "audit"}, {"destination", {{"properties", {{"endpointUrl", "https://audit"}}}}}},
  });
}

// One rule for each of the five calls a full load makes. The subscription rules name their topic,
// so each topic gets its own list. The topic listing must stay first, because the refresh test
// slows it down through index 0. TOPICS replaces only that listing.
json inventory_rules(const char* topics = kTwoTopics) {
  return json::array({
      {{"args", {"eventgrid", "topic", "list", "**"}}, {"stdout", topics}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "--subscription", "*", "--resource-group", "*", "--topic-name", "orders", "-o", "json"}},
       {"stdout", orders_subs().dump()}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "--subscription", "*", "--resource-group", "*", "--topic-name", "billing", "-o", "json"}},
       {"stdout", billing_subs().dump()}},
      {{"args", {"eventgrid", "system-topic", "list", "**"}},
       {"stdout", R"([{"name": "blob-events", "source": "/storage/acct", "topicType": "Microsoft.Storage"}])"}},
      {{"args", {"eventgrid", "system-topic", "event-subscription", "list", "**"}},
       {"stdout", R"([{"name": "blob-created", "filter": {"includedEventTypes": ["Blob.Created"]},
                       "destination": {"properties": {"endpointUrl": "https://blob-flow"}}}])"}},
  });
}

class EventGridPanelTest : public ::testing::Test {
 protected:
  // Every test starts from an empty configuration, so a link stored by an earlier test cannot
  // reach this one. The body runs after the members are built.
  EventGridPanelTest() { config::save(config::AppConfig{}); }

  std::string folder() const { return dir_.path().string(); }
  // The link is stored under the same folder string that is passed to the panel as its property;
  // the two must match for the panel to find it.
  void link(const std::string& subscription, const std::string& resource_group) {
    config::update([&](config::AppConfig& cfg) {
      auto& l = cfg.workspace_links[folder()];
      l.subscription_id = subscription;
      l.resource_group = resource_group;
    });
  }
  // Waits for the background calls as well, so the caller sees the settled panel. A test that
  // wants the loading state has to mount the panel itself.
  void mount() {
    host_.mount(ui::component(EventGridPanel, EventGridPanelProps{folder()}));
    host_.wait_blocking();
  }
  // Looks the button up anew on each call, so a check after a render reads the current text and
  // disabled state.
  ui::TestNode refresh() { return host_.find(".eg-header button"); }
  Strings texts(std::string_view selector) {
    Strings out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }
  // The classes of the panel's direct children, in order.
  Strings layout() {
    Strings out;
    for (auto& n : host_.find_all("#event-grid-panel > div")) out.push_back(n.attr("class").value_or(""));
    return out;
  }

  // Members are destroyed in reverse order: the host with the mounted panel goes first, while the
  // scripted `az` and the folder still exist.
  test_env::TempDir dir_;
  az_test::FakeAz az_;
  ui::TestHost host_;
};

TEST_F(EventGridPanelTest, WithoutASubscriptionTheHintShowsAndNothingRuns) {
  mount();
  EXPECT_EQ(host_.find(".eg-hint").text(), "Configure Subscription ID and Resource Group in Local Settings tab first.");
  EXPECT_EQ(host_.find("h3").text(), "⚡ Event Grid");
  // Without a subscription a click on Refresh must have no effect either: no call, no loading
  // line, and a button that is not left disabled.
  refresh().click();
  host_.wait_blocking();
  EXPECT_FALSE(refresh().disabled());
  EXPECT_FALSE(host_.find_text("Fetching Event Grid topics…"));
  EXPECT_TRUE(az_.calls().empty());

}

// Between no link and a full one: the subscription is known, so the hint goes, but without a
// resource group nothing is fetched.
TEST_F(EventGridPanelTest, ALinkWithoutAResourceGroupShowsTheHeaderAlone) {
  link("sub-1", "");
  mount();
  EXPECT_FALSE(host_.find(".eg-hint"));
  EXPECT_EQ(layout(), (Strings{"eg-header"}));
  EXPECT_TRUE(az_.calls().empty());
}

TEST_F(EventGridPanelTest, ShowsTopicsSystemTopicsAndTheirSubscriptions) {
  link("sub-1", "rg-link");
  az_.answer(inventory_rules());
  mount();
  // The topic list, the subscriptions of two topics, the system topic list and the subscriptions
  // of one system topic.
  EXPECT_EQ(az_.calls().size(), 5u);
  EXPECT_EQ(texts(".eg-section-label"), (Strings{"Topics (2)", "System Topics (1)"}));
  EXPECT_EQ(texts(".eg-topic-name"), (Strings{"📂 orders EventGridSchema · westeurope",
                                              "📂 billing CloudEventSchemaV1_0 · northeurope",
                                              "📂 blob-events (Microsoft.Storage)"}));
  // These groups come from the topic ids and not from the link, which names rg-link.
  EXPECT_EQ(texts(".eg-topic-block > .eg-topic-rg"), (Strings{"rg-a", "rg-b"}));
  EXPECT_EQ(host_.find(".eg-topic-source").text(), "Endpoint: https://orders.eventgrid/api/events");
  EXPECT_EQ(host_.find_all(".eg-topic-source").back().text(), "Source: /storage/acct");

  auto rows = host_.find_all(".eg-table tbody tr");
  // The selector spans all three tables: two rows for orders, two for billing and one for
  // blob-events.
  ASSERT_EQ(rows.size(), 5u);
  auto cells = rows[0].find_all("td");
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0].text(), "to-flow");
  EXPECT_EQ(cells[1].text(), "Order.Created, Order.Paid");
  EXPECT_EQ(cells[2].text(), "Subject begins with: /orders");
  EXPECT_EQ(cells[2].attr("title"), "Subject begins with: /orders");
  // The signature and code never show; the masked text is cut after 60 bytes.
  const std::string masked =
      "https://flows.example/api/x/triggers/manual/run?sig=***&code=***&a=" + std::string(20, 'z');
  // The title holds the whole masked address; only the visible text is cut.
  EXPECT_EQ(cells[3].attr("title"), masked);
  // Masking comes before the cut. Byte 60 of the masked text falls right after "&code", so the
  // cell ends in "sig=***&code…".
  EXPECT_EQ(cells[3].text(), masked.substr(0, 60) + "…");
  // "SECRET" is also part of "TOPSECRET", so this one search of the whole page covers both values.
  EXPECT_EQ(host_.html().find("SECRET"), std::string::npos);
  EXPECT_EQ(cells[4].attr("class"), "eg-state-ok");
  auto queue_row = rows[1].find_all("td");
  // An empty event type list leaves its cell blank, while a missing filter shows a dash.
  EXPECT_EQ(queue_row[1].text(), "");
  EXPECT_EQ(queue_row[2].text(), "—");
  EXPECT_EQ(queue_row[2].attr("title"), "—");
  EXPECT_EQ(queue_row[3].text(), "/q/orders-in");
  EXPECT_EQ(queue_row[4].attr("class"), "eg-state-warn");
  // Three tables with five headings each.
  EXPECT_EQ(texts(".eg-table thead th").size(), 15u);
}

TEST_F(EventGridPanelTest, RefreshKeepsTheInventoryAndAFailureShowsAboveIt) {
  link("sub-1", "rg-link");
  az_.answer(inventory_rules());
  mount();
  ASSERT_EQ(host_.find_all(".eg-topic-block").size(), 3u);

  // A slow listing: while it runs the button is disabled and the old
  // inventory stays without the loading line.
  auto slow = inventory_rules();
  // The delay keeps the first call running while the checks right after the click read the loading
  // state.
  slow[0]["sleep_ms"] = 1500;
  az_.answer(slow);
  refresh().click();
  EXPECT_TRUE(refresh().disabled());
  EXPECT_EQ(refresh().text(), "↻ Loading…");
  EXPECT_EQ(host_.find_all(".eg-topic-block").size(), 3u);
  EXPECT_FALSE(host_.find_text("Fetching Event Grid topics…"));
  host_.wait_blocking();
  EXPECT_FALSE(refresh().disabled());
  EXPECT_EQ(refresh().text(), "↻ Refresh");

  // An error that is not recognised is shown as it came, with its line break. The three topic
  // blocks of the last good load stay.
  az_.reply("", "ERROR: cannot import name 'ResourceSku'\nTraceback …", 1);
  refresh().click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".settings-status.error").text(), "ERROR: cannot import name 'ResourceSku'\nTraceback …");
  EXPECT_EQ(host_.find_all(".eg-topic-block").size(), 3u);
  // Pins the place of the error: below the compare bar and above the first section.
  EXPECT_EQ(layout(), (Strings{"eg-header", "eg-compare-bar", "settings-status error", "eg-section-label",
                               "eg-topic-block", "eg-topic-block", "eg-section-label", "eg-topic-block"}));

  // A login error is replaced by a short text that tells the user what to run.
  az_.reply("", "ERROR: Please run 'az login' to setup account.", 1);
  refresh().click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".settings-status.error").text(), "Session expired — run az login");

  // The next successful load removes the old error.
  az_.answer(inventory_rules());
  refresh().click();
  host_.wait_blocking();
  EXPECT_FALSE(host_.find(".settings-status"));
}

TEST_F(EventGridPanelTest, AFirstFailureShowsTheErrorAndNoEmptyInventory) {
  link("sub-1", "rg-link");
  // A rule without args answers whatever is called. The panel is mounted directly below, since
  // mount() would wait until the loading line is gone.
  az_.answer(json::array({{{"stderr", "ERROR: Please run 'az login' to setup account."}, {"exit", 1},
                           {"sleep_ms", 1500}}}));
  host_.mount(ui::component(EventGridPanel, EventGridPanelProps{folder()}));
  EXPECT_EQ(host_.find(".eg-empty").text(), "Fetching Event Grid topics…");
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".settings-status.error").text(), "Session expired — run az login");
  // A failed first load must not look like an empty subscription, so neither the section headings
  // nor the "No custom topics" line may appear.
  EXPECT_FALSE(host_.find(".eg-section-label"));
  EXPECT_FALSE(host_.find_text("No custom topics"));
  // The topic listing runs first, and its failure stops the load before system topics are asked
  // for.
  EXPECT_EQ(az_.calls().size(), 1u);
}

TEST_F(EventGridPanelTest, UnreadableSystemTopicsAndSubscriptionsSayWhy) {
  link("sub-1", "rg-link");
  // Here the topic listing succeeds, so the failed system topics are reported inside their own
  // section and not as an error of the whole panel.
  az_.answer(json::array({
      {{"args", {"eventgrid", "topic", "list", "**"}}, {"stdout", "[]"}},
      {{"args", {"eventgrid", "system-topic", "list", "**"}}, {"stderr", "ResourceGroupNotFound"}, {"exit", 3}},
  }));
  mount();
  EXPECT_EQ(texts(".eg-empty"), (Strings{"No custom topics in this subscription",
                                         "⚠ System topics not readable: Other(\"ResourceGroupNotFound\")"}));

  az_.answer(json::array({
      {{"args", {"eventgrid", "topic", "list", "**"}}, {"stdout", kTwoTopics}},
      {{"args", {"eventgrid", "topic", "event-subscription", "**"}}, {"stderr", "denied"}, {"exit", 1}},
      {{"args", {"eventgrid", "system-topic", "list", "**"}}, {"stdout", "[]"}},
  }));
  refresh().click();
  host_.wait_blocking();
  // The subscription listing fails separately for each topic, hence the same line twice; the
  // topics themselves still load.
  EXPECT_EQ(texts(".eg-empty"), (Strings{"⚠ Subscriptions not readable: Other(\"denied\")",
                                         "⚠ Subscriptions not readable: Other(\"denied\")",
                                         "No system topics in this resource group"}));
}

TEST_F(EventGridPanelTest, TheFilterHidesTopicsAndRowsButNotTheCounts) {
  link("sub-1", "rg-link");
  az_.answer(inventory_rules());
  mount();
  auto filter = host_.find(".eg-filter");
  struct Case {
    const char* filter;
    Strings topics;
    Strings rows;
  };
  // Topics and rows are filtered separately, ignoring case. "ORDERS" keeps the topic by its name,
  // but of its rows only to-queue, whose endpoint /q/orders-in contains the word. The row to-flow
  // goes although its subject filter is /orders. "RG-B" finds billing by its resource group and
  // leaves it without rows. The system topic's heading stays in all of these cases.
  const Case cases[] = {
      {"", {"📂 orders", "📂 billing", "📂 blob-events"}, {"to-flow", "to-queue", "to-flow", "audit", "blob-created"}},
      // The name matches in another case; the rows are filtered by it too.
      {"ORDERS", {"📂 orders", "📂 blob-events"}, {"to-queue"}},
      {"RG-B", {"📂 billing", "📂 blob-events"}, {}},
      // An event type: the custom topics go, the system topic's row stays.
      {"blob.created", {"📂 blob-events"}, {"blob-created"}},
      {" audit", {"📂 blob-events"}, {}},
  };
  for (const Case& c : cases) {
    filter.input(c.filter);
    Strings topics;
    // The folder sign takes four bytes and the blank after it is byte 4. Searching from 5 finds
    // the blank behind the name, so "📂 orders EventGridSchema · westeurope" becomes "📂 orders".
    for (auto& n : host_.find_all(".eg-topic-name")) topics.push_back(n.text().substr(0, n.text().find(" ", 5)));
    EXPECT_EQ(topics, c.topics) << c.filter;
    Strings rows;
    for (auto& row : host_.find_all(".eg-table tbody tr")) rows.push_back(row.find("td").text());
    EXPECT_EQ(rows, c.rows) << c.filter;
    // The headings count what was loaded, not what the filter leaves visible.
    EXPECT_EQ(texts(".eg-section-label"), (Strings{"Topics (2)", "System Topics (1)"})) << c.filter;
  }
}

TEST_F(EventGridPanelTest, TheEndpointOverlayTakesFocusAndClosesByEscapeOrOutside) {
  link("sub-1", "rg-link");
  az_.answer(inventory_rules());
  mount();
  // Remembered so that opening the overlay can be shown to run exactly one more script, the one
  // that sets the focus.
  const size_t scripts = host_.scripts().size();
  host_.find(".eg-table td.eg-endpoint").click();
  auto overlay = host_.find(".env-detail-overlay");
  ASSERT_TRUE(overlay);
  // A tabindex of -1 lets a script focus the element without adding it to the tab order. It needs
  // the focus to receive the Escape key.
  EXPECT_EQ(overlay.attr("tabindex"), "-1");
  EXPECT_EQ(host_.find(".env-detail-header").text(), "to-flow");
  EXPECT_EQ(host_.find(".env-detail-value").text(),
            "https://flows.example/api/x/triggers/manual/run?sig=***&code=***&a=" + std::string(20, 'z'));
  EXPECT_EQ(host_.find(".env-detail-hint").text(), "Esc or click outside to close");
  ASSERT_EQ(host_.scripts().size(), scripts + 1);
  EXPECT_NE(host_.scripts().back().source.find("focus()"), std::string::npos);

  // A click on the value inside must not count as one outside, and a key other than Escape must
  // not close the overlay either.
  host_.find(".env-detail-value").click();
  EXPECT_TRUE(host_.find(".env-detail-overlay"));
  overlay.keydown("a");
  EXPECT_TRUE(host_.find(".env-detail-overlay"));
  overlay.keydown("Escape");
  EXPECT_FALSE(host_.find(".env-detail-overlay"));

  host_.find_all(".eg-table td.eg-endpoint")[1].click();
  EXPECT_EQ(host_.find(".env-detail-value").text(), "/q/orders-in");
  // The overlay element itself is the area outside the box, so a click on it closes it.
  host_.find(".env-detail-overlay").click();
  EXPECT_FALSE(host_.find(".env-detail-overlay"));
}

TEST_F(EventGridPanelTest, TwoPickedTopicsAreComparedAndPicksFollowTheirTopics) {
  link("sub-1", "rg-link");
  az_.answer(inventory_rules());
  mount();
  auto selects = host_.find_all(".eg-compare-bar select.eg-select");
  ASSERT_EQ(selects.size(), 2u);
  Strings left_options;
  for (auto& o : selects[0].find_all("option")) left_options.push_back(o.text());
  EXPECT_EQ(left_options, (Strings{"— select left —", "orders — rg-a", "billing — rg-b"}));
  EXPECT_EQ(selects[1].find("option").text(), "— select right —");
  EXPECT_FALSE(host_.find(".eg-compare-panel"));

  // The option values are positions in the topic list: 0 is orders and 1 is billing. The grid
  // needs two picks that are different topics.
  selects[0].change("0");
  selects[1].change("0");
  EXPECT_FALSE(host_.find(".eg-compare-panel")) << "the same topic twice";
  selects[1].change("1");
  ASSERT_TRUE(host_.find(".eg-compare-panel"));
  EXPECT_EQ(texts(".eg-compare-col-header"), (Strings{"", "📂 ordersrg-a", "📂 billingrg-b"}));
  // The left topic's subscriptions come first, then "audit", which only the right one has.
  EXPECT_EQ(texts(".eg-compare-name"), (Strings{"to-flow", "to-queue", "audit"}));
  // All three names are marked: to-flow for its swapped event types, to-queue and audit because
  // one side lacks them.
  EXPECT_EQ(host_.find_all(".eg-compare-diff.eg-compare-name").size(), 3u) << "event types in another order differ";
  auto first_row = host_.find_all(".eg-compare-row");
  // Three rows of three cells: name, left, right. Cell 1 is to-flow on the left, cell 4 is
  // to-queue on the left, and cell 5 is the right side where to-queue does not exist.
  ASSERT_EQ(first_row.size(), 9u);
  EXPECT_EQ(first_row[1].find(".eg-compare-events").text(), "Order.Created, Order.Paid");
  EXPECT_EQ(first_row[1].find(".eg-compare-filters").text(), "Subject begins with: /orders");
  // The grid cuts at 50 bytes, less than the table's 60. The ellipsis adds its own three bytes.
  EXPECT_EQ(first_row[1].find(".eg-endpoint").text().size(), 50u + std::string("…").size());
  EXPECT_EQ(first_row[5].find(".eg-compare-missing").text(), "—");
  // An empty event type list gets no line at all in the grid.
  EXPECT_FALSE(first_row[4].find(".eg-compare-events"));
  first_row[4].find(".eg-endpoint").click();
  EXPECT_EQ(host_.find(".env-detail-value").text(), "/q/orders-in");
  host_.find(".env-detail-overlay").keydown("Escape");

  // A refresh that reorders the topics keeps comparing the same two.
  const char* reordered = R"([
    {"name": "billing", "id": "/subscriptions/s/resourceGroups/rg-b/providers/p/topics/billing"},
    {"name": "extra", "id": "/subscriptions/s/resourceGroups/rg-c/providers/p/topics/extra"},
    {"name": "orders", "id": "/subscriptions/s/resourceGroups/rg-a/providers/p/topics/orders"}])";
  auto rules = inventory_rules(reordered);
  az_.answer(rules);
  refresh().click();
  host_.wait_blocking();
  selects = host_.find_all(".eg-compare-bar select.eg-select");
  // The picks belong to topics, not positions: orders moves from 0 to 2 and billing from 1 to 0,
  // and the selects show the new positions.
  EXPECT_EQ(selects[0].value(), "2");
  EXPECT_EQ(selects[1].value(), "0");
  EXPECT_EQ(texts(".eg-compare-col-header"), (Strings{"", "📂 ordersrg-a", "📂 billingrg-b"}));

  // A refresh that drops a picked topic hides the grid.
  az_.answer(inventory_rules(R"([
    {"name": "billing", "id": "/subscriptions/s/resourceGroups/rg-b/providers/p/topics/billing"},
    {"name": "extra", "id": "/subscriptions/s/resourceGroups/rg-c/providers/p/topics/extra"}])"));
  refresh().click();
  host_.wait_blocking();
  EXPECT_TRUE(host_.find(".eg-compare-bar"));
  EXPECT_FALSE(host_.find(".eg-compare-panel"));
  // Orders is gone, so its select falls back to the placeholder. With one pick left there is
  // nothing to compare, but the bar stays for a new choice.
  EXPECT_EQ(host_.find_all(".eg-compare-bar select.eg-select")[0].value(), "");

  // Choosing the placeholder, whose value is empty, clears a pick.
  host_.find_all(".eg-compare-bar select.eg-select")[1].change("");
  EXPECT_EQ(host_.find_all(".eg-compare-bar select.eg-select")[1].value(), "");
}

}  // namespace
}  // namespace components
