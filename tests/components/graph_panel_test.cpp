/*
 * Drives the graph panel inside an in-process UI host over a temporary project directory. A test
 * writes workflows, links or stored preferences, mounts the panel, clicks its controls, and then
 * reads back button texts, stored preferences and the text of the drawing scripts the host
 * recorded. Drawings come from pool jobs, so a click that asks for one has to be followed by a
 * wait before the result is read. The last two tests skip the panel and call the script builder
 * directly on data made by hand.
 */
#include "components/graph_panel.h"
#include "components/graph_filter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/support/test_env.h"
#include "vek-chain/src/links.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
using components::GraphPanel;
using components::GraphPanelProps;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// It has a trigger and no actions, so the links between workflows written with it come from the
// links file.
constexpr const char* kGraphPanelRequest = R"({"definition": {"triggers": {"t": {"type": "Request"}}}})";

// The node ids of a drawing script's node array.
std::vector<std::string> drawn_nodes(const std::string& script) {
  // A script without this marker gives an empty list, the same result as an empty node array.
  const std::string open = "const nodes = ";
  const size_t start = script.find(open);
  if (start == std::string::npos) return {};
  // A JSON string cannot hold a raw line break, so the first ";\n" after the marker ends the
  // statement, whatever the ids contain.
  const size_t end = script.find(";\n", start);
  std::vector<std::string> ids;
  for (const auto& n : Json::parse(script.substr(start + open.size(), end - start - open.size()))) {
    ids.push_back(n["id"].get<std::string>());
  }
  return ids;
}

// Fixture for the panel tests. The usual order is project(), any stored preferences, mount(), and
// then settle_jobs() after each action that starts a job.
class GraphPanelTest : public testing::Test {
 protected:
  // Workflows NAMES (Request-triggered) and the manual LINKS of the project.
  void project(const std::vector<std::string>& names, const std::string& links = "") {
    for (const auto& n : names) dir_.write(n + "/workflow.json", kGraphPanelRequest);
    // Without links no links file is written at all, which is different from writing an empty one.
    if (!links.empty()) {
      // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
      ASSERT_TRUE(vek_chain::links::save(dir_.path(), links));
    }
  }

  void mount() {
    // The panel gets the fixture's own signal, so setting light_ later reaches the mounted panel.
    host_.mount(ui::component(GraphPanel, GraphPanelProps{dir_.path().string(), light_}));
    settle_jobs();
  }

  // Runs until no pool job is left.
  void settle_jobs() {
    // A job that does not finish fails the test after 30 seconds instead of hanging it. A job
    // blocked on purpose therefore has to be released before this is called.
    ASSERT_TRUE(host_.loop().run_until([&] { return host_.loop().blocking_in_flight() == 0; }, std::chrono::seconds(30)));
    host_.settle();
  }

  // Scripts stay in the order they were recorded and older ones are kept: back() is the latest
  // drawing, and a grown size proves that a new one was made.
  std::vector<std::string> drawings() const {
    std::vector<std::string> out;
    for (const auto& s : host_.scripts()) {
      if (s.source.find("graph-svg") != std::string::npos) out.push_back(s.source);
    }
    return out;
  }

  // Texts come in document order, which the tests index: re-scan, filter, "All", then the chains,
  // then the button for more.
  std::vector<std::string> button_texts() {
    std::vector<std::string> out;
    for (auto& b : host_.find_all("#graph-panel button")) out.push_back(b.text());
    return out;
  }

  // Loads the configuration again on each call, so it shows what was saved and not what the panel
  // holds in memory.
  config::GraphPrefs stored() const { return config::load().get_graph_prefs(dir_.path().string()); }

  // Members are destroyed in reverse order, so the host goes first, while the directory and the
  // signal the panel was given still exist.
  test_env::TempDir dir_;
  ui::Signal<bool> light_{false};
  ui::TestHost host_;
};

TEST_F(GraphPanelTest, NoWorkflowsShowsTheMessageWithoutAToolbar) {
  mount();
  auto root = host_.find("#graph-panel");
  ASSERT_TRUE(root);
  EXPECT_EQ(root.text(), "No workflows found");
  EXPECT_FALSE(host_.find("button"));
  EXPECT_TRUE(drawings().empty());
}

TEST_F(GraphPanelTest, ChainBarShowsTenChainsUntilExpanded) {
  std::vector<std::string> names;
  std::string links;
  // 'a' to 'k' makes eleven separate two-node chains, one more than the bar shows at first.
  for (char c = 'a'; c <= 'k'; ++c) {
    names.push_back(std::string("s") + c);
    names.push_back(std::string("t") + c);
    links += std::string("s") + c + "->t" + c + "\n";
  }
  project(names, links);
  mount();
  auto texts = button_texts();
  // 2 + 1 + 10 + 1 = 14 buttons. Expanding adds the eleventh chain and swaps "+1 more" for "less",
  // which gives 15.
  ASSERT_EQ(texts.size(), 2u + 1u + 10u + 1u);  // ⟳, filter, All, ten chains, more
  EXPECT_EQ(texts[2], "All");
  EXPECT_EQ(texts[3], "sa (2)");
  EXPECT_EQ(texts.back(), "+1 more");
  EXPECT_EQ(host_.find("button", "sa (2)").attr("title"), "sa — 2 workflows");

  host_.find("button", "+1 more").click();
  texts = button_texts();
  EXPECT_EQ(texts.size(), 2u + 1u + 11u + 1u);
  EXPECT_EQ(texts.back(), "less");
  host_.find("button", "less").click();
  EXPECT_EQ(button_texts().back(), "+1 more");
}

TEST_F(GraphPanelTest, ExactlyTenChainsNeedNoMoreButton) {
  std::vector<std::string> names;
  std::string links;
  // Ten starts share the one target t, so t belongs to ten chains and still each start gets its
  // own button. The count is exactly at the limit.
  for (char c = 'a'; c <= 'j'; ++c) {
    names.push_back(std::string("s") + c);
    links += std::string("s") + c + "->t\n";
  }
  names.push_back("t");
  project(names, links);
  mount();
  auto texts = button_texts();
  EXPECT_EQ(texts.size(), 2u + 1u + 10u);
  EXPECT_THAT(texts, testing::Not(testing::Contains(HasSubstr("more"))));
}

TEST_F(GraphPanelTest, ChoosingAChainDrawsItsNodesAndStoresTheChoice) {
  project({"a", "b", "c", "x", "y"}, "a->b\nb->c\nx->y\n");
  mount();
  ASSERT_EQ(drawings().size(), 1u);
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("a", "b", "c", "x", "y"));
  // Mounting alone stores nothing; the preferences are still the defaults.
  EXPECT_EQ(stored(), config::GraphPrefs{});

  host_.find("button", "x (2)").click();
  settle_jobs();
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("x", "y"));
  EXPECT_EQ(stored().selected_chain, "x");
  EXPECT_THAT(host_.find("button", "x (2)").attr("style").value_or(""), HasSubstr("color:var(--graph-on-accent);"));

  host_.find("button", "⊞ Filter").click();
  // Unchecking a row hides its node: of the chosen chain x, y only x is left in the next drawing.
  host_.find("label", "y").find("input").set_checked(false);
  settle_jobs();
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("x"));
  EXPECT_EQ(stored().excluded_nodes, std::unordered_set<std::string>{"y"});
  // The lookup matches part of a button's text, so "⊞ Filter" still finds the button once a count
  // is appended.
  EXPECT_EQ(host_.find("button", "⊞ Filter").text(), "⊞ Filter (1 hidden)");

  // "All" clears the chosen chain but keeps the hidden nodes, so y stays out of a drawing that is
  // back to both chains.
  host_.find("button", "All").click();
  settle_jobs();
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("a", "b", "c", "x"));
  EXPECT_EQ(stored().selected_chain, std::nullopt);
  EXPECT_EQ(stored().excluded_nodes, std::unordered_set<std::string>{"y"});

  // The drawing reads its colours from the page: a theme change draws again.
  const size_t before = drawings().size();
  light_.set(true);
  settle_jobs();
  // Exactly one more: the theme change asks for a single drawing, and the hidden node stays hidden
  // in it.
  ASSERT_EQ(drawings().size(), before + 1);
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("a", "b", "c", "x"));
}

TEST_F(GraphPanelTest, StoredPreferencesComeBackAndRescanRedraws) {
  project({"a", "b", "c"}, "a->b\n");
  // Has to come before mount(), because the test checks that the first drawing already follows the
  // stored choice.
  config::update([&](config::AppConfig& c) { c.set_graph_prefs(dir_.path().string(), {"a", {"c"}}); });
  mount();
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("a", "b"));
  EXPECT_EQ(stored(), (config::GraphPrefs{"a", {"c"}}));

  const size_t before = drawings().size();
  dir_.write("d/workflow.json", kGraphPanelRequest);
  host_.find("button", "⟳").click();
  settle_jobs();
  // The new workflow d is not in chain a, so the node list stays a, b; only the count shows that
  // the re-scan drew again.
  ASSERT_EQ(drawings().size(), before + 1);
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("a", "b"));
  host_.find("button", "All").click();
  settle_jobs();
  // d appears, so the re-scan found it, and c is still missing because its stored exclusion
  // outlives both the re-scan and the change of chain.
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("a", "b", "d"));
}

TEST_F(GraphPanelTest, FilterSearchesIgnoringCaseAndTogglesEveryNode) {
  project({"process-orders", "billing", "Audit"});
  // None of x, y, z is a node of this project, yet the counts below include them: three hidden
  // beside three nodes that are all drawn.
  config::update([&](config::AppConfig& c) { c.set_graph_prefs(dir_.path().string(), {std::nullopt, {"x", "y", "z"}}); });
  mount();
  auto filter = host_.find("button", "⊞ Filter");
  EXPECT_EQ(filter.text(), "⊞ Filter (3 hidden)");
  filter.click();
  EXPECT_EQ(host_.find("span", "nodes").text(), "3 nodes · 3 hidden");
  std::vector<std::string> rows;
  for (auto& r : host_.find_all("label")) rows.push_back(r.text());
  // Upper case sorts before lower case in bytes, so "Audit" precedes "billing".
  EXPECT_THAT(rows, ElementsAre("Audit", "billing", "process-orders")) << "byte order";

  // Three stored names that are no nodes: the toggle offers to show all.
  auto toggle = host_.find_all("button", "Show all").back();
  toggle.click();
  settle_jobs();
  // Showing all also drops stored names that match no node, not just those listed in the popup.
  EXPECT_TRUE(stored().excluded_nodes.empty());
  EXPECT_FALSE(host_.find("button", "Show all"));
  EXPECT_EQ(host_.find("button", "⊞ Filter").attr("style").value_or("").find("background:var(--graph-accent);") != std::string::npos,
            true)
      << "the open popup keeps the filter button active";

  host_.find("button", "Hide all").click();
  settle_jobs();
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre());
  EXPECT_EQ(host_.find("button", "⊞ Filter").text(), "⊞ Filter (3 hidden)");
  // With nodes hidden two such buttons exist, so the test takes the last one in document order.
  EXPECT_EQ(host_.find_all("button", "Show all").size(), 2u);
  EXPECT_FALSE(host_.find("label", "Audit").find("input").checked());
  host_.find_all("button", "Show all").back().click();
  settle_jobs();
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("Audit", "billing", "process-orders"));

  // Upper-case "ORD" matches inside "process-orders", so the search ignores case and is not tied
  // to the start of a name.
  host_.find("input[placeholder]").input("ORD");
  rows.clear();
  for (auto& r : host_.find_all("label")) rows.push_back(r.text());
  EXPECT_THAT(rows, ElementsAre("process-orders"));
  host_.find("input[placeholder]").input("zzz");
  EXPECT_FALSE(host_.find("label"));
  EXPECT_TRUE(host_.find("div", "No matches"));
}

// A graph of more names than a search slice: the filter renders the rows
// near its view, spacers hold the height of the others, scrolling brings any
// row in, and a search finds the matches of every slice.
TEST_F(GraphPanelTest, ALargeFilterListRendersTheRowsNearItsView) {
  // Two full slices and a partial third, so a search has to cross slice borders and also finish a
  // short one.
  const size_t kLinked = 2 * components::kFilterScanSlice + 5;
  std::vector<std::string> names = {"a"};
  std::string links;
  for (size_t i = 0; i < kLinked; ++i) {
    char name[16];
    // Zero padding makes byte order equal number order, and "a" sorts before "n", so names is
    // already in the order of the list.
    std::snprintf(name, sizeof name, "n%06zu", i);
    names.push_back(name);
    links += "a->" + names.back() + "\n";
  }
  // Only "a" has a workflow file; the other names become nodes through the links alone.
  project({"a"}, links);
  mount();
  host_.find("button", "⊞ Filter").click();
  EXPECT_EQ(host_.find("span", "nodes").text(), std::to_string(names.size()) + " nodes");
  auto list = host_.find("#graph-filter-list");
  // The rendered stretch [begin, end) of WANT, checked to be one run of it
  // between spacers that hold the height of the rest.
  auto rendered = [&](const std::vector<std::string>& want) {
    std::vector<std::string> rows;
    for (auto& r : list.find_all("label")) rows.push_back(r.text());
    // A first row that is not in want gives begin == want.size(), and the comparison below then
    // fails against an empty stretch.
    const size_t begin =
        rows.empty() ? 0 : static_cast<size_t>(std::find(want.begin(), want.end(), rows.front()) - want.begin());
    const size_t end = std::min(want.size(), begin + rows.size());
    EXPECT_LE(rows.size(), 100u) << "only rows near the view";
    EXPECT_EQ(rows, std::vector<std::string>(want.begin() + begin, want.begin() + end));
    auto spacers = list.find_all(".graph-filter-spacer");
    auto rows_of = [](const ui::TestNode& spacer) {
      const std::string style = spacer.attr("style").value_or("");
      // Reads the number after the colon of the style; stod stops at the unit. Divided by the row
      // pitch it tells how many rows the spacer stands for.
      return static_cast<size_t>(std::stod(style.substr(style.find(':') + 1))) / components::kFilterRowPitch;
    };
    // Each condition counts as 0 or 1: one spacer at either end of a long list, two in the middle,
    // none when every row is rendered.
    EXPECT_EQ(spacers.size(), size_t{begin > 0} + size_t{end < want.size()});
    if (begin > 0 && !spacers.empty()) EXPECT_EQ(rows_of(spacers.front()), begin);
    if (end < want.size() && !spacers.empty()) EXPECT_EQ(rows_of(spacers.back()), want.size() - end);
    return std::make_pair(begin, end);
  };
  EXPECT_EQ(rendered(names).first, 0u);

  std::vector<std::string> found;
  for (const auto& n : names) {
    // The letter n occurs only at the front of these names, so a prefix test selects the same
    // names as the panel's substring search.
    if (n.find("n0300") == 0) found.push_back(n);
  }
  host_.find("input[placeholder]").input("N0300");
  EXPECT_EQ(rendered(found).first, 0u) << "matches from the second slice on";
  host_.find("input[placeholder]").input("");

  for (size_t row : {20000ul, kLinked / 2, names.size() - 1}) {
    // Puts the row at the top of the view, as far as the list can scroll.
    list.scroll_to(static_cast<double>(row * components::kFilterRowPitch));
    const auto [begin, end] = rendered(names);
    EXPECT_LE(begin, row);
    // Twenty rows from the scrolled one must be rendered. For the last row the bound is capped at
    // the list's size, so the stretch must reach the end.
    EXPECT_GE(end, std::min(row + 20, names.size())) << "the view's rows";
  }
  list.scroll_to(0);
  EXPECT_EQ(rendered(names).first, 0u);
}

TEST_F(GraphPanelTest, AnOlderDrawingFinishingLastIsDropped) {
  project({"a", "b", "x", "y"}, "a->b\nx->y\n");
  // Drawing jobs are numbered 1, 2, … in the order they are asked for, so the
  // first click's job is the one after the mount's last, whichever job
  // reaches a pool thread first. It is held until the second click's drawing
  // has been shown.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::uint64_t last_seen = 0;
  std::optional<std::uint64_t> held;
  components::detail::set_graph_drawing_hook([&](std::uint64_t seq) {
    std::unique_lock lock(m);
    // Only the held job blocks here. The others record their number; the maximum is kept because
    // jobs may arrive out of order.
    if (held && seq == *held) {
      // The predicate makes a release given before the wait begins count as well.
      cv.wait(lock, [&] { return release; });
    } else {
      last_seen = std::max(last_seen, seq);
    }
  });
  // Whatever the outcome, no pool job is left waiting on this test's locals.
  auto release_held = [&] {
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
  };
  // Runs its function when the test body ends, also when a failed ASSERT returns early. It is
  // declared after the mutex and the flags, so they still exist at that point.
  struct AtEnd {
    std::function<void()> fn;
    ~AtEnd() { fn(); }
  } at_end{[&] {
    // The order matters: settling first would wait for the blocked job until the time limit, and
    // the hook is taken away only after no job can be inside it.
    release_held();
    settle_jobs();
    components::detail::set_graph_drawing_hook({});
  }};

  mount();
  ASSERT_EQ(drawings().size(), 1u);
  {
    std::lock_guard lock(m);
    // mount() has settled, so last_seen is final. If it is 1, the click on "a (2)" starts job 2,
    // which is held, and the click on "x (2)" starts job 3, which passes.
    held = last_seen + 1;
  }
  host_.find("button", "a (2)").click();
  host_.find("button", "x (2)").click();
  // Waits for the drawing and not for an empty pool, because the held job keeps the pool busy
  // until it is released.
  ASSERT_TRUE(host_.loop().run_until([&] { return drawings().size() == 2; }, std::chrono::seconds(30)));
  release_held();
  settle_jobs();

  // The released job has finished by now, and the count is still two, so its drawing was not
  // shown.
  ASSERT_EQ(drawings().size(), 2u);
  EXPECT_THAT(drawn_nodes(drawings().back()), ElementsAre("x", "y"));
}

// A links file the reader refuses (here a FIFO) is named in the view with
// the reason, instead of its links silently missing; a readable one is not.
TEST_F(GraphPanelTest, ARefusedLinksFileIsNamedInTheView) {
  project({"a", "b"});
  const fs::path home_file = vek_chain::links::links_path(dir_.path());
  fs::create_directories(home_file.parent_path());
  // An ordinary blocking open of a FIFO for reading waits for a writer, and none comes here; the
  // panel has to refuse it for mount() to settle.
  ASSERT_EQ(::mkfifo(home_file.c_str(), 0600), 0);
  mount();
  auto note = host_.find("#graph-links-refused");
  ASSERT_TRUE(note);
  EXPECT_EQ(note.text(), "⚠ Could not read " + home_file.string() + ": not a regular file — its links are not drawn.");

  fs::remove(home_file);
  ASSERT_TRUE(vek_chain::links::save(dir_.path(), "a->b\n"));
  host_.find("button", "⟳").click();
  settle_jobs();
  EXPECT_FALSE(host_.find("#graph-links-refused"));
  // Re-scan, filter and "All" make three buttons; a fourth means that the link from the new file
  // produced a chain.
  EXPECT_THAT(host_.find_all("#graph-panel button").size(), testing::Gt(3u));
}

TEST(GraphDrawing, ScriptHoldsTheChosenChainWithoutHiddenNodesAndTheirEdges) {
  components::GraphData data;
  for (const char* id : {"a", "b", "c", "d"}) data.nodes.push_back({id, std::string("{ \"id\": \"") + id + "\" }"});
  data.edges = {{"a", "b", "{ \"e\": \"ab\" }"}, {"b", "c", "{ \"e\": \"bc\" }"}, {"c", "d", "{ \"e\": \"cd\" }"}};
  data.chains = {{"a", {"a", "b", "c"}, 3}};
  // Chain a holds a, b, c, and c is hidden. That leaves a and b with the edge ab; bc loses an end,
  // and d is outside the chain.
  const std::string chain = components::drawing_script(data, "a", {"c"});
  EXPECT_THAT(chain, HasSubstr("const nodes = [{ \"id\": \"a\" },{ \"id\": \"b\" }];"));
  EXPECT_THAT(chain, HasSubstr("const links = [{ \"e\": \"ab\" }];"));
  // A start that is no chain's draws everything not hidden.
  const std::string stale = components::drawing_script(data, "gone", {"a"});
  EXPECT_THAT(stale, HasSubstr("const links = [{ \"e\": \"bc\" },{ \"e\": \"cd\" }];"));
}

// A graph past the drawing's bound draws its first nodes in list order, the
// edges between them only, and says how many more there are; within the
// bound, no note.
TEST(GraphDrawing, ALargeGraphDrawsItsFirstNodesAndCountsTheRest) {
  constexpr size_t kExtra = 700;
  components::GraphData data;
  std::vector<std::string> ids;
  // The bound is 300, so this makes 1000 nodes, and the edges join them into one long line.
  for (size_t i = 0; i < components::kDrawnNodes + kExtra; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "n%05zu", i);
    ids.push_back(id);
    data.nodes.push_back({id, std::string("{ \"id\": \"") + id + "\" }"});
    if (i > 0) data.edges.push_back({ids[i - 1], id, "{ \"to\": \"" + std::string(id) + "\" }"});
  }
  // Hidden nodes are taken out before the bound applies: 999 remain, and the first 300 of them are
  // n00001 to n00300.
  const std::string script = components::drawing_script(data, components::kAllChains, {"n00000"});
  const std::vector<std::string> drawn = drawn_nodes(script);
  EXPECT_EQ(drawn, std::vector<std::string>(ids.begin() + 1, ids.begin() + 1 + components::kDrawnNodes));
  const size_t links = script.find("const links = ");
  const std::string edges = script.substr(links, script.find(";\n", links) - links);
  // Each edge's text has one opening brace, so the braces count the edges: 300 nodes in a line
  // have 299 between them.
  EXPECT_EQ(std::count(edges.begin(), edges.end(), '{'), static_cast<long>(components::kDrawnNodes - 1));
  EXPECT_THAT(edges, HasSubstr("\"to\": \"" + ids[components::kDrawnNodes] + "\""));
  // The edge from n00300 to n00301 has only one drawn end and is left out.
  EXPECT_THAT(edges, Not(HasSubstr("\"to\": \"" + ids[components::kDrawnNodes + 1] + "\"")));
  // 999 visible nodes less the 300 drawn leave 699, which is kExtra - 1.
  EXPECT_THAT(script, HasSubstr("const more = \"The first 300 nodes … and " + std::to_string(kExtra - 1) +
                                    " more: choose a chain or hide nodes to see the others\";"));
  // Hiding everything from the eleventh id on leaves ten nodes, within the bound, so the note is
  // empty.
  const std::string small = components::drawing_script(data, components::kAllChains,
                                                       std::set<std::string>(ids.begin() + 10, ids.end()));
  EXPECT_THAT(small, HasSubstr("const more = \"\";"));
}

}  // namespace
