#include "components/workflow_list.h"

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

WorkflowItem wf(std::string name, std::string type = "Request", bool healthy = true,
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

TEST(WorkflowListFilterTest, TermsAreLowerCasedAndSplitAtAnyWhiteSpace) {
  EXPECT_EQ(components::filter_terms("Check  TALMEK"), (std::vector<std::string>{"check", "talmek"}));
  EXPECT_EQ(components::filter_terms(" \t\u00a0 "), std::vector<std::string>{});
  EXPECT_EQ(components::filter_terms("a\u3000b\u2003c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(components::filter_terms("ÄRGER"), std::vector<std::string>{"ärger"});
}

TEST(WorkflowListFilterTest, SortsRunningThenNewestTriggerThenName) {
  WorkflowListProps p;
  p.workflows = {wf("beta2"), wf("zeta"), wf("Beta"), wf("alpha"), wf("run-old"), wf("run-new"), wf("recent")};
  p.running_workflows = {"run-old", "run-new"};
  p.trigger_epochs = {{"run-old", 100}, {"run-new", 200}, {"recent", 150}};
  EXPECT_EQ(components::visible_workflows(p, {}, FilterMode{}),
            (std::vector<std::string>{"run-new", "run-old", "recent", "alpha", "Beta", "beta2", "zeta"}));
}

// The list as the main screen shows it: props from cells, selection fed back.
struct Harness {
  ui::Signal<WorkflowListProps> props;
  ui::Signal<bool> shown;
  bool operator==(const Harness&) const = default;
};

ui::Element HarnessView(const Harness& h) {
  auto view = ui::div().id("view");
  if (!h.shown.get()) view.style("display", "none");
  return std::move(view)(ui::component(components::WorkflowList, h.props.get()));
}

class WorkflowListTest : public ::testing::Test {
 protected:
  void mount(std::vector<WorkflowItem> workflows) {
    WorkflowListProps p;
    p.workflows = std::move(workflows);
    p.on_select = [this](std::string name) {
      selections_.push_back(name);
      props_.update([&](WorkflowListProps& v) { v.selected = name; });
    };
    p.on_run = [this](std::string name, std::string trigger, std::string type) {
      runs_.push_back(name + "|" + trigger + "|" + type);
    };
    props_.set(std::move(p));
    host_.mount(ui::component(HarnessView, Harness{props_, shown_}));
  }
  void change(const std::function<void(WorkflowListProps&)>& fn) {
    props_.update(fn);
    host_.settle();
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& n : host_.find_all(".workflow-name")) out.push_back(n.text());
    return out;
  }
  std::string heading() { return host_.find("#wf-title-row h2").text(); }
  ui::TestNode chip(std::string_view icon) { return host_.find(".wf-filter-group .btn-filter", icon); }
  std::string chip_tip(std::string_view icon) { return chip(icon).parent().find(".tooltip-text").text(); }

  ui::Signal<WorkflowListProps> props_;
  ui::Signal<bool> shown_{true};
  ui::TestHost host_;
  std::vector<std::string> selections_;
  std::vector<std::string> runs_;
};

std::vector<WorkflowItem> ten_workflows() {
  std::vector<WorkflowItem> list = {wf("order-check"), wf("talmek-sync"), wf("Nightly", "Recurrence"),
                                    wf("Broken-nightly", "Recurrence", false)};
  for (int i = 0; i < 6; ++i) list.push_back(wf("http-" + std::to_string(i)));
  return list;
}

TEST_F(WorkflowListTest, FilterTermsAreOredAndTheHeadingCountsRowsOnlyUnderAChip) {
  mount(ten_workflows());
  EXPECT_EQ(heading(), "Workflows (10)");
  host_.find("#wf-filter").input("CHECK   talmek");
  EXPECT_EQ(names(), (std::vector<std::string>{"order-check", "talmek-sync"}));
  EXPECT_EQ(heading(), "Workflows (10)");  // terms alone never change the heading
  chip("🌐").click();
  EXPECT_EQ(heading(), "Workflows (2/10)");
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
  for (const auto& c : std::vector<Case>{{"⏱", "Recurrence (1)"},
                                         {"🌐", "HTTP / Request (8)"},
                                         {"🔴", "Unhealthy / broken (1)"},
                                         {"·", "All (10)"}}) {
    EXPECT_EQ(chip_tip(c.icon), c.tip);
    EXPECT_EQ(chip(c.icon).parent().find(".tooltip-text").has_class("bottom"), true);
  }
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
  change([](WorkflowListProps& p) { p.workflows.push_back(wf("http-12")); });
  shown_.set(true);
  host_.settle();
  EXPECT_EQ(host_.find("#wf-filter").value(), "http-1 http-2");
  EXPECT_TRUE(chip("🌐").has_class("active"));
  EXPECT_EQ(names(), (std::vector<std::string>{"http-1", "http-12", "http-2"}));
  EXPECT_EQ(heading(), "Workflows (3/11)");
}

TEST_F(WorkflowListTest, ArrowKeysWrapAndStartFromTheEnds) {
  mount({wf("a"), wf("b"), wf("c")});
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
  change([](WorkflowListProps& p) { p.selected = "gone"; });
  pane.keydown("ArrowDown");
  EXPECT_EQ(selections_.back(), "a");
  host_.find("#wf-filter").input("zzz");
  const size_t before = selections_.size();
  pane.keydown("ArrowDown");  // no visible rows: nothing happens
  EXPECT_EQ(selections_.size(), before);
}

TEST_F(WorkflowListTest, RunButtonRunsWithoutSelectingAndIsInertWhenNotRunnable) {
  auto disabled = wf("off");
  disabled.disabled = true;
  mount({wf("ok"), wf("sick", "Request", false), disabled});
  auto button_of = [&](std::string_view name) { return host_.find(".workflow-item", name).find(".btn-run"); };

  button_of("ok").click();
  EXPECT_EQ(runs_, std::vector<std::string>{"ok|When_a_request_is_received|Request"});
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
  button_of("sick").fire("click");  // even if a click got through
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(host_.find(".workflow-item", "off").find(".workflow-name").has_class("disabled"));

  host_.find(".workflow-item", "sick").click();
  EXPECT_EQ(selections_, std::vector<std::string>{"sick"});
  EXPECT_TRUE(host_.find(".workflow-item", "sick").has_class("selected"));
}

TEST_F(WorkflowListTest, RowMarksFollowTheSets) {
  mount({wf("both"), wf("history"), wf("plain", "ServiceProvider", false, "/serviceProviders/serviceBus")});
  change([](WorkflowListProps& p) {
    p.running_workflows = {"both"};
    p.workflows_with_runs = {"both", "history"};
    p.sql_workflows = {"plain"};
    p.msi_trigger_workflows = {"plain"};
    p.connectors = {{"plain", {ConnectorKind::ServiceBus, ConnectorKind::Http}}, {"history", {}}};
  });
  auto both = host_.find(".workflow-item", "both");
  EXPECT_TRUE(both.find(".wf-spinner"));
  EXPECT_FALSE(both.find(".wf-trace-dot"));
  EXPECT_EQ(host_.find(".workflow-item", "history").find(".wf-trace-dot").attr("title"),
            "Has run history — click to view");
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
  mount({wf("ok"), wf("sick", "Request", false)});
  auto button_of = [&](std::string_view name) { return host_.find(".workflow-item", name).find(".btn-run"); };
  const std::tuple<ServiceState, WorkflowListing, std::string> cases[] = {
      {ServiceState::Stopped, WorkflowListing::Listed,
       "The Functions host is not running — start it with ▶ Functions in the toolbar"},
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
      EXPECT_TRUE(item.find(".wf-dot").has_class("idle")) << name;
      EXPECT_FALSE(item.find(".wf-dot").has_class("healthy") || item.find(".wf-dot").has_class("unhealthy")) << name;
      EXPECT_TRUE(button_of(name).disabled()) << name;
      EXPECT_EQ(button_of(name).attr("title"), reason) << name;
    }
    button_of("ok").fire("click");
    EXPECT_TRUE(runs_.empty());
  }
  change([](WorkflowListProps& p) {
    p.host_state = ServiceState::Running;
    p.listing = WorkflowListing::Listed;
  });
  EXPECT_TRUE(host_.find(".workflow-item", "ok").find(".wf-dot").has_class("healthy"));
  EXPECT_FALSE(button_of("ok").disabled());
  EXPECT_EQ(button_of("ok").attr("title"), "Run workflow");
}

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
  change([](WorkflowListProps& p) { p.workflows = {wf("x")}; });
  size_t scrolls = 0;
  for (const auto& s : host_.scripts()) scrolls += s.source.find("scrollIntoView") != std::string::npos;
  EXPECT_EQ(scrolls, 1u);
}

}  // namespace
