// The Service Bus compare panel against a scripted `az`, with linked
// namespaces in the isolated user configuration and a fixture project.
#include "components/sb_compare_panel.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace config = services::config;
using namespace sb_compare_panel;
using nlohmann::json;
using Strings = std::vector<std::string>;

// Stores one project folder's link in the user configuration, which is where discover_envs finds
// its environments. Links add up over calls until config::save writes an empty configuration, and
// a second call for the same folder overwrites the first. sb_namespace is moved out inside the
// callback, so the callback is good for a single call.
void link_namespace(const std::string& folder, const std::string& subscription, const std::string& resource_group,
                    std::optional<std::string> sb_namespace) {
  config::update([&](config::AppConfig& cfg) {
    auto& l = cfg.workspace_links[folder];
    l.subscription_id = subscription;
    l.resource_group = resource_group;
    l.sb_namespace = std::move(sb_namespace);
  });
}

TEST(SbCompareEnvs, LinkedNamespacesAreShortenedDedupedAndSorted) {
  // Starts from an empty configuration, as links left by another test would show up as
  // environments.
  config::save(config::AppConfig{});
  link_namespace("/p/one", "sub-2222-aaaa", "rg-b", "bus.servicebus.windows.net");
  link_namespace("/p/two", "sub-2222-aaaa", "rg-b", "bus");  // the same namespace again
  link_namespace("/p/three", "sub-1111-bbbb", "rg-b", "bus");  // same label, other subscription
  link_namespace("/p/four", "s", "Rg-z", "");                 // empty counts
  link_namespace("/p/five", "s", "rg-a", std::nullopt);       // no namespace: skipped
  link_namespace("/p/six", "s", "rg-a", "zeta.x.y");
  const auto envs = discover_envs();
  Strings labels;
  for (const auto& e : envs) labels.push_back(e.label);
  // Six links give four environments: /p/one shortens to "bus" and equals /p/two, and /p/five has
  // no namespace. Labels sort by bytes, so the capital in "Rg-z" puts it before "rg-a". Only the
  // two equal labels get a subscription in brackets.
  EXPECT_EQ(labels, (Strings{"Rg-z / ", "rg-a / zeta", "rg-b / bus (sub-1111)", "rg-b / bus (sub-2222)"}));
  EXPECT_EQ(envs[1], (SbEnv{"rg-a / zeta", "s", "rg-a", "zeta"}));
  EXPECT_EQ(envs[3].subscription_id, "sub-2222-aaaa");
  EXPECT_EQ(envs[3].namespace_, "bus");
}

// The prefix starts at eight characters and grows until the group is told apart. For 12345678-aaaa
// and 12345678-bbbb, eight and nine characters are still the same, and ten give 12345678-a and
// 12345678-b. An id shorter than the prefix is shown whole: abcdefgh beside abcdefghi.
TEST(SbCompareEnvs, EqualLabelsGetTheShortestSubscriptionPrefixThatTellsThemApart) {
  struct Case {
    Strings subscriptions;
    Strings labels;
  } cases[] = {
      {{"12345678-aaaa", "12345678-bbbb"}, {"rg / bus (12345678-a)", "rg / bus (12345678-b)"}},
      {{"12345678-aaaa", "12345678-aaab", "99999999"},
       {"rg / bus (12345678-aaaa)", "rg / bus (12345678-aaab)", "rg / bus (99999999)"}},
      {{"abcdefgh", "abcdefghij"}, {"rg / bus (abcdefgh)", "rg / bus (abcdefghi)"}},
  };
  for (const auto& c : cases) {
    // Reset for each case, since a case with three links would leave its third one behind for the
    // next.
    config::save(config::AppConfig{});
    for (size_t i = 0; i < c.subscriptions.size(); ++i) {
      link_namespace("/p/" + std::to_string(i), c.subscriptions[i], "rg", "bus");
    }
    // This subscription starts with the same eight characters, but its label differs, so it
    // neither gets a suffix nor makes the others longer.
    link_namespace("/p/other", "12345678-cccc", "rg", "other");
    Strings labels;
    for (const auto& e : discover_envs()) labels.push_back(e.label);
    Strings want = c.labels;
    want.push_back("rg / other");
    EXPECT_EQ(labels, want) << c.subscriptions[0];
  }
}

// Two queues made here are equal in their configuration, so a test changes just the property it is
// about.
SbQueueDetail queue(std::string name) {
  SbQueueDetail q;
  q.name = std::move(name);
  q.lock_duration = "PT1M";
  return q;
}

// Message counts and the name are not configuration: a queue with 7 active and 3 dead messages
// still equals its idle twin.
TEST(SbCompareQueues, OnlyConfigurationDiffersAndPropertyRowsKeepTheirOrder) {
  const auto base = queue("q");
  auto counts = base;
  counts.msg_count = 7;
  counts.dlq = 3;
  counts.name = "other";
  EXPECT_FALSE(queues_differ(base, counts));

  auto changed = base;
  changed.max_delivery = 5;
  changed.status = "Disabled";
  auto left = base;
  left.max_delivery = 10;
  EXPECT_TRUE(queues_differ(left, changed));
  // Seven properties go in as triples, but only the two that differ come out as rows, in the order
  // of the triples.
  const auto rows = render_prop_diff_rows(property_triples(left, changed), true, true);
  ASSERT_EQ(rows.size(), 2u);
  // Reads a cell that may be empty, hold a text node directly or wrap its text in one more
  // element. Cell 0 is the property, cell 1 the Local column, left blank in these rows, and cells
  // 2 and 3 are the left and right values.
  auto cell_text = [&](size_t row, size_t cell) {
    const ui::Element& td = rows[row].children().at(cell);
    if (td.children().empty()) return std::string();
    const ui::Element& inner = td.children()[0];
    return inner.kind() == ui::NodeKind::Text ? inner.text() : inner.children().at(0).text();
  };
  EXPECT_EQ(cell_text(0, 0), "  └ maxDelivery");
  EXPECT_EQ(cell_text(0, 1), "");
  EXPECT_EQ(cell_text(0, 2), "10");
  EXPECT_EQ(cell_text(0, 3), "5");
  EXPECT_EQ(cell_text(1, 0), "  └ status");
  EXPECT_EQ(cell_text(1, 3), "Disabled");

  // Lambdas without captures convert to function pointers, so the table can pair a change with the
  // label it should touch. A property left out of queues_differ or of property_triples would fail
  // here.
  const std::pair<void (*)(SbQueueDetail&), const char*> each[] = {
      {[](SbQueueDetail& q) { q.requires_session = true; }, "requiresSession"},
      {[](SbQueueDetail& q) { q.max_delivery = 11; }, "maxDelivery"},
      {[](SbQueueDetail& q) { q.max_size = 2048; }, "maxSize (MB)"},
      {[](SbQueueDetail& q) { q.lock_duration = "PT2M"; }, "lockDuration"},
      {[](SbQueueDetail& q) { q.default_ttl = "P1D"; }, "defaultTTL"},
      {[](SbQueueDetail& q) { q.auto_delete = "P7D"; }, "autoDelete"},
      {[](SbQueueDetail& q) { q.status = "active"; }, "status"},
  };
  for (const auto& [change, label] : each) {
    auto other = base;
    change(other);
    EXPECT_TRUE(queues_differ(base, other)) << label;
    size_t differing = 0;
    for (const auto& [l, a, b] : property_triples(base, other)) {
      // Just one triple may differ, and it must carry the expected label, so swapped labels are
      // caught too.
      if (a != b) {
        ++differing;
        EXPECT_EQ(l, label);
      }
    }
    EXPECT_EQ(differing, 1u) << label;
  }
}

// With one side loaded, filter and mark agree: they report a queue that only the project or only
// that side has. With both loaded, the filter compares the two sides alone, while the mark also
// looks at the project.
TEST(SbCompareQueues, TheDifferenceFilterAndTheMarkFollowWhichSidesAreLoaded) {
  const auto q = queue("q");
  auto q2 = q;
  // A different size makes q and q2 differ in configuration, which a row present on both sides
  // needs to pass the filter.
  q2.max_size = 1;
  struct Case {
    RowFacts row;
    bool left_loaded, right_loaded;
    bool passes, marked;
  };
  // A row holds whether the project uses the queue, then the left and the right queue, with
  // nullptr where a side lacks it. For example, a queue that both sides have in the same form but
  // the project does not use is marked, yet it does not pass the filter.
  const Case cases[] = {
      {{true, nullptr, nullptr}, false, false, false, false},
      {{true, &q, nullptr}, true, false, false, false},
      {{true, nullptr, nullptr}, true, false, true, true},
      {{false, &q, nullptr}, true, false, true, true},
      {{false, nullptr, &q}, false, true, true, true},
      {{true, nullptr, &q}, false, true, false, false},
      // Both sides: the local set is not looked at by the filter.
      {{true, nullptr, nullptr}, true, true, false, true},
      {{false, &q, &q}, true, true, false, true},
      {{true, &q, &q}, true, true, false, false},
      {{true, &q, &q2}, true, true, true, true},
      {{true, &q, nullptr}, true, true, true, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(passes_diff_filter(c.row, c.left_loaded, c.right_loaded), c.passes) << i;
    EXPECT_EQ(is_marked(c.row, c.left_loaded, c.right_loaded), c.marked) << i;
  }
}

// A workflow trigger that receives from the given queue, which is how a queue gets its tick in the
// Local column. The name is pasted into the JSON without escaping, so it must not contain quotes
// or backslashes.
std::string sb_trigger(const std::string& queue) {
  return R"({"type": "ServiceProvider", "inputs": {"parameters": {"queueName": ")" + queue +
         R"("}, "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus",
         "operationId": "receiveQueueMessages"}}})";
}

// One scripted answer for the queue listing of a namespace. The starred places leave the
// subscription, the resource group and the trailing options open, so the namespace alone tells two
// answers apart. sleep_ms delays an answer, to let a later call overtake it.
json listing(const std::string& ns, const json& queues, int sleep_ms = 0) {
  return {{"args", {"servicebus", "queue", "list", "--subscription", "*", "--resource-group", "*", "--namespace-name",
                    ns, "**"}},
          {"stdout", queues.dump()},
          {"sleep_ms", sleep_ms}};
}

// The keys are those the --query expression gives its output, such as maxSize for
// maxSizeInMegabytes, because the fake prints what az would print after the query.
json q(const std::string& name, json extra = json::object()) {
  json out = {{"name", name}, {"status", "Active"}, {"maxSize", 1024}, {"msgCount", 0}, {"dlq", 0},
              {"requiresSession", false}, {"maxDelivery", 10}, {"lockDuration", "PT1M"},
              {"defaultTtl", "P14D"}, {"autoDelete", "P10675199D"}};
  // update() overwrites keys that are already there, so extra wins over the defaults.
  out.update(extra);
  return out;
}

class SbComparePanelTest : public ::testing::Test {
 protected:
  SbComparePanelTest() {
    // No environments to begin with; a test links the ones it needs before it calls mount(). The
    // two workflows below make orders and billing the project's queues.
    config::save(config::AppConfig{});
    dir_.write("logic_apps/orders-flow/workflow.json",
               R"({"definition": {"triggers": {"t": )" + sb_trigger("orders") + "}}}");
    dir_.write("logic_apps/billing-flow/workflow.json",
               R"({"definition": {"triggers": {"t": )" + sb_trigger("billing") + "}}}");
  }

  std::string folder() const { return dir_.path().string(); }
  void mount() {
    host_.mount(ui::component(SbComparePanel, SbComparePanelProps{folder()}));
    // Waits for the background work of the first render, so the project's queues are in the table
    // when this returns.
    host_.wait_blocking();
  }
  // Index 0 is the left side and index 1 the right.
  std::vector<ui::TestNode> selects() { return host_.find_all(".eg-compare-bar select.eg-select"); }
  // Writes a row as one string: "* " when it is marked or two spaces when not, then a bar before
  // each cell. A property row reads "  |  └ maxDelivery||10|5", where the two bars together are
  // its blank Local cell.
  Strings row_texts() {
    Strings out;
    for (auto& row : host_.find_all(".env-compare-table tbody tr")) {
      std::string line = row.has_class("has-diff") ? "* " : "  ";
      for (auto& cell : row.find_all("td")) line += "|" + cell.text();
      out.push_back(line);
    }
    return out;
  }
  Strings headers() {
    Strings out;
    for (auto& th : host_.find_all(".env-compare-table th")) out.push_back(th.text());
    return out;
  }

  // The host is declared last and so destroyed first: the panel is gone before the fake az and the
  // project folder it uses.
  test_env::TempDir dir_;
  az_test::FakeAz az_;
  ui::TestHost host_;
};

// With no links the selects hold just the placeholder. The queues of the two workflows are listed
// without a mark, because there is no side to compare them with.
TEST_F(SbComparePanelTest, WithoutEnvironmentsTheProjectQueuesStandAlone) {
  mount();
  for (auto& s : selects()) {
    ASSERT_EQ(s.find_all("option").size(), 1u);
    EXPECT_EQ(s.find("option").text(), "— select environment —");
  }
  EXPECT_EQ(headers(), (Strings{"Queue", "Local"}));
  EXPECT_EQ(row_texts(), (Strings{"  |billing|✓", "  |orders|✓"}));
  // With no side loaded no row passes the filter, so the message asks for a choice instead of
  // claiming that the queues match.
  host_.find(".env-diff-toggle input").set_checked(true);
  EXPECT_EQ(host_.find(".env-compare-empty").text(), "Select two environments above to compare Service Bus queues.");
  EXPECT_TRUE(az_.calls().empty());
}

TEST_F(SbComparePanelTest, OneSideMarksWhatTheProjectLacksAndTwoSidesListDifferingProperties) {
  link_namespace("/p/dev", "sub-dev", "rg-dev", "bus-dev.servicebus.windows.net");
  link_namespace("/p/prod", "sub-prod", "rg-prod", "bus-prod");
  // The two orders queues differ in maxDelivery and status, and in their message counts, which
  // must not lead to a property row.
  az_.answer(json::array({
      listing("bus-dev", json::array({q("orders", {{"msgCount", 7}, {"dlq", 3}}), q("Audit", {{"msgCount", 7}}),
                                      q("billing", {{"requiresSession", true}})})),
      listing("bus-prod", json::array({q("orders", {{"maxDelivery", 5}, {"status", "Disabled"}}),
                                       q("billing", {{"requiresSession", true}})})),
  }));
  mount();
  // Option 0 is the placeholder, so the first environment is option 1, while the value passed to
  // change() is the environment's own index, "0".
  EXPECT_EQ(selects()[0].find_all("option")[1].text(), "rg-dev / bus-dev");

  selects()[0].change("0");
  // Checked before wait_blocking(), while the listing is still under way.
  EXPECT_EQ(host_.find(".eg-loading").text(), "Loading queues...");
  host_.wait_blocking();
  EXPECT_FALSE(host_.find(".eg-loading"));
  // The scripted answer leaves the trailing options open, so this comparison is what holds the
  // --query text and the output format in place.
  EXPECT_EQ(az_.calls().at(0),
            (Strings{"servicebus", "queue", "list", "--subscription", "sub-dev", "--resource-group", "rg-dev",
                     "--namespace-name", "bus-dev", "--query",
                     "[].{name:name,status:status,maxSize:maxSizeInMegabytes,msgCount:countDetails.activeMessageCount,"
                     "dlq:countDetails.deadLetterMessageCount,requiresSession:requiresSession,maxDelivery:"
                     "maxDeliveryCount,lockDuration:lockDuration,defaultTtl:defaultMessageTimeToLive,autoDelete:"
                     "autoDeleteOnIdle}",
                     "-o", "json"}));
  EXPECT_EQ(headers(), (Strings{"Queue", "Local", "rg-dev / bus-dev"}));
  // Audit is marked because no workflow uses it. orders has 7 active and 3 dead messages, and the
  // badge gives the dead ones precedence; the title names both counts. The lock stands for a queue
  // that requires sessions.
  EXPECT_EQ(row_texts(), (Strings{"* |Audit|—|✓📨7", "  |billing|✓|✓ 🔒", "  |orders|✓|✓💀3"}));
  auto badge = host_.find(".sb-msg-badge.sb-dlq");
  EXPECT_EQ(badge.text(), "💀3");
  EXPECT_EQ(badge.attr("title"), "active: 7, DLQ: 3");
  EXPECT_EQ(host_.find(".sb-msg-badge", "📨").attr("class"), "sb-msg-badge");
  EXPECT_EQ(host_.find(".sb-msg-badge", "📨").attr("title"), "active: 7, DLQ: 0");
  EXPECT_EQ(host_.find(".env-val-local", "🔒").attr("title"), "status=Active, maxSize=1024MB, maxDelivery=10, session=true");
  host_.find(".env-diff-toggle input").set_checked(true);
  EXPECT_EQ(row_texts(), (Strings{"* |Audit|—|✓📨7"}));
  host_.find(".env-diff-toggle input").set_checked(false);

  selects()[1].change("1");
  host_.wait_blocking();
  EXPECT_EQ(headers(), (Strings{"Queue", "Local", "rg-dev / bus-dev", "rg-prod / bus-prod"}));
  // Now the two sides are compared as well. orders is marked and followed by its differing
  // properties, billing is the same on both sides, and Audit has a dash on the right.
  EXPECT_EQ(row_texts(), (Strings{"* |Audit|—|✓📨7|—", "  |billing|✓|✓ 🔒|✓ 🔒", "* |orders|✓|✓💀3|✓",
                                  "  |  └ maxDelivery||10|5", "  |  └ status||Active|Disabled"}));
  EXPECT_EQ(host_.find_all(".sb-prop-row").size(), 2u);
  host_.find(".env-filter-input").input("ORD");
  // The filter ignores case, and a queue keeps its property rows: orders and its two differences
  // make three.
  EXPECT_EQ(row_texts().size(), 3u);
  host_.find(".env-filter-input").input("nothing");
  EXPECT_EQ(host_.find(".env-compare-empty").text(), "No queues found.");
  host_.find(".env-filter-input").input("");

  // The placeholder removes the left column at once.
  selects()[0].change("");
  EXPECT_EQ(headers(), (Strings{"Queue", "Local", "rg-prod / bus-prod"}));
  // With one side left, the comparison is with the project's queue names again. orders loses its
  // mark and its property rows, although its settings have not changed.
  EXPECT_EQ(row_texts(), (Strings{"  |billing|✓|✓ 🔒", "  |orders|✓|✓"}));
  host_.find(".env-diff-toggle input").set_checked(true);
  EXPECT_EQ(host_.find(".env-compare-empty").text(), "No differences found — all queues match.");
}

// Two choices on one side start two listings, and the first one asked for ends last. Its result
// must not replace the one chosen later.
TEST_F(SbComparePanelTest, TheLatestChoiceOfASideWins) {
  link_namespace("/p/a", "sub", "rg", "bus-a");
  link_namespace("/p/b", "sub", "rg", "bus-b");
  // The listing of bus-a takes 1500 ms and that of bus-b answers at once, which fixes the order in
  // which they end.
  az_.answer(json::array({listing("bus-a", json::array({q("from-a")}), 1500),
                          listing("bus-b", json::array({q("from-b")}))}));
  mount();
  selects()[0].change("0");
  selects()[0].change("1");
  host_.wait_blocking();
  // Makes sure that both listings were really started; otherwise there would be no late result to
  // drop and the test would prove nothing.
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 2, test_env::kPatience));
  host_.wait_blocking();
  EXPECT_FALSE(host_.find(".eg-loading"));
  EXPECT_EQ(headers(), (Strings{"Queue", "Local", "rg / bus-b"}));
  // billing and orders are marked because the project uses them and bus-b lacks them.
  EXPECT_EQ(row_texts(), (Strings{"* |billing|✓|—", "* |from-b|—|✓", "* |orders|✓|—"}));
  EXPECT_FALSE(host_.find_text("from-a"));
  // The slow listing of A ends later still: its result is dropped.
  EXPECT_TRUE(host_.loop().run_until([&] { return host_.loop().blocking_in_flight() == 0; }));
  // Gives a late result the chance to render, so that the checks below would see it.
  host_.settle();
  EXPECT_FALSE(host_.find_text("from-a"));
  EXPECT_EQ(headers(), (Strings{"Queue", "Local", "rg / bus-b"}));
}

TEST_F(SbComparePanelTest, AFailedSideShowsItsErrorWhileTheOtherLoads) {
  link_namespace("/p/a", "sub", "rg", "bus-a");
  link_namespace("/p/b", "sub", "rg", "bus-b");
  // The failing answer warns about the subscription before the line that asks for a login, and the
  // panel must still report NotLoggedIn.
  az_.answer(json::array({
      {{"args", {"servicebus", "queue", "list", "--subscription", "sub", "--resource-group", "rg", "--namespace-name",
                 "bus-a", "**"}},
       {"stderr", "WARNING: Subscription 'sub' not recognized.\nERROR: Please run 'az login' to setup account.\n"},
       {"exit", 1}},
      listing("bus-b", json::array({q("orders")})),
  }));
  mount();
  // Both sides are chosen before the wait, so their listings are under way together and one
  // failure has to leave the other alone.
  selects()[0].change("0");
  selects()[1].change("1");
  host_.wait_blocking();
  EXPECT_EQ(host_.find_all(".az-error").size(), 1u);
  EXPECT_EQ(host_.find(".az-error").text(), "Left: NotLoggedIn");
  // The failed side gets an error line but no column, so its queues are not mistaken for missing
  // ones.
  EXPECT_EQ(headers(), (Strings{"Queue", "Local", "rg / bus-b"}));
}

}  // namespace
}  // namespace components
