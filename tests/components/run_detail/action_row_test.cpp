/*
 * Checks how a run's action row shows status, errors, details, children and saved output. A fake
 * management host answers the row's HTTP requests and records them, so tests can assert both what
 * is rendered and how often, and in which order, the host was asked. A test registers its answers
 * first, mounts a row, clicks, and then runs the host's loop until the expected state appears. The
 * pure rules for icons, durations and bars are tested without a mounted row.
 */
#include "components/run_detail/action_row.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/fake_dialogs.h"
#include "services/workflows.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/test_env.h"

namespace {

namespace rd = components::run_detail;
namespace wf = services::workflows;
using nlohmann::json;
using namespace std::chrono_literals;

// Start and end lie 1.5 s apart, so the item looks finished by default; a test for a running
// action has to remove the end time.
wf::ActionItem item(const std::string& name, const std::string& status, std::optional<std::string> type = {},
                    std::optional<wf::ActionError> error = {}) {
  wf::ActionItem a;
  a.name = name;
  a.properties.status = status;
  a.properties.type = std::move(type);
  a.properties.error = std::move(error);
  a.properties.startTime = "2026-12-15T10:00:00Z";
  a.properties.endTime = "2026-12-15T10:00:01.5Z";
  return a;
}

// The smallest record used for runs, actions and repetitions alike: a name and a status.
json record(const std::string& name, const std::string& status = "Succeeded") {
  return {{"name", name}, {"properties", {{"status", status}}}};
}

class ActionRowTest : public ::testing::Test {
 protected:
  ActionRowTest() {
    // Repetitions are answered for a known run and action only.
    fake_.set_workflows(json::array({{{"name", "wf"}}}));
    fake_.set_runs("wf", json::array({record("run1")}));
    fake_.set_actions("wf", "run1", json::array({record("Loop"), record("One")}));
  }
  // Requests held by a stall are let go first, then the row is unmounted while the fake host still
  // exists.
  ~ActionRowTest() override {
    fake_.release();
    host().unmount();
  }
  // The tail is appended unencoded, so it must match the request path exactly as the row sends it.
  // For example "Loop/repetitions/000000/actions" names the children of the first repetition.
  static std::string path(const std::string& tail) {
    return std::string(peers::FakeManagementHost::kBasePath) + "/workflows/wf/runs/run1/actions/" + tail;
  }
  void answer(const std::string& tail, const json& body, int status = 200) {
    fake_.respond("GET", path(tail), {status, body.dump()});
  }
  std::size_t count(const std::string& tail) const { return fake_.count("GET", path(tail)); }
  // Runs the loop until PRED holds, in short real-time slices, so a request
  // stalled on purpose does not hold the check up.
  bool wait_for(const std::function<bool()>& pred) {
    // The short limit applies to each slice, while the deadline bounds the whole wait. The normal
    // limit is put back afterwards because later calls on the same loop depend on it.
    host().loop().set_real_time_limit(50ms);
    const auto deadline = std::chrono::steady_clock::now() + test_env::kPatience;
    while (!pred() && std::chrono::steady_clock::now() < deadline) host().loop().run_until(pred);
    host().loop().set_real_time_limit(test_env::kPatience);
    // Evaluated once more, so a condition met during the last slice still counts as success.
    return pred();
  }
  // Mounts a row against the fake host inside a new TestHost. Elements found earlier belong to the
  // old host, so tests look them up again after calling this.
  void mount(wf::ActionItem action, std::optional<std::string> console_error = {}) {
    rd::ActionRowProps props;
    props.action = std::move(action);
    props.max_ms = 3000;
    props.workflow = "wf";
    props.run_id = "run1";
    props.console_error = std::move(console_error);
    props.management_base = fake_.base_url();
    host_.reset();  // one loop at a time: the old host's goes first
    host_ = std::make_unique<ui::TestHost>();
    host().mount(ui::component(rd::ActionRow, std::move(props)));
  }
  // Lists every request received, for failure messages: a wrong path shows up there at once.
  std::string dump() const {
    std::string out;
    for (const auto& r : fake_.requests()) out += "\n" + r.method + " " + r.target;
    return out;
  }
  // Names in document order, the mounted row first and its loaded children after it.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& n : host().find_all(".action-name")) out.push_back(n.text());
    return out;
  }

  peers::FakeManagementHost fake_;
  ui::TestHost& host() { return *host_; }
  // Declared after the fake server and therefore destroyed before it. It starts out filled so that
  // a test can mount a row with its own props without going through mount().
  std::unique_ptr<ui::TestHost> host_ = std::make_unique<ui::TestHost>();
};

TEST(ActionRowRulesTest, IconsDurationsAndBars) {
  struct IconCase {
    std::string status;
    bool live;
    std::string icon;
    bool in_progress;
  };
  // Liveness matters for a running status: live spins, while not live gets the same hourglass as a
  // timeout. An empty status on a live row counts as in progress.
  const std::vector<IconCase> icons = {
      {"failed", true, "❌", false},   {"skipped", false, "⏭", false},   {"succeeded", true, "✅", false},
      {"timedout", true, "⏳", false}, {"cancelled", false, "⏳", false}, {"running", true, "⟳", true},
      {"running", false, "⏳", false}, {"", true, "⟳", true},
  };
  for (const auto& c : icons) {
    const auto icon = rd::action_icon(c.status, c.live);
    EXPECT_EQ(icon.icon, c.icon) << c.status << c.live;
    EXPECT_EQ(icon.in_progress, c.in_progress) << c.status << c.live;
  }
  // The ellipsis stands for a zero duration in progress; 61000 ms in progress still prints
  // "61.0s". Below one second the text is in whole milliseconds, and a negative duration, as from
  // clocks that disagree, is printed as it is.
  const std::vector<std::tuple<std::int64_t, bool, std::string>> durations = {
      {0, true, "…"},       {0, false, "0ms"},     {999, false, "999ms"},
      {1000, false, "1.0s"}, {61000, true, "61.0s"}, {-250, false, "-250ms"},
  };
  for (const auto& [ms, progress, text] : durations) EXPECT_EQ(rd::duration_text(ms, progress), text) << ms;
  // The result stays between 1 and 100, so a bar never vanishes or overflows: 2000 of 1000 is cut
  // to 100 and -250 is raised to 1. 335 of 1000 is 33.5 percent and rounds to 34. A maximum of
  // zero gives a full bar instead of a division by zero.
  EXPECT_EQ(rd::bar_percent(5, 1000), 1);
  EXPECT_EQ(rd::bar_percent(2000, 1000), 100);
  EXPECT_EQ(rd::bar_percent(-250, 1000), 1);
  EXPECT_EQ(rd::bar_percent(335, 1000), 34);
  EXPECT_EQ(rd::bar_percent(10, 0), 100);
}

TEST_F(ActionRowTest, LiveRunningRowSpinsWithoutDuration) {
  auto a = item("Wait", "Running");
  a.properties.endTime.reset();
  // Built by hand because mount() does not set the live flag.
  rd::ActionRowProps props;
  props.action = a;
  props.live = true;
  host().mount(ui::component(rd::ActionRow, props));
  EXPECT_TRUE(host().find(".action-row.action-row-live"));
  EXPECT_TRUE(host().find(".action-icon.spin"));
  EXPECT_EQ(host().find(".action-duration").text(), "…");
  EXPECT_EQ(host().find(".timing-bar").attr("class"), "timing-bar running");
}

TEST_F(ActionRowTest, DetailIsFetchedOnceAndFailureIsShownInline) {
  answer("A", {{"name", "A"}, {"properties", {{"status", "Succeeded"}, {"inputs", {{"x", 1}}}}}});
  mount(item("A", "Succeeded"));
  // Looks the button up on each call, since its label changes while the detail is open and the
  // host is replaced later in the test.
  auto button = [&] { return host().find(".action-detail-btn", "⋯"); };
  button().click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-detail-pre").exists(); }));
  EXPECT_NE(host().find(".action-detail-pre").text().find("\"x\": 1"), std::string::npos);
  host().find(".action-detail-btn", "▲").click();
  EXPECT_FALSE(host().find(".action-detail-pre"));
  button().click();
  EXPECT_TRUE(host().find(".action-detail-pre"));
  // Opening, closing and opening again costs one request: the second opening shows the detail
  // already loaded.
  EXPECT_EQ(count("A"), 1u);

  host().unmount();
  // The body is not JSON, so the row cannot take an error message from it; the test checks the
  // start of the text and leaves the rest open.
  fake_.respond("GET", path("B"), {500, "not json", "text/plain"});
  mount(item("B", "Succeeded"));
  button().click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-detail-pre").exists(); }));
  EXPECT_EQ(host().find(".action-detail-pre").text().rfind("Error fetching detail: ", 0), 0u) << host().html();
}

TEST_F(ActionRowTest, OneBackgroundFetchPerFailedRowWithoutItsOwnError) {
  // The answer carries no type, only the item does. The hint about a failed child therefore
  // depends on the row combining the two.
  answer("Scope1", {{"properties", {{"status", "Failed"}, {"code", "NotSpecified"}}}});
  auto scope = item("Scope1", "Failed", "Scope");
  mount(scope);
  ASSERT_TRUE(wait_for([&] { return host().find(".action-error").exists(); })) << host().html() << dump();
  // The type was inserted into the detail before the extraction.
  EXPECT_EQ(host().find(".action-error").text(), "NotSpecified — a child action failed; expand to see which.");
  // Draining the loop before counting gives a repeated request the chance to appear.
  host().loop().run_until_idle();
  EXPECT_EQ(count("Scope1"), 1u);

  // Its own message: no request at all.
  host().unmount();
  mount(item("Own", "Failed", std::nullopt, wf::ActionError{"Bad", "own message"}));
  host().loop().run_until_idle();
  EXPECT_EQ(count("Own"), 0u);
  EXPECT_EQ(host().find(".action-error").text(), "own message");

  // A console error still fetches; nothing found shows the properties.
  host().unmount();
  answer("Console", {{"properties", {{"status", "Failed"}, {"inputs", {{"q", 1}}}}}});
  // TimedOut is treated as a failure here too. The console text fills the error line, and the
  // fetched properties are shown below it because they hold no error of their own.
  mount(item("Console", "TimedOut"), "failed: from the console");
  ASSERT_TRUE(wait_for([&] { return host().find("pre.action-detail-pre").exists(); }));
  EXPECT_EQ(count("Console"), 1u);
  EXPECT_EQ(host().find(".action-error").text(), "failed: from the console");
  EXPECT_NE(host().find("pre.action-detail-pre").text().find("\"q\": 1"), std::string::npos);
  EXPECT_EQ(host().find("pre.action-detail-pre").attr("style"),
            "padding-left:0px; font-size:11px; max-height:240px; overflow:auto;");

  // A skipped row warns and offers no save; neither does NotSpecified.
  host().unmount();
  mount(item("Skip", "Skipped", std::nullopt, wf::ActionError{"ActionSkipped", std::nullopt}));
  EXPECT_TRUE(host().find(".action-warning"));
  EXPECT_FALSE(host().find(".action-detail-btn", "💾"));
  host().unmount();
  mount(item("NS", "NotSpecified"));
  EXPECT_FALSE(host().find(".action-detail-btn", "💾"));
}

// The SQL connector's failure as the host records it: the service provider
// quotes the SQL text inside its own message.
TEST_F(ActionRowTest, TheMissingProcedureHintQuotesTheSqlTextOnly) {
  // The provider's sentence encloses the SQL text in quotes, and that text quotes the procedure
  // name again. The hint must cut at the right quotes: it ends after 'dbo.usp_GetAccount' and
  // drops the closing period and the outer quote.
  const std::string wrapped =
      "The service provider action failed with error code 'ServiceOperationFailed' and error message "
      "'Could not find stored procedure 'dbo.usp_GetAccount'.'.";
  answer("Get_Account", {{"name", "Get_Account"},
                         {"properties", {{"status", "Failed"}, {"error", {{"code", "ServiceProviderActionFailed"},
                                                                          {"message", wrapped}}}}}});
  mount(item("Get_Account", "Failed", std::nullopt, wf::ActionError{"ServiceProviderActionFailed", wrapped}));
  host().find(".action-detail-btn", "⋯").click();
  ASSERT_TRUE(wait_for([&] { return host().find(".sql-missing-hint").exists(); })) << host().html() << dump();
  EXPECT_EQ(host().find(".sql-missing-hint code").text(), "dbo.usp_GetAccount");
  EXPECT_EQ(host().find(".sql-missing-hint strong").parent().find("div").text(),
            "Could not find stored procedure 'dbo.usp_GetAccount'");
}

TEST_F(ActionRowTest, AHostErrorAnswerIsAFailedFetchNeverTheActionsError) {
  // This body has the same error shape as a failed action, with a code and a message. Only the
  // HTTP status tells the two apart, so the row must look at it before extracting an error.
  const std::string body =
      R"({"error":{"code":"WorkflowRunActionNotFound","message":"The action 'Business_Logic' could not be found."}})";
  fake_.respond("GET", path("Business_Logic"), {404, body});
  mount(item("Business_Logic", "Failed", "Scope"));
  // First make sure the request was sent, then let its answer be handled. Checking for absent text
  // any earlier would pass without proving anything.
  ASSERT_TRUE(wait_for([&] { return count("Business_Logic") == 1; })) << dump();
  host().loop().run_until_idle();
  host().settle();
  // The background fetch ends silently.
  EXPECT_EQ(host().html().find("could not be found"), std::string::npos) << host().html();

  host().find(".action-detail-btn", "⋯").click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-detail-pre").exists(); }));
  // The same answer that was ignored in the background is reported here because the user asked for
  // the detail.
  EXPECT_EQ(host().find(".action-detail-pre").text(),
            "Error fetching detail: HTTP 404 Not Found: The action 'Business_Logic' could not be found.");
  EXPECT_FALSE(host().find(".action-error", "could not be found"));
}

TEST_F(ActionRowTest, RepetitionsWithoutAStatusAreListed) {
  // One repetition has no properties at all and the other has an empty object; both must still be
  // listed and numbered.
  fake_.set_repetitions("wf", "run1", "Loop",
                        json::array({{{"name", "000000"}}, {{"name", "000001"}, {"properties", json::object()}}}));
  answer("Loop/repetitions/000000/actions", {{"value", json::array({record("Send")})}});
  answer("Loop/repetitions/000001/actions", {{"value", json::array({record("Send")})}});
  mount(item("Loop", "Failed", "Foreach", wf::ActionError{"ActionFailed", "a child failed"}));
  host().find(".action-expand").click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-expand").text() == "▼"; }));
  EXPECT_EQ(names(), (std::vector<std::string>{"Loop", "[0] Send", "[1] Send"}));
}

TEST_F(ActionRowTest, ForeachRepetitionsAreAskedInSequenceUnderTheirRealNames) {
  fake_.set_repetitions("wf", "run1", "Loop", json::array({record("000000"), record("000001"), record("000002")}));
  answer("Loop/repetitions/000000/actions", {{"value", json::array({record("Send")})}});
  answer("Loop/repetitions/000001/actions", {{"value", json::array({record("Send")})}});
  fake_.respond("GET", path("Loop/repetitions/000002/actions"), {404, R"({"error":{"code":"NotFound"}})"});
  // Holding back the second repetition's answer makes the order visible: if requests went out in
  // parallel, the third would be counted while the second is still waiting.
  fake_.stall("/repetitions/000001/actions");
  mount(item("Loop", "Succeeded", "Foreach"));
  host().find(".action-expand").click();
  EXPECT_EQ(host().find(".action-expand").text(), "…");
  ASSERT_TRUE(wait_for([&] { return count("Loop/repetitions/000001/actions") == 1; })) << host().html() << dump();
  EXPECT_EQ(count("Loop/repetitions/000002/actions"), 0u);  // held by the stalled one
  fake_.release();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-expand").text() == "▼"; }));
  // The third repetition failed: a gap, not a renumbering.
  EXPECT_EQ(names(), (std::vector<std::string>{"Loop", "[0] Send", "[1] Send"}));

  // A child's requests use its real name.
  answer("Send", {{"properties", {{"status", "Succeeded"}}}});
  // Index 0 is the loop's own detail button, so index 1 belongs to the first child, shown as "[0]
  // Send".
  host().find_all(".action-detail-btn", "⋯")[1].click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-detail-pre").exists(); }));
  EXPECT_EQ(count("Send"), 1u);
  // "%5B" is an encoded opening bracket. It would appear in a path if the displayed name, with its
  // "[0]" prefix, were used in place of the real one.
  for (const auto& r : fake_.requests()) EXPECT_EQ(r.path.find("%5B"), std::string::npos) << r.path;

  // Loaded children stay: collapse and expand again without a request.
  const auto before = fake_.requests().size();
  host().find(".action-expand").click();
  host().find(".action-expand").click();
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_EQ(names().size(), 3u);
}

TEST_F(ActionRowTest, EmptyChildrenAreAskedAgainAndOneRepetitionIsNotNumbered) {
  // An If action is asked for its scopedRepetitions, not for the repetitions of a Foreach.
  answer("Check/scopedRepetitions", {{"value", json::array()}});
  mount(item("Check", "Succeeded", "If"));
  host().find(".action-expand").click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-expand").text() == "▼"; }));
  // The first click collapses and the second expands. An empty result is not kept as loaded, so
  // the second expansion sends another request and the count reaches 2.
  host().find(".action-expand").click();
  host().find(".action-expand").click();
  ASSERT_TRUE(wait_for([&] { return count("Check/scopedRepetitions") == 2; }));

  host().unmount();
  // With a single repetition the index tells nothing, so the child is shown as "Inner" without a
  // "[0]" prefix.
  fake_.set_repetitions("wf", "run1", "One", json::array({record("000000")}));
  answer("One/repetitions/000000/actions", {{"value", json::array({record("Inner")})}});
  mount(item("One", "Succeeded", "Foreach"));
  host().find(".action-expand").click();
  ASSERT_TRUE(wait_for([&] { return names().size() == 2; }));
  EXPECT_EQ(names()[1], "Inner");
}

TEST_F(ActionRowTest, SaveOffersOneFilterAndReportsAFailedWrite) {
  answer("Export", {{"properties", {{"status", "Succeeded"}, {"outputs", {{"body", {{"a", 1}}}}}}}});
  test_env::TempDir dir;
  web::FakeDialogs dialogs;
  // The answer is set before the click, so the dialog has a path to return when the row opens it.
  dialogs.answer_next(dir.path() / "out.json");
  mount(item("Export", "Succeeded"));
  host().find(".action-detail-btn", "💾").click();
  // The file is written after the dialog has answered, so the test waits for it to exist rather
  // than checking right after the click.
  ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir.path() / "out.json"); }));
  ASSERT_EQ(dialogs.requests().size(), 1u);
  const auto& request = dialogs.requests()[0];
  EXPECT_EQ(request.kind, web::DialogKind::SaveFile);
  EXPECT_EQ(request.title, "Save action output");
  EXPECT_EQ(request.suggested_name, "Export.json");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0], (web::FileFilter{"JSON files", {"*.json"}}));
  EXPECT_FALSE(host().find(".action-save-error"));

  // The dialog succeeds but the parent folder does not exist, so it is the write that fails. The
  // row must show that error instead of dropping it.
  dialogs.answer_next(dir.path() / "missing-folder" / "out.json");
  host().find(".action-detail-btn", "💾").click();
  ASSERT_TRUE(wait_for([&] { return host().find(".action-save-error").exists(); }));
  EXPECT_EQ(host().find(".action-save-error").text().rfind("⚠ Save failed: ", 0), 0u);
}

}  // namespace
