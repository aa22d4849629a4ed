/*
 * Checks how the workflow list classifies, filters, sorts and draws its rows. The pure functions
 * are called directly; the other tests use a fixture that keeps the props in a signal, mounts the
 * list under a small view and reads the elements back. Clicks and keys reach callbacks that record
 * into vectors, and the selection callback also writes the selected signal, so that the rows
 * follow. A second fixture for long lists answers the list's question for the screen height, after
 * which scroll positions can be compared with rendered rows and spacers. Mounting comes before any
 * lookup, and signal writes need a settle before elements are read.
 */
#include "components/workflow_list.h"

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"

namespace {

using components::FilterMode;
using components::FilterModeKind;
using components::TriggerCategory;
using components::WorkflowListProps;
using services::workflows::ConnectorKind;
using services::workflows::WorkflowItem;

// Defaults to a healthy Request workflow without a provider, so a test spells out only what
// differs. The trigger name is fixed, and the run test expects it back in the recorded call.
WorkflowItem workflow_list_wf(std::string name, std::string type = "Request", bool healthy = true,
                std::optional<std::string> provider = std::nullopt) {
  WorkflowItem item;
  item.name = std::move(name);
  item.trigger_name = "When_a_request_is_received";
  item.trigger_type = std::move(type);
  item.service_provider_id = std::move(provider);
  item.healthy = healthy;
  return item;
}

TEST(TriggerCategoryTest, ClassifiesByTypeThenProvider) {
  struct Case {
    std::string type;
    std::optional<std::string> provider;
    TriggerCategory expected;
  };
  // The type is matched without regard to case, and the provider counts only when the type is
  // ServiceProvider: the last row has a Service Bus provider and still comes out Unknown.
  // HttpWebhook is there to show that starting with Http is not enough.
  const std::vector<Case> cases = {
      {"Recurrence", {}, TriggerCategory::Recurrence},
      {"SCHEDULE", {}, TriggerCategory::Recurrence},
      {"Request", {}, TriggerCategory::Http},
      {"Http", {}, TriggerCategory::Http},
      {"HttpWebhook", {}, TriggerCategory::Unknown},
      {"ServiceBusTrigger", {}, TriggerCategory::ServiceBus},
      {"ApiConnection", {}, TriggerCategory::ApiConnection},
      {"ServiceProvider", "/serviceProviders/serviceBus", TriggerCategory::ServiceBus},
      {"ServiceProvider", "/serviceProviders/AzureBlob", TriggerCategory::Blob},
      {"ServiceProvider", "/serviceProviders/eventGridPublisher", TriggerCategory::EventGrid},
      {"ServiceProvider", "/serviceProviders/AzureCosmosDB", TriggerCategory::Cosmos},
      {"ServiceProvider", "/serviceProviders/sql", TriggerCategory::Sql},
      {"ServiceProvider", "/serviceProviders/Sftp", TriggerCategory::Sftp},
      {"ServiceProvider", std::nullopt, TriggerCategory::Unknown},
      {"Unknown", "/serviceProviders/serviceBus", TriggerCategory::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(components::trigger_category::from(c.type, c.provider), c.expected)
        << c.type << " " << c.provider.value_or("(none)");
  }
}

// The separators include the no-break space U+00A0, the ideographic space U+3000 and the em space
// U+2003, and lower-casing has to reach beyond ASCII for Ä. Input of nothing but white space gives
// no terms at all, not one empty term.
TEST(WorkflowListFilterTest, TermsAreLowerCasedAndSplitAtAnyWhiteSpace) {
  EXPECT_EQ(components::filter_terms("Check  TALMEK"), (std::vector<std::string>{"check", "talmek"}));
  EXPECT_EQ(components::filter_terms(" \t\u00a0 "), std::vector<std::string>{});
  EXPECT_EQ(components::filter_terms("a\u3000b\u2003c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(components::filter_terms("ÄRGER"), std::vector<std::string>{"ärger"});
}

// The two running workflows lead, 200 before 100, although recent has the later epoch 150 compared
// with run-old. The four without an epoch follow by name regardless of case: in plain byte order
// Beta would come before alpha.
TEST(WorkflowListFilterTest, SortsRunningThenNewestTriggerThenName) {
  WorkflowListProps p;
  p.workflows = {workflow_list_wf("beta2"), workflow_list_wf("zeta"), workflow_list_wf("Beta"), workflow_list_wf("alpha"), workflow_list_wf("run-old"), workflow_list_wf("run-new"), workflow_list_wf("recent")};
  p.running_workflows = {"run-old", "run-new"};
  p.trigger_epochs = {{"run-old", 100}, {"run-new", 200}, {"recent", 150}};
  EXPECT_EQ(components::visible_workflows(p, {}, FilterMode{}),
            (std::vector<std::string>{"run-new", "run-old", "recent", "alpha", "Beta", "beta2", "zeta"}));
}

// The list as the main screen shows it: props from cells, selection fed back.
struct Harness {
  // The fixture passes in its own signals, so what a test writes to them later reaches the view
  // that is already mounted.
  ui::Signal<WorkflowListProps> props;
  ui::Signal<bool> shown;
  bool operator==(const Harness&) const = default;
};

// Hiding only sets display to none and keeps the list mounted. The test of a filter that survives
// hiding depends on this, since an unmounted component would lose its state.
ui::Element WorkflowListHarnessView(const Harness& h) {
  auto view = ui::div().id("view");
  if (!h.shown.get()) view.style("display", "none");
  return std::move(view)(ui::component(components::WorkflowList, h.props.get()));
}

// Tests read the screen through the lookup helpers and the callbacks' effects through selections_
// and runs_. The callbacks capture this, so they are valid only while the fixture lives.
class WorkflowListTest : public ::testing::Test {
 protected:
  void mount(std::vector<WorkflowItem> workflows, std::optional<std::string> selected = std::nullopt) {
    WorkflowListProps p;
    p.workflows = std::move(workflows);
    p.selected.set(std::move(selected));
    // Recording comes with feeding the name back into the props' own signal, as a parent screen
    // would do. Without that write no row would become selected and each arrow key would start
    // again from the same place.
    p.on_select = [this](std::string name) {
      selections_.push_back(name);
      props_.peek().selected.set(name);
    };
    // The three arguments are joined with bars so that one string comparison checks them all, in
    // order.
    p.on_run = [this](std::string name, std::string trigger, std::string type) {
      runs_.push_back(name + "|" + trigger + "|" + type);
    };
    // The props go into the signal before the mount, so the first render already has the
    // workflows, the selection and the callbacks.
    props_.set(std::move(p));
    host_.mount(ui::component(WorkflowListHarnessView, Harness{props_, shown_}));
  }
  // Edits the props in place and settles the host, so that the checks after it see the rendered
  // result. Callbacks and the selected signal stay as mount left them unless fn replaces them.
  void change(const std::function<void(WorkflowListProps&)>& fn) {
    props_.update(fn);
    host_.settle();
  }
  // Names come back in the order the rows are found, so comparing with a vector checks the sorting
  // as well as the filtering.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& n : host_.find_all(".workflow-name")) out.push_back(n.text());
    return out;
  }
  std::string heading() { return host_.find("#wf-title-row h2").text(); }
  ui::TestNode chip(std::string_view icon) { return host_.find(".wf-filter-group .btn-filter", icon); }
  // The tooltip wraps its button and puts the text beside it, so the text is looked up from the
  // button's parent.
  std::string chip_tip(std::string_view icon) { return chip(icon).parent().find(".tooltip-text").text(); }

  ui::Signal<WorkflowListProps> props_;
  ui::Signal<bool> shown_{true};
  ui::TestHost host_;
  std::vector<std::string> selections_;
  std::vector<std::string> runs_;
};

// Eight healthy Request workflows (two named ones and http-0 to http-5), one healthy Recurrence
// and one broken Recurrence. The chip counts 8, 1, 1 and 10 in the tests below come from this mix,
// so a change here changes them too.
std::vector<WorkflowItem> ten_workflows() {
  std::vector<WorkflowItem> list = {workflow_list_wf("order-check"), workflow_list_wf("talmek-sync"), workflow_list_wf("Nightly", "Recurrence"),
                                    workflow_list_wf("Broken-nightly", "Recurrence", false)};
  for (int i = 0; i < 6; ++i) list.push_back(workflow_list_wf("http-" + std::to_string(i)));
  return list;
}

TEST_F(WorkflowListTest, FilterTermsAreOredAndTheHeadingCountsRowsOnlyUnderAChip) {
  mount(ten_workflows());
  EXPECT_EQ(heading(), "Workflows (10)");
  // Becomes the terms check and talmek. No name holds both, so the two rows found prove that one
  // matching term is enough.
  host_.find("#wf-filter").input("CHECK   talmek");
  EXPECT_EQ(names(), (std::vector<std::string>{"order-check", "talmek-sync"}));
  EXPECT_EQ(heading(), "Workflows (10)");  // terms alone never change the heading
  // Both rows left by the terms are Request workflows, so the chip removes neither; what changes
  // is the heading, which now gives the shown rows out of the total.
  chip("🌐").click();
  EXPECT_EQ(heading(), "Workflows (2/10)");
  // Blank input has no terms and so filters nothing: the eight healthy HTTP rows are back, with
  // the chip still on.
  host_.find("#wf-filter").input("   ");
  EXPECT_EQ(names().size(), 8u);
  EXPECT_EQ(heading(), "Workflows (8/10)");
  host_.find("#wf-filter").input("nothing-like-it");
  EXPECT_EQ(host_.find("#workflow-list .empty-state").text(), "No match");
}

TEST_F(WorkflowListTest, ChipsCountOnlyHealthyWorkflowsAndTheRedChipShowsTheBrokenOnes) {
  mount(ten_workflows());
  struct Case {
    std::string icon;
    std::string tip;
  };
  // Broken-nightly is a Recurrence too, but it is counted under the red chip and not under its
  // category, which leaves 1 for Recurrence. The last chip counts all ten, broken or not.
  for (const auto& c : std::vector<Case>{{"⏱", "Recurrence (1)"},
                                         {"🌐", "HTTP / Request (8)"},
                                         {"🔴", "Unhealthy / broken (1)"},
                                         {"·", "All (10)"}}) {
    EXPECT_EQ(chip_tip(c.icon), c.tip);
    EXPECT_EQ(chip(c.icon).parent().find(".tooltip-text").has_class("bottom"), true);
  }
  // Two categories occur in the data, and the unhealthy and all chips make four.
  EXPECT_EQ(host_.find_all(".wf-filter-group .btn-filter").size(), 4u);  // no empty categories
  EXPECT_TRUE(chip("·").has_class("active"));

  chip("⏱").click();
  EXPECT_EQ(names(), std::vector<std::string>{"Nightly"});
  EXPECT_TRUE(chip("⏱").has_class("active"));
  EXPECT_FALSE(chip("·").has_class("active"));
  chip("⏱").click();  // clicking the active chip leaves it on
  EXPECT_TRUE(chip("⏱").has_class("active"));
  chip("🔴").click();
  EXPECT_EQ(names(), std::vector<std::string>{"Broken-nightly"});
  chip("·").click();
  EXPECT_EQ(names().size(), 10u);
}

TEST_F(WorkflowListTest, FilterAndChipSurviveHidingShowingAndNewProps) {
  mount(ten_workflows());
  host_.find("#wf-filter").input("http-1 http-2");
  chip("🌐").click();
  shown_.set(false);
  host_.settle();
  // The list gets its new row while hidden. http-12 contains the term http-1, so it must be among
  // the matches once the list is shown: 3 of 11.
  change([](WorkflowListProps& p) { p.workflows.push_back(workflow_list_wf("http-12")); });
  shown_.set(true);
  host_.settle();
  EXPECT_EQ(host_.find("#wf-filter").value(), "http-1 http-2");
  EXPECT_TRUE(chip("🌐").has_class("active"));
  EXPECT_EQ(names(), (std::vector<std::string>{"http-1", "http-12", "http-2"}));
  EXPECT_EQ(heading(), "Workflows (3/11)");
}

// The expected selections are c (up from nothing), b, c, then a by wrapping round; Enter adds no
// entry. Each key depends on the selection the one before it fed back through on_select.
TEST_F(WorkflowListTest, ArrowKeysWrapAndStartFromTheEnds) {
  mount({workflow_list_wf("a"), workflow_list_wf("b"), workflow_list_wf("c")});
  auto pane = host_.find("#workflows");
  EXPECT_EQ(pane.attr("tabindex"), "0");
  pane.keydown("ArrowUp");  // nothing selected: the last row
  pane.keydown("ArrowUp");
  pane.keydown("ArrowDown");
  pane.keydown("ArrowDown");  // from the last row back to the first
  pane.keydown("Enter");      // ignored
  EXPECT_EQ(selections_, (std::vector<std::string>{"c", "b", "c", "a"}));
  host_.find("#wf-filter").keydown("ArrowUp");  // keys typed in the filter reach the pane
  EXPECT_EQ(selections_.back(), "c");
  // Written straight to the signal, so nothing is added to selections_. A selected name that is
  // not in the list counts as no selection, and ArrowDown starts at the first row.
  change([](WorkflowListProps& p) { p.selected.set("gone"); });
  pane.keydown("ArrowDown");
  EXPECT_EQ(selections_.back(), "a");
  host_.find("#wf-filter").input("zzz");
  const size_t before = selections_.size();
  pane.keydown("ArrowDown");  // no visible rows: nothing happens
  EXPECT_EQ(selections_.size(), before);
}

TEST_F(WorkflowListTest, RunButtonRunsWithoutSelectingAndIsInertWhenNotRunnable) {
  auto disabled = workflow_list_wf("off");
  disabled.disabled = true;
  mount({workflow_list_wf("ok"), workflow_list_wf("sick", "Request", false), disabled});
  // Finds the row by its name and then the button inside it, anew at each call, so the checks read
  // the current elements.
  auto button_of = [&](std::string_view name) { return host_.find(".workflow-item", name).find(".btn-run"); };

  button_of("ok").click();
  EXPECT_EQ(runs_, std::vector<std::string>{"ok|When_a_request_is_received|Request"});
  // The button sits inside the row, whose own click selects. A run must not reach that handler, or
  // running a workflow would also change the selection.
  EXPECT_TRUE(selections_.empty());
  EXPECT_EQ(host_.find_all(".workflow-item.selected").size(), 0u);

  struct Case {
    std::string name;
    std::string title;
  };
  for (const auto& c : std::vector<Case>{{"ok", "Run workflow"},
                                         {"sick", "Unhealthy — connection reference broken"},
                                         {"off", "Workflow is disabled"}}) {
    EXPECT_EQ(button_of(c.name).attr("title"), c.title);
    EXPECT_EQ(button_of(c.name).disabled(), c.name != "ok");
  }
  // The event goes to the button although it is disabled. The count stays at the one run of ok, so
  // the list must refuse by itself and not rely on the disabled attribute.
  button_of("sick").fire("click");  // even if a click got through
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(host_.find(".workflow-item", "off").find(".workflow-name").has_class("disabled"));

  // Being broken blocks only the run: the row can still be selected.
  host_.find(".workflow-item", "sick").click();
  EXPECT_EQ(selections_, std::vector<std::string>{"sick"});
  EXPECT_TRUE(host_.find(".workflow-item", "sick").has_class("selected"));
}

TEST_F(WorkflowListTest, RowMarksFollowTheSets) {
  mount({workflow_list_wf("both"), workflow_list_wf("history"), workflow_list_wf("plain", "ServiceProvider", false, "/serviceProviders/serviceBus")});
  // The three rows cover the combinations: both is running and has history, history has runs and
  // an empty connector list, and plain has all the other marks on an unhealthy Service Bus
  // trigger.
  change([](WorkflowListProps& p) {
    p.running_workflows = {"both"};
    p.workflows_with_runs = {"both", "history"};
    p.sql_workflows = {"plain"};
    p.msi_trigger_workflows = {"plain"};
    p.connectors = {{"plain", {ConnectorKind::ServiceBus, ConnectorKind::Http}}, {"history", {}}};
  });
  auto both = host_.find(".workflow-item", "both");
  EXPECT_TRUE(both.find(".wf-spinner"));
  // A running workflow shows the spinner in place of the history dot, even though it is in both
  // sets.
  EXPECT_FALSE(both.find(".wf-trace-dot"));
  EXPECT_EQ(host_.find(".workflow-item", "history").find(".wf-trace-dot").attr("title"),
            "Has run history — click to view");
  // An empty connector list draws no container, the same as no entry would be expected to look.
  EXPECT_FALSE(host_.find(".workflow-item", "history").find(".wf-connectors"));

  auto plain = host_.find(".workflow-item", "plain");
  EXPECT_TRUE(plain.find(".wf-dot.unhealthy"));
  EXPECT_EQ(plain.find(".wf-trigger-icon").text(), "📨");
  EXPECT_EQ(plain.find(".wf-trigger-icon").attr("title"), "Service Bus");
  auto chips = plain.find_all(".wf-connectors .tooltip-container");
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(chips[1].find(".wf-conn-icon").text(), "🔗");
  EXPECT_EQ(chips[1].find(".tooltip-text").text(), "HTTP (outbound)");
  EXPECT_TRUE(chips[1].find(".tooltip-text").has_class("right"));

  // More connectors than that collapse into one badge that names them all.
  change([](WorkflowListProps& p) {
    // Three connectors are one more than fit singly. The badge shows the first one's icon and the
    // number of the rest, 📨+2, while its tooltip keeps all three names in the given order.
    p.connectors["plain"] = {ConnectorKind::ServiceBus, ConnectorKind::Blob, ConnectorKind::Http};
  });
  chips = host_.find(".workflow-item", "plain").find_all(".wf-connectors .tooltip-container");
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].find(".wf-conn-icon").text(), "📨+2");
  EXPECT_EQ(chips[0].find(".tooltip-text").text(), "Service Bus, Blob Storage, HTTP (outbound)");
  EXPECT_EQ(plain.find(".wf-sql-icon").attr("title"), "Uses SQL connection");
  EXPECT_EQ(plain.find(".wf-msi-warn").text(), "⚠ MSI");
}

// Once the host stops, what it said about the workflows no longer holds: the
// rows show its state until it lists them again.
TEST_F(WorkflowListTest, WhileTheHostIsDownTheRowsShowItsStateAndCannotRun) {
  using services::process::ServiceState;
  using services::workflows::WorkflowListing;
  // One healthy and one broken workflow, because a host that is down must hide both verdicts, not
  // just the good one.
  mount({workflow_list_wf("ok"), workflow_list_wf("sick", "Request", false)});
  auto button_of = [&](std::string_view name) { return host_.find(".workflow-item", name).find(".btn-run"); };
  // The state alone does not decide: Running appears twice with different reasons, depending on
  // how far the listing got.
  const std::tuple<ServiceState, WorkflowListing, std::string> cases[] = {
      {ServiceState::Stopped, WorkflowListing::Listed,
       "The Functions host is not running — click func start in the toolbar to start it"},
      {ServiceState::Starting, WorkflowListing::Waiting, "The Functions host is starting…"},
      // Started again, it has not listed yet: the rows are still the last run's.
      {ServiceState::Running, WorkflowListing::Waiting, "The Functions host is loading its workflows…"},
      {ServiceState::Running, WorkflowListing::Failed,
       "The Functions host did not list its workflows — see the console for why, then restart it"},
  };
  for (const auto& [state, listing, reason] : cases) {
    change([state = state, listing = listing](WorkflowListProps& p) {
      p.host_state = state;
      p.listing = listing;
    });
    for (const char* name : {"ok", "sick"}) {
      const auto item = host_.find(".workflow-item", name);
      // The idle class replaces healthy and unhealthy alike, and the button's title gives the
      // host's reason even for sick, whose own fault is shown only when the listing holds.
      EXPECT_TRUE(item.find(".wf-dot").has_class("idle")) << name;
      EXPECT_FALSE(item.find(".wf-dot").has_class("healthy") || item.find(".wf-dot").has_class("unhealthy")) << name;
      EXPECT_TRUE(button_of(name).disabled()) << name;
      EXPECT_EQ(button_of(name).attr("title"), reason) << name;
    }
    button_of("ok").fire("click");
    EXPECT_TRUE(runs_.empty());
  }
  // Only the state and the listing are put back, not the workflows. The healthy dot returns, so
  // the down state was laid over the rows without changing their data.
  change([](WorkflowListProps& p) {
    p.host_state = ServiceState::Running;
    p.listing = WorkflowListing::Listed;
  });
  EXPECT_TRUE(host_.find(".workflow-item", "ok").find(".wf-dot").has_class("healthy"));
  EXPECT_FALSE(button_of("ok").disabled());
  EXPECT_EQ(button_of("ok").attr("title"), "Run workflow");
}

// A definition error comes from the file and not from the host, so it outranks the idle look: the
// same workflow item stays unhealthy, with the error as the dot's title, through stopped, waiting
// and listed.
TEST_F(WorkflowListTest, ADefinitionThatCannotBeReadNamesItsFileAndErrorWhetherTheHostRunsOrNot) {
  using services::process::ServiceState;
  using services::workflows::WorkflowListing;
  const std::string error = "logic_apps/billing/workflow.json: JSON error at line 3, column 17: unexpected ','";
  WorkflowItem broken = workflow_list_wf("billing", "Request", false);
  broken.health_error = error;
  mount({workflow_list_wf("ok"), broken});
  for (const auto& [state, listing] : {std::pair{ServiceState::Stopped, WorkflowListing::Listed},
                                       std::pair{ServiceState::Running, WorkflowListing::Waiting},
                                       std::pair{ServiceState::Running, WorkflowListing::Listed}}) {
    change([state = state, listing = listing](WorkflowListProps& p) {
      p.host_state = state;
      p.listing = listing;
    });
    const auto dot = host_.find(".workflow-item", "billing").find(".wf-dot");
    EXPECT_TRUE(dot.has_class("unhealthy")) << static_cast<int>(state);
    EXPECT_EQ(dot.attr("title"), error) << static_cast<int>(state);
    EXPECT_TRUE(host_.find(".workflow-item", "billing").find(".btn-run").disabled());
  }
  // Checked after the loop, while its last pair, Running and Listed, is in force; that is when the
  // button's title gives the workflow's own error.
  EXPECT_EQ(host_.find(".workflow-item", "billing").find(".btn-run").attr("title"), "Unhealthy — " + error);
}

// Goes from an empty list through the listing states to a first row. The final count covers the
// scripts of all these renders, so neither the empty ones nor the later updates may add a second
// scroll.
TEST_F(WorkflowListTest, EmptyProjectSaysSoAndScrollsOnceAfterTheFirstRender) {
  mount({});
  EXPECT_EQ(host_.find("#workflow-list .empty-state").text(), "No workflows found.Is func start running?");
  // With the services up, an empty list says how far the host's listing got.
  using services::workflows::WorkflowListing;
  const std::pair<WorkflowListing, std::string> cases[] = {
      {WorkflowListing::Waiting, "⟳ Loading workflows…"},
      {WorkflowListing::Listed, "No workflows found.The Functions host registered none — see the console."},
      {WorkflowListing::Failed,
       "No workflows found.The Functions host did not list its workflows — see the console for why, then restart it."},
  };
  for (const auto& [listing, text] : cases) {
    change([listing = listing](WorkflowListProps& p) {
      p.services_ready = true;
      p.listing = listing;
    });
    EXPECT_EQ(host_.find("#workflow-list .empty-state").text(), text);
  }
  change([](WorkflowListProps& p) { p.workflows = {workflow_list_wf("x")}; });
  size_t scrolls = 0;
  for (const auto& s : host_.scripts()) scrolls += s.source.find("scrollIntoView") != std::string::npos;
  EXPECT_EQ(scrolls, 1u);
}

// wf-0000 … in their sorted order.
std::vector<WorkflowItem> numbered(int n) {
  std::vector<WorkflowItem> list;
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "wf-%04d", i);
    list.push_back(workflow_list_wf(name));
  }
  return list;
}

// What the list renders: the index of its first and one past its last row
// (rows are wf-NNNN), and the heights of the spacers above and below them.
struct Rendered {
  // Both stay at -1 when no row is rendered.
  int begin = -1;
  int end = -1;
  double above = 0;
  double below = 0;
};

// Reads the number after the first colon of the style, so the height must be its first
// declaration; stod stops at the unit. A spacer not found counts as 0, but one without a style
// makes stod throw.
double height_of(const ui::TestNode& spacer) {
  if (!spacer) return 0;
  const std::string style = spacer.attr("style").value_or("");
  return std::stod(style.substr(style.find(':') + 1));
}

class LongWorkflowListTest : public WorkflowListTest {
 protected:
  // The screen height given to the list, in pixels. The tests work out from it which rows a view
  // can reach.
  static constexpr double kScreen = 900;
  // Mounts the list and answers its question for the screen's height.
  void mount_long(int rows, std::optional<std::string> selected = std::nullopt) {
    mount(numbered(rows), std::move(selected));
    std::vector<uint64_t> asked;
    // The list asks by running a script, and the answer must carry that script's id. Exactly one
    // such question is expected, so a list that asked again on a later render would fail here.
    for (const auto& s : host_.scripts()) {
      if (s.source.find("screen.height") != std::string::npos) asked.push_back(s.id);
    }
    ASSERT_EQ(asked.size(), 1u);
    host_.reply(asked[0], kScreen);
  }
  // Takes the row height from the list's own style, so that the tests hold for whatever value it
  // uses. The 15 is the length of the property name with its colon.
  double pitch() {
    const std::string style = host_.find("#workflow-list").attr("style").value_or("");
    return std::stod(style.substr(style.find("--wf-row-pitch:") + 15));
  }
  Rendered rendered() {
    Rendered r;
    auto list = names();
    if (!list.empty()) {
      // Dropping the three characters of wf- leaves the index: wf-0042 gives 42. The end is one
      // past the last row, so end minus begin equals the row count only if no row is missing
      // between them.
      r.begin = std::stoi(list.front().substr(3));
      r.end = std::stoi(list.back().substr(3)) + 1;
      EXPECT_EQ(static_cast<int>(list.size()), r.end - r.begin) << "the rendered rows are one stretch";
    }
    auto spacers = host_.find_all("#workflow-list > .wf-spacer");
    // A lone spacer may stand on either side, so its place in the list is not enough: the first
    // one counts as above only if rows are missing before the stretch. With begin at 0 it is the
    // one below.
    for (auto& s : spacers) (s == spacers.front() && r.begin > 0 ? r.above : r.below) = height_of(s);
    return r;
  }
};

TEST_F(LongWorkflowListTest, ALongListRendersTheRowsNearItsViewAndSpacersKeepItsWholeHeight) {
  constexpr int kRows = 1000;
  mount_long(kRows);
  const double row = pitch();
  auto list = host_.find("#workflow-list");
  struct Case {
    std::string what;
    double top;
  };
  // The middle position is 7 pixels off a row's edge, so a row is cut at the top of the view.
  // Going back to the top checks that the stretch also moves upward.
  const Case cases[] = {
      {"at the top", 0},
      {"in the middle", 500 * row + 7},
      {"at the bottom", kRows * row - kScreen},
      {"back at the top", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list.scroll_to(c.top);
    const Rendered r = rendered();
    const int first = static_cast<int>(c.top / row);
    // At the bottom, top plus screen is the height of all 1000 rows, which gives index 1000; the
    // cap brings it back to the last row, 999.
    const int last = std::min(kRows - 1, static_cast<int>((c.top + kScreen) / row));
    EXPECT_LE(r.begin, first);
    EXPECT_GT(r.end, last);
    // Keeps the rendered part small: with a row of 30 pixels, for example, 900 / 30 + 64 allows 94
    // rows out of 1000.
    EXPECT_LE(r.end - r.begin, static_cast<int>(kScreen / row) + 64) << "the view, two margins and the steps";
    // Each spacer stands for exactly the rows left out on its side. Together with the rendered
    // rows they add up to the full height, so the scroll bar does not jump as the stretch moves.
    EXPECT_DOUBLE_EQ(r.above, r.begin * row);
    EXPECT_DOUBLE_EQ(r.below, (kRows - r.end) * row);
  }

  // Scrolling a few pixels renders nothing new.
  list.scroll_to(500 * row);
  // Counted after the jump to row 500 has been rendered. Five pixels and then one whole row more
  // must leave the count alone, as the margins already cover them.
  const size_t patches = host_.patches().size();
  list.scroll_to(500 * row + 5);
  list.scroll_to(501 * row);
  EXPECT_EQ(host_.patches().size(), patches);

  // A filter that leaves a few rows shows them all, however far down the list was.
  host_.find("#wf-filter").input("wf-000");
  // The term matches wf-0000 to wf-0009. The list was scrolled to row 501, far beyond ten rows, so
  // a stretch kept from that position would show nothing.
  const Rendered few = rendered();
  EXPECT_EQ(few.begin, 0);
  EXPECT_EQ(few.end, 10);
  EXPECT_TRUE(host_.find_all("#workflow-list > .wf-spacer").empty());
  EXPECT_TRUE(host_.errors().empty());
}

TEST_F(LongWorkflowListTest, ANewSelectionChangesTwoRowsAndNothingElse) {
  mount_long(1000);
  // A row is selected first, so that the measured click has one row to clear and one to mark.
  host_.find(".workflow-item", "wf-0003").click();
  const size_t since = host_.patches().size();
  const uint64_t lists = host_.renders_of(components::WorkflowList);
  host_.find(".workflow-item", "wf-0005").click();
  EXPECT_EQ(host_.renders_of(components::WorkflowList), lists) << "the rows follow the selection, not the list";
  std::set<uint64_t> nodes;
  for (size_t i = since; i < host_.patches().size(); ++i) {
    // Each operation is an array with its kind, the node's id and, for an attribute, its name.
    // Anything but a class change fails, and the set counts each node once however often it is
    // patched.
    for (const auto& op : host_.patches()[i]) {
      EXPECT_EQ(op[0], "attr") << op.dump();
      EXPECT_EQ(op[2], "class") << op.dump();
      nodes.insert(op[1].get<uint64_t>());
    }
  }
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(host_.find(".workflow-item.selected").find(".workflow-name").text(), "wf-0005");
}

TEST_F(LongWorkflowListTest, ArrowKeysBringTheSelectedRowIntoTheRenderedStretch) {
  mount_long(1000);
  auto pane = host_.find("#workflows");
  pane.keydown("ArrowUp");  // nothing selected: the last row
  EXPECT_EQ(host_.find(".workflow-item.selected").find(".workflow-name").text(), "wf-0999");
  // Selecting the last row has to move the stretch as well, because the row cannot be marked or
  // scrolled to while a spacer stands in its place.
  EXPECT_EQ(rendered().end, 1000);
  pane.keydown("ArrowDown");  // round to the first
  EXPECT_EQ(host_.find(".workflow-item.selected").find(".workflow-name").text(), "wf-0000");
  EXPECT_EQ(rendered().begin, 0);

  // Rows in view move the selection without moving the stretch.
  host_.find("#workflow-list").scroll_to(0);
  const Rendered before = rendered();
  pane.keydown("ArrowDown");
  EXPECT_EQ(host_.find(".workflow-item.selected").find(".workflow-name").text(), "wf-0001");
  EXPECT_EQ(rendered().begin, before.begin);
  EXPECT_EQ(rendered().end, before.end);
}

// The first render's scroll into view finds the row.
TEST_F(LongWorkflowListTest, AListFirstShownWithASelectionFarDownRendersThatRow) {
  mount_long(1000, "wf-0700");
  // The lookup finds nothing if row 700 is still covered by a spacer, as it would be in a stretch
  // that began at the top.
  EXPECT_TRUE(host_.find(".workflow-item.selected", "wf-0700"));
  // The scripts include those after the reply with the screen height, so that answer must not
  // cause a second scroll.
  size_t scrolls = 0;
  for (const auto& s : host_.scripts()) scrolls += s.source.find("scrollIntoView") != std::string::npos;
  EXPECT_EQ(scrolls, 1u);
}

}  // namespace
