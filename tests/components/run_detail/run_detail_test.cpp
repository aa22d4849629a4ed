/*
 * Exercises the detail pane of a workflow and the smaller pieces it uses: header buttons, chip
 * bar, source view with outline, logs tab, service hint and SQL chips. The fixture feeds the pane
 * through a props signal plus separate signals for source, tab and stored procedure results, and
 * records the callbacks by name. No browser runs here: the test host keeps the scripts the pane
 * sends, and tests search that record or answer a script as the page would. Timers move only when
 * a test advances the host's clock. The last tests mount single components through small wrappers.
 */
#include "components/run_detail/run_detail.h"

#include <gtest/gtest.h>

#include <chrono>

#include "components/run_detail/service_hint.h"
#include "components/run_detail/source_view.h"
#include "components/run_detail/sql_chips.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"

namespace {

namespace rd = components::run_detail;
namespace wf = services::workflows;
using services::process::ServiceState;
using Kind = services::workflow_analysis::AnalysisTrigger::Kind;
using namespace std::chrono_literals;

// Kept on one line so that it differs from its pretty form, which lets the copy test tell the two
// apart. The Scope with a nested action gives the outline a parent to fold.
const std::string kSource = R"({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}},)"
                            R"( "actions": {"Scope1": {"type": "Scope", "actions": {"Inner": {"type": "Compose"}}}}}})";

struct RunDetailHarness {
  ui::Signal<rd::RunDetailProps> props;
  bool operator==(const RunDetailHarness&) const = default;
};
// Reading the signal during the render means that change() gives the mounted pane new props and
// does not replace it, so its open popovers and toggles last.
ui::Element RunDetailFrame(const RunDetailHarness& h) { return ui::component(rd::RunDetail, h.props.get()); }

class RunDetailTest : public ::testing::Test {
 protected:
  // The source, tab and sproc signals are shared with the fixture, so tests drive them directly.
  // Each callback appends its word to calls_, which lets a test check the order of clicks as well
  // as their number.
  RunDetailTest() {
    rd::RunDetailProps p;
    p.workflow = "orders";
    p.source = source_;
    p.detail_tab = tab_;
    p.azurite_lines = ui::Signal<services::LineList>(services::LineList{});
    p.sproc_exists = sprocs_;
    p.source_path = "/p/orders/workflow.json";
    p.on_run = ui::Callback<>([this] { calls_.push_back("run"); });
    p.on_refresh = ui::Callback<>([this] { calls_.push_back("refresh"); });
    p.on_clear_runs = ui::Callback<>([this] { calls_.push_back("flush"); });
    p.on_start_azurite = ui::Callback<>([this] { calls_.push_back("azurite"); });
    p.on_start_func = ui::Callback<>([this] { calls_.push_back("func"); });
    p.services_ready = true;
    p.workflow_count = 2;
    props_ = ui::Signal<rd::RunDetailProps>(p);
  }
  void mount() { host_.mount(ui::component(RunDetailFrame, RunDetailHarness{props_})); }
  // Also used before mount(), where it only prepares the props for the first render.
  void change(const std::function<void(rd::RunDetailProps&)>& fn) {
    props_.update(fn);
    host_.settle();
  }
  ui::TestNode button(std::string_view text) { return host_.find("button", text); }
  // Counts over the host's whole record of scripts, including those of views that have since gone.
  // Tests therefore take a count before an action and compare it with the count after.
  std::size_t scripts_with(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& s : host_.scripts()) n += s.source.find(part) != std::string::npos;
    return n;
  }
  // Gathers the texts in the order the host finds the nodes, so a comparison checks the order of
  // chips or outline rows too.
  std::vector<std::string> texts(std::string_view selector) {
    std::vector<std::string> out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }

  ui::Signal<std::string> source_{kSource};
  ui::Signal<std::string> tab_{std::string("Source")};
  ui::Signal<std::map<std::string, std::optional<bool>>> sprocs_{std::map<std::string, std::optional<bool>>{}};
  ui::Signal<rd::RunDetailProps> props_{rd::RunDetailProps{}};
  std::vector<std::string> calls_;
  // The last member, so it is destroyed before the signals and calls_ that the mounted pane refers
  // to.
  ui::TestHost host_;
};

TEST_F(RunDetailTest, NoWorkflowSelected) {
  // The analysis keeps a Service Bus trigger on purpose. The missing chip bar below is then due to
  // there being no workflow, not to an empty analysis.
  change([](rd::RunDetailProps& p) {
    p.workflow.reset();
    p.source_path.reset();
    p.analysis.trigger = {Kind::ServiceBus, "q"};
  });
  mount();
  EXPECT_EQ(host_.find("h2").text(), "Select a workflow");
  EXPECT_TRUE(button("▶ Trigger").disabled());
  // Refresh and Flush work without a workflow; Trigger, which needs one to run, is disabled.
  button("⟳ Refresh").click();
  button("⊘ Flush").click();
  EXPECT_EQ(calls_, (std::vector<std::string>{"refresh", "flush"}));
  EXPECT_FALSE(host_.find(".wf-analysis-bar"));
  EXPECT_EQ(host_.find("#source-view .empty-state").text(), "Select a workflow to view its source.");
  tab_.set("Logs");
  host_.settle();
  EXPECT_EQ(host_.find("#status-view .empty-state").text(), "Select a workflow to view its logs.");
  tab_.set("Run");
  host_.settle();
  EXPECT_EQ(host_.find("#runs .empty-state").text(), "No runs yet. Click ▶ to trigger the workflow.");

  // When the runs could not be listed, the empty list says why.
  change([](rd::RunDetailProps& p) { p.runs_unreachable = true; });
  host_.settle();
  EXPECT_EQ(host_.find("#runs .empty-state").text(),
            "The Functions host is not answering, so no runs can be listed. Click func start in the toolbar to start "
            "it, then click ⟳ Refresh.");
}

TEST_F(RunDetailTest, HeaderButtonsFollowLiveTabAndRuns) {
  // While live, Trigger and Refresh are disabled but Flush is not. The two list toggles are
  // disabled as well, with the Source tab open and no runs loaded.
  change([](rd::RunDetailProps& p) { p.live = true; });
  mount();
  EXPECT_TRUE(button("▶ Trigger").disabled());
  EXPECT_TRUE(button("⟳ Refresh").disabled());
  EXPECT_FALSE(button("⊘ Flush").disabled());
  EXPECT_EQ(host_.find(".live-badge").text(), "● LIVE");
  EXPECT_EQ(button("⊘ Flush").parent().find(".tooltip-text").attr("class"), "tooltip-text bottom");
  EXPECT_TRUE(button("○ Failures only").disabled());
  EXPECT_TRUE(button("⊟ Collapse all").disabled());
  EXPECT_TRUE(host_.find(".detail-tab.active", "Source"));

  change([](rd::RunDetailProps& p) {
    p.live = false;
    p.runs = {{"r1", {"Succeeded", {}, {}}}, {"r2", {"Failed", {}, {}}}};
  });
  tab_.set("Run");
  host_.settle();
  button("○ Failures only").click();
  EXPECT_TRUE(host_.find(".btn-toggle.on", "● Failures only"));
  // With one of two runs closed the button still offers to collapse. It changes to "Expand all"
  // once both are closed, as the following clicks show.
  host_.find_all(".run-header")[0].click();  // one collapsed
  EXPECT_TRUE(button("⊟ Collapse all"));
  button("⊟ Collapse all").click();
  EXPECT_EQ(texts(".run-collapse-chevron"), (std::vector<std::string>{"▶", "▶"}));
  button("⊞ Expand all").click();
  EXPECT_EQ(texts(".run-collapse-chevron"), (std::vector<std::string>{"▼", "▼"}));

  // An unknown tab name shows the source view, but no tab button is marked active.
  tab_.set("Other");
  host_.settle();
  EXPECT_TRUE(host_.find("#source-view"));
  EXPECT_FALSE(host_.find(".detail-tab.active"));
}

TEST_F(RunDetailTest, ChipBarRules) {
  // An HTTP trigger gets no chip of its own, so with empty lists there is nothing to show and the
  // bar is left out.
  change([](rd::RunDetailProps& p) { p.analysis.trigger = {Kind::Http, ""}; });
  mount();
  EXPECT_FALSE(host_.find(".wf-analysis-bar"));  // HTTP trigger, empty lists

  change([](rd::RunDetailProps& p) {
    // The trigger's queue q is in sb_in as well and must appear once, as the first chip.
    p.analysis.trigger = {Kind::ServiceBus, "q"};
    p.analysis.sb_in = {"q", "r"};
    p.analysis.blob_out = {"out"};
    p.analysis.sql_sprocs = {{"dbo.Load_sp", {"id", "name"}}, {"Other", {}}};
    // An empty object counts as no payload, so the trigger chip has no payload button until a real
    // one is set below.
    p.suggested_payload = "{}";
  });
  // The map has three states for a procedure: false is missing, no entry means that it is still
  // being probed, as for Other, and true is found, as the chip test further down shows.
  sprocs_.set({{"dbo.Load_sp", false}});
  host_.settle();
  EXPECT_EQ(texts(".wf-analysis-bar > .wf-chip .wf-name"),
            (std::vector<std::string>{"q", "r", "out", "dbo.Load_sp", "Other"}));
  EXPECT_EQ(host_.find(".wf-chip-sb").attr("title"), "Service Bus trigger: reads from q");
  EXPECT_FALSE(host_.find(".wf-chip-sb .wf-chip-payload-btn"));
  EXPECT_EQ(host_.find(".wf-chip-sql span").attr("title"), "MISSING in local SQL: dbo.Load_sp");
  EXPECT_EQ(host_.find_all(".wf-chip-sql")[1].find("span").attr("title"), "Probing local SQL for: Other");

  // The payload contains an escaped quote, so a script that pasted it in unescaped would be
  // broken.
  change([](rd::RunDetailProps& p) { p.suggested_payload = "{\"id\": \"a\\\"b\"}"; });
  host_.find(".wf-chip-sb .wf-chip-payload-btn").click();
  EXPECT_EQ(host_.find(".wf-payload-popover .wf-payload-code").text(), "{\"id\": \"a\\\"b\"}");
  host_.find(".wf-payload-copy-btn").click();
  EXPECT_EQ(scripts_with("navigator.clipboard.writeText(data);"), 1u);
  // The script must hold the payload as a JSON string literal, so its quotes and backslashes are
  // escaped once more than in the text shown.
  EXPECT_NE(host_.scripts().back().source.find(R"("{\"id\": \"a\\\"b\"}")"), std::string::npos);
  EXPECT_EQ(host_.find(".wf-payload-copy-btn").text(), "✅ Copied");
  // The first copy is at 0 ms and the second at 1000 ms. At 2000 ms the label is already back, so
  // the second click does not extend it.
  host_.advance(1000ms);
  host_.find(".wf-payload-copy-btn").click();
  host_.advance(1000ms);  // the first timer ends and clears
  EXPECT_EQ(host_.find(".wf-payload-copy-btn").text(), "📋 Copy");

  // The popover stays open over another workflow without a payload button.
  change([](rd::RunDetailProps& p) {
    p.workflow = "other";
    p.analysis.trigger = {Kind::Blob, "in"};
    p.analysis.blob_in = {"in", "x"};
    p.suggested_payload = "";
  });
  EXPECT_TRUE(host_.find(".wf-payload-popover"));
  // The blob trigger's container shows once; the queues are no longer the trigger's.
  EXPECT_EQ(texts(".wf-analysis-bar > .wf-chip .wf-name"),
            (std::vector<std::string>{"in", "q", "r", "x", "out", "dbo.Load_sp", "Other"}));
}

TEST_F(RunDetailTest, SourceCopyTakesTheTextOnDisk) {
  web::FakeClipboard clipboard;
  mount();
  host_.find(".source-copy-btn[title='Copy to clipboard']").click();
  // The pane shows indented text, but the clipboard must receive the one-line source exactly as it
  // was given.
  EXPECT_EQ(clipboard.texts(), std::vector<std::string>{kSource});
  EXPECT_TRUE(host_.find_text("✅ Copied!"));
  // The button is disabled while the confirmation shows and comes back after the two seconds
  // advanced below.
  EXPECT_TRUE(host_.find(".source-copy-btn[title='Copy to clipboard']").disabled());
  host_.advance(2000ms);
  EXPECT_FALSE(host_.find_text("✅ Copied!"));
  EXPECT_EQ(host_.find(".source-copy-btn[title='Copy to clipboard']").text(), "📋");
}

TEST_F(RunDetailTest, HighlightOutlineAndScriptsAgainOnRemount) {
  mount();
  // The highlight script sends the pretty text as data, set as textContent.
  ASSERT_EQ(scripts_with("code.textContent = data.text"), 1u);
  ui::TestHost::Script highlight{};
  // Copies the matching script out of the record, because its id is needed to answer it and its
  // source to check it.
  for (const auto& s : host_.scripts()) {
    if (s.source.find("code.textContent = data.text") != std::string::npos) highlight = s;
  }
  // Matches a newline and quotes in escaped form, followed by a two-space indent: the script
  // carries the pretty text as JSON data, not as markup or code.
  EXPECT_NE(highlight.source.find("\\n  \\\"definition\\\": {"), std::string::npos);
  EXPECT_NE(highlight.source.find("vek://app/vendor/highlight.js"), std::string::npos);
  // Plays the page's part by returning the highlighted markup as the script's result, which the
  // pane then puts into #source-pre.
  host_.reply(highlight.id, "<span class=\"hljs-attr\">x</span>");
  EXPECT_NE(host_.find("#source-pre").html().find("hljs-attr"), std::string::npos);

  EXPECT_EQ(texts(".outline-label"), (std::vector<std::string>{"manual", "Scope1", "Inner"}));
  EXPECT_TRUE(host_.find(".outline-item.active", "manual"));
  const std::size_t syncs = scripts_with("__vekScrollSync");
  ASSERT_GE(syncs, 1u);
  // Keeps the id of the last scroll script, so the values streamed next reach the one that is in
  // use.
  uint64_t stream = 0;
  for (const auto& s : host_.scripts()) {
    if (s.source.find("__vekScrollSync") != std::string::npos) stream = s.id;
  }
  // The value is a position in the outline counted from zero: 1 is Scope1, after manual at 0.
  host_.stream(stream, 1);
  EXPECT_TRUE(host_.find(".outline-item.active", "Scope1"));
  host_.stream(stream, -1);  // not a whole non-negative number: ignored
  EXPECT_TRUE(host_.find(".outline-item.active", "Scope1"));

  // Folding hides the descendants.
  host_.find(".outline-chevron[title='Collapse']").click();
  EXPECT_EQ(texts(".outline-label"), (std::vector<std::string>{"manual", "Scope1"}));

  const std::size_t resizes = scripts_with("outline-rail-width");
  const std::size_t actives = scripts_with("scrollIntoView");
  // Leaving the Source tab removes its elements, so scripts bound to them must be sent again on
  // return. The scroll, resize and active-item counts each rise by one.
  tab_.set("Run");
  host_.settle();
  tab_.set("Source");
  host_.settle();
  EXPECT_EQ(scripts_with("__vekScrollSync"), syncs + 1);
  EXPECT_EQ(scripts_with("outline-rail-width"), resizes + 1);
  EXPECT_EQ(scripts_with("scrollIntoView"), actives + 1);
  // The highlighted markup outlasts the tab change, so the work is not repeated while the pretty
  // text is the same.
  EXPECT_EQ(scripts_with("code.textContent = data.text"), 1u);  // the pretty text did not change

  // A click scrolls to the section's line.
  host_.find(".outline-item", "manual").click();
  EXPECT_NE(host_.scripts().back().source.find("(data - 2)"), std::string::npos);
}

TEST_F(RunDetailTest, TextThatIsNotJsonIsShownAsItIsWithoutRail) {
  // Text that does not parse comes back untouched. Valid JSON is indented by two spaces and keeps
  // the order of its keys: "b" stays before "a".
  EXPECT_EQ(rd::pretty_source("{not json"), "{not json");
  EXPECT_EQ(rd::pretty_source(R"({"b":1,"a":[2]})"), "{\n  \"b\": 1,\n  \"a\": [\n    2\n  ]\n}");
  // An empty source has nothing to outline or highlight, so the rail, its resize handle and the
  // highlight script are all left out.
  source_.set("");
  mount();
  EXPECT_FALSE(host_.find(".outline-rail"));
  EXPECT_FALSE(host_.find("#outline-resize"));
  EXPECT_EQ(scripts_with("code.textContent = data.text"), 0u);
}

TEST_F(RunDetailTest, LogsTabShowsHealthAndRelatedLines) {
  // The health error and the related lines are separate parts of the tab, so the error shows even
  // when there are no lines.
  change([](rd::RunDetailProps& p) { p.health_error = "Workflow definition invalid"; });
  tab_.set("Logs");
  mount();
  EXPECT_EQ(host_.find(".status-message").text(), "Workflow definition invalid");
  EXPECT_EQ(host_.find(".status-logs-full .empty-state").text(), "No related logs found in current session.");
  change([](rd::RunDetailProps& p) { p.log_lines = {{"10:00:00", "orders ran", services::LogLevel::Ok, 1}}; });
  EXPECT_EQ(host_.find(".status-logs-scroll .log-msg.ok").text(), "orders ran");
}

// The result never falls below 1, so it can be used as a divisor. No actions, a missing end time
// and equal times all give 1; spans of two seconds and one second give 2000, the longer one.
TEST(RunDetailRulesTest, MaxDurationIsAtLeastOne) {
  auto timed = [](std::optional<std::string> s, std::optional<std::string> e) {
    wf::ActionItem a;
    a.properties.startTime = std::move(s);
    a.properties.endTime = std::move(e);
    return a;
  };
  EXPECT_EQ(rd::max_duration_ms({}), 1);
  EXPECT_EQ(rd::max_duration_ms({timed("2026-12-15T10:00:00Z", std::nullopt)}), 1);
  EXPECT_EQ(rd::max_duration_ms({timed("2026-12-15T10:00:00Z", "2026-12-15T10:00:00Z")}), 1);
  EXPECT_EQ(rd::max_duration_ms({timed("2026-12-15T10:00:00Z", "2026-12-15T10:00:02Z"),
                                 timed("2026-12-15T10:00:00Z", "2026-12-15T10:00:01Z")}),
            2000);
}

struct HintProps {
  ServiceState azurite;
  ServiceState func;
  bool ready;
  std::size_t count;
  std::string tab;
  ui::Callback<> on_azurite;
  // Defaults to Waiting, so rows that leave the field out describe a listing that has not been
  // answered.
  services::workflows::WorkflowListing listing = services::workflows::WorkflowListing::Waiting;
  bool operator==(const HintProps&) const = default;
};
// Wraps the hint in a div because it is a plain render function, not a component. The start
// callback for the Functions host is left empty, as no case clicks it.
ui::Element Hint(const HintProps& p) {
  return ui::div()(rd::render_service_hint(p.azurite, p.func, p.on_azurite, {}, p.ready, p.count, p.tab, p.listing));
}

TEST(ServiceHintTest, Cases) {
  int started = 0;
  ui::Callback<> on_azurite([&] { ++started; });
  {
    ui::TestHost host;
    // A stopped service is drawn as a button that starts it, a running one as plain text. One of
    // each checks that the two states are not mixed up.
    host.mount(ui::component(Hint, HintProps{ServiceState::Stopped, ServiceState::Running, false, 0, "source", on_azurite}));
    EXPECT_EQ(host.find(".service-hint").text(), "Start ▶Azurite and the ✓Functions host to load workflows.");
    EXPECT_EQ(host.find("button.inline-svc-stopped").attr("title"), "Start Azurite");
    EXPECT_TRUE(host.find("span.inline-svc-running"));
    host.find("button.inline-svc-stopped").click();
    EXPECT_EQ(started, 1);
  }
  {
    ui::TestHost host;
    // A starting service has a spinner and no button, so it cannot be started twice from here.
    host.mount(ui::component(Hint, HintProps{ServiceState::Starting, ServiceState::Starting, false, 0, "logs", {}}));
    EXPECT_EQ(host.find_all("span.inline-svc-starting .az-spinner").size(), 2u);
    EXPECT_FALSE(host.find("button"));
  }
  // With the services ready, the count is decisive first: three workflows ask for a selection even
  // when the last listing failed. With none, Waiting shows loading and Listed says that none were
  // found. The tab is compared by case, so "logs" chooses the logs text and "Logs" the source
  // text.
  const std::vector<std::pair<HintProps, std::string>> texts = {
      {{ServiceState::Running, ServiceState::Running, true, 0, "logs", {}}, "⟳ Loading workflows…"},
      {{ServiceState::Running, ServiceState::Running, true, 0, "logs", {}, services::workflows::WorkflowListing::Listed},
       "No workflows found.The Functions host registered none — see the console."},
      {{ServiceState::Running, ServiceState::Running, true, 3, "logs", {}, services::workflows::WorkflowListing::Failed},
       "Select a workflow to view its logs."},
      {{ServiceState::Running, ServiceState::Running, true, 3, "logs", {}}, "Select a workflow to view its logs."},
      {{ServiceState::Running, ServiceState::Running, true, 3, "Logs", {}}, "Select a workflow to view its source."},
  };
  for (const auto& [props, text] : texts) {
    ui::TestHost host;
    host.mount(ui::component(Hint, props));
    EXPECT_EQ(host.find("div").text(), text);
  }
}

struct ParentProps {
  rd::SqlSprocChipProps chip;
  // Points at the test's local counter, which is declared before the host and so outlives the
  // mounted component.
  int* clicks;
  bool operator==(const ParentProps&) const = default;
};
ui::Element ClickableParent(const ParentProps& p) {
  // Counts the clicks that reach the parent, to show whether a click on the chip's button is kept
  // inside.
  return ui::div().id("parent").on_click([clicks = p.clicks] { ++*clicks; })(ui::component(rd::SqlSprocChip, p.chip));
}

TEST(SqlChipsTest, ChipToggleStaysInsideAndTheStubIsCopiedAsData) {
  int clicks = 0;
  ui::TestHost host;
  host.mount(ui::component(ClickableParent, ParentProps{{"[dbo].[Load]", {"id", "name"}, true}, &clicks}));
  EXPECT_EQ(host.find(".wf-chip-sql > span").attr("title"), "Found in local SQL: [dbo].[Load]");
  // The attribute tells the page to stop the click at the button; the counter below checks that
  // the parent's handler did not run.
  EXPECT_EQ(host.find(".wf-chip-payload-btn").attr("data-vek-stop"), "click");
  host.find(".wf-chip-payload-btn").click();
  EXPECT_EQ(clicks, 0);
  const std::string stub = host.find(".wf-payload-code").text();
  // Each parameter name becomes a nullable NVARCHAR(MAX) parameter with a NULL default, separated
  // by commas.
  EXPECT_NE(stub.find("    @id NVARCHAR(MAX) = NULL,\n    @name NVARCHAR(MAX) = NULL"), std::string::npos);
  host.find(".wf-payload-copy-btn").click();
  EXPECT_EQ(host.find(".wf-payload-copy-btn").text(), "✅ Copied");
  // Dumping the stub as JSON gives the exact literal the script must contain, with its line breaks
  // escaped.
  EXPECT_NE(host.scripts().back().source.find(Json(stub).dump()), std::string::npos);
  host.advance(2000ms);
  EXPECT_EQ(host.find(".wf-payload-copy-btn").text(), "📋 Copy");
  host.find(".btn-icon", "×").click();
  EXPECT_FALSE(host.find(".wf-payload-popover"));
}

struct MissingProps {
  rd::SqlMissingHintProps hint;
  bool operator==(const MissingProps&) const = default;
};
ui::Element Missing(const MissingProps& p) { return ui::component(rd::SqlMissingHint, p.hint); }

TEST(SqlChipsTest, MissingHintNamesTheKindAndIndents) {
  using services::sql_hint::SqlMissingKind;
  // Runs the same checks for both kinds, since the word in the heading is the only text expected
  // to differ.
  for (auto [kind, word] : {std::pair{SqlMissingKind::Table, "table"}, {SqlMissingKind::StoredProcedure, "stored procedure"}}) {
    ui::TestHost host;
    host.mount(ui::component(Missing, MissingProps{{{kind, "dbo.Orders", "Invalid object name 'dbo.Orders'", "-- stub"}, 36}}));
    EXPECT_EQ(host.find("strong").text(), std::string("⚠ Missing ") + word + " locally: ");
    // The indent passed in is 36 and the padding is 48, so the hint sits 12 pixels further in than
    // the given indent.
    EXPECT_NE(host.find(".sql-missing-hint").attr("style")->find("padding-left:48px;"), std::string::npos);
    EXPECT_EQ(host.find(".wf-payload-copy-btn").text(), "📋 Copy stub DDL");
    host.find(".wf-payload-copy-btn").click();
    EXPECT_EQ(host.find(".wf-payload-copy-btn").text(), "✅ Copied DDL");
  }
}

}  // namespace
