/*
 * Mounts one run's block in a test host and checks its failure summary, action rows, collapsing
 * and storage events strip. The fixture owns the signals the block reads and writes, so a test can
 * set them from outside and look at what the block stored in them. Props travel through one more
 * signal, which lets a test change them without remounting. The storage tests build Azurite debug
 * log lines, either put straight into the line list or written to a file and read by the log
 * panel's tail. Settle the host after a signal is set and before looking at the page.
 */
#include "components/run_detail/run_block.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "components/log_panel/azurite_tail.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"

namespace {

namespace rd = components::run_detail;
namespace wf = services::workflows;

// Start and end stay absent unless given. The storage tests pass kStart because the strip shows
// activity from the run's time window.
wf::RunItem run(const std::string& name, const std::string& status, std::optional<std::string> start = {},
                std::optional<std::string> end = {}) {
  return {name, {status, std::move(start), std::move(end)}};
}

// The error object and the separate code are independent arguments, so the precedence test can
// supply either one without the other.
wf::ActionItem action(const std::string& name, const std::string& status, std::optional<wf::ActionError> error = {},
                      std::optional<std::string> code = {}) {
  wf::ActionItem a;
  a.name = name;
  a.properties.status = status;
  a.properties.error = std::move(error);
  a.properties.code = std::move(code);
  return a;
}

// Shares its date with the lines built by debug(), so a request clock later than 10:00:00 falls
// after the run's start.
const std::string kStart = "2026-12-15T10:00:00.000Z";
std::string debug(const std::string& clock, const std::string& id, const std::string& rest) {
  return "2026-12-15T" + clock + "Z " + id + " " + rest;
}
// Builds the log lines of one request, tied together by the id: two lines, or three when an error
// code is given. Tests that count lines rely on this, while tests that read the strip's header
// count requests.
std::vector<std::string> request(const std::string& clock, const std::string& id, const std::string& method, int status,
                                 const std::string& code = "") {
  std::vector<std::string> lines = {
      debug(clock, id, "info: RequestMethod=" + method + " RequestURL=http://127.0.0.1:10000/devstoreaccount1/c/" + id)};
  if (!code.empty()) lines.push_back(debug(clock, id, "error: Set HTTP Header: x-ms-error-code=" + code));
  lines.push_back(debug(clock, id, "info: EndMiddleware: End response. StatusCode=" + std::to_string(status)));
  return lines;
}
// Appends under the cap kAzuriteLinesCap, one request at a time, so the order of the arguments is
// the order in the list.
services::LineList list_of(std::initializer_list<std::vector<std::string>> requests) {
  services::LineList list;
  for (const auto& r : requests) list.append(r, services::kAzuriteLinesCap);
  return list;
}

// The block under props that a test changes between renders.
struct Harness {
  ui::Signal<rd::RunBlockProps> props;
  bool operator==(const Harness&) const = default;
};
// Reading the signal while rendering ties this component to it, so an update renders the same
// block again with new props. That is what allows a test to see state, such as an opened strip,
// survive a change.
ui::Element Frame(const Harness& h) { return ui::component(rd::RunBlock, h.props.get()); }

class RunBlockTest : public ::testing::Test {
 protected:
  // The props hold the fixture's own signals, not fresh ones. What the block writes to the
  // collapsed set or the snapshots can therefore be read back through collapsed_ and snapshots_.
  RunBlockTest() {
    rd::RunBlockProps p;
    p.workflow = "wf";
    p.collapsed_runs = collapsed_;
    p.azurite_lines = lines_;
    p.storage_snapshots = snapshots_;
    p.on_select_run = ui::Callback<std::string>([this](std::string name) { selected_.push_back(name); });
    props_ = ui::Signal<rd::RunBlockProps>(p);
  }
  // Without an owner the actions are marked as coming from this run. Passing another run's name
  // sets up the case where the loaded actions belong to a different block. Props not named here,
  // such as action_errors, keep their values from earlier in the test.
  void mount(const wf::RunItem& r, std::vector<wf::ActionItem> actions = {}, std::optional<std::string> owner = {}) {
    props_.update([&](rd::RunBlockProps& p) {
      p.run = r;
      p.actions = std::move(actions);
      p.actions_run = owner ? owner : std::optional<std::string>(r.name);
    });
    host_.reset();  // one loop at a time: the old host's goes first
    host_ = std::make_unique<ui::TestHost>();
    host().mount(ui::component(Frame, Harness{props_}));
  }
  // Settling lets the pending renders and effects finish, so the assertions that follow see the
  // new props. It needs a mounted block to have a visible result.
  void change(const std::function<void(rd::RunBlockProps&)>& fn) {
    props_.update(fn);
    host().settle();
  }

  ui::Signal<std::set<std::string>> collapsed_{std::set<std::string>{}};
  ui::Signal<services::LineList> lines_{services::LineList{}};
  ui::Signal<std::map<std::string, std::vector<std::string>>> snapshots_{std::map<std::string, std::vector<std::string>>{}};
  ui::Signal<rd::RunBlockProps> props_{rd::RunBlockProps{}};
  std::vector<std::string> selected_;
  ui::TestHost& host() { return *host_; }
  // Declared last so that it is destroyed first, while the signals and selected_, which the
  // mounted block and its callback use, still exist.
  std::unique_ptr<ui::TestHost> host_ = std::make_unique<ui::TestHost>();
};

// The order is the action's own message, the console's message for that action name, the action's
// code, then a fixed sentence. The code inside the error object is not used: X has "C" there and
// "Code" beside it, and "Code" is shown.
TEST(RunBlockRulesTest, FailureMessagePrecedence) {
  const rd::ActionErrorMap console = {{"B", "from the console"}};
  struct Case {
    wf::ActionItem action;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {action("B", "Failed", wf::ActionError{"C", "own"}, "Code"), "own"},
      {action("B", "Failed", wf::ActionError{"C", std::nullopt}, "Code"), "from the console"},
      {action("X", "Failed", wf::ActionError{"C", std::nullopt}, "Code"), "Code"},
      {action("X", "Failed"), "No error message reported."},
  };
  for (const auto& c : cases) EXPECT_EQ(rd::failure_message(c.action, console), c.expected) << c.action.name;
  // Statuses are compared without regard to case, and timed out and cancelled count as failing. An
  // empty status does not.
  for (const char* s : {"FAILED", "TimedOut", "cancelled"}) EXPECT_TRUE(rd::is_failing_status(s)) << s;
  for (const char* s : {"Succeeded", "", "Skipped"}) EXPECT_FALSE(rd::is_failing_status(s)) << s;
}

TEST_F(RunBlockTest, SummaryAndRowsBelongToTheRunTheActionsCameFrom) {
  const std::vector<wf::ActionItem> actions = {action("A", "Succeeded"),
                                               action("B", "Failed", wf::ActionError{"C", std::nullopt}, "Code")};
  // Set before mounting so the first render already has the console message; action B has no
  // message of its own and must take it from here.
  props_.update([](rd::RunBlockProps& p) { p.action_errors = {{"B", "from the console"}}; });
  mount(run("r1", "Failed"), actions);
  // text() joins the name and message elements without a space, hence "Bfrom".
  EXPECT_EQ(host().find(".run-failure-summary").text(), "❌ Bfrom the console");
  EXPECT_EQ(host().find_all(".action-row").size(), 2u);
  EXPECT_EQ(host().find(".run-status").attr("class"), "run-status failed");

  host().unmount();
  // r2 failed, but the actions came from r1. Neither the rows nor a summary may appear, not even
  // the fallback sentence used for r3 below, because nothing is known yet about r2's actions.
  mount(run("r2", "Failed"), actions, "r1");
  EXPECT_TRUE(host().find_all(".action-row").empty());
  EXPECT_FALSE(host().find(".run-failure-summary"));

  host().unmount();
  // The run failed although its own actions contain no failure, which is when the fallback
  // sentence appears. The upper-case status also has to be recognised.
  mount(run("r3", "FAILED"), {action("A", "Succeeded")});
  EXPECT_EQ(host().find(".run-failure-summary").text(),
            "❌ Failed — no action-level error available (runtime did not persist action history).");

  host().unmount();
  mount(run("r4", "Succeeded"), {action("A", "Succeeded")});
  EXPECT_FALSE(host().find(".run-failure-summary"));
  change([](rd::RunBlockProps& p) { p.failures_only = true; });
  EXPECT_EQ(host().find(".failures-only-empty").text(), "No failed action in this run.");
}

// A running run shows its rows even when its name is in the collapsed set. Clicking it removes the
// name and selects the run. For a finished, open run the same click adds the name and leaves the
// selection alone.
TEST_F(RunBlockTest, RunningRunStaysOpenAndTheHeaderTogglesAndSelects) {
  collapsed_.set({"r1"});
  mount(run("r1", "Running"), {action("A", "Running")});
  EXPECT_EQ(host().find(".run-collapse-chevron").text(), "▼");
  EXPECT_EQ(host().find_all(".action-row").size(), 1u);
  host().find(".run-header").click();
  EXPECT_FALSE(collapsed_.peek().contains("r1"));
  EXPECT_EQ(selected_, std::vector<std::string>{"r1"});

  host().unmount();
  mount(run("r2", "Succeeded"), {action("A", "Succeeded")});
  host().find(".run-header").click();
  EXPECT_TRUE(collapsed_.peek().contains("r2"));
  EXPECT_EQ(host().find(".run-collapse-chevron").text(), "▶");
  EXPECT_TRUE(host().find_all(".action-row").empty());
  EXPECT_EQ(selected_.size(), 1u);  // collapsing selects nothing
}

// The rows shown are the selected run's: another run's block has none of
// its own, so it reads as closed, and one click selects it.
TEST_F(RunBlockTest, AnotherRunsBlockOpensWithOneClick) {
  // Both starting states must end alike. A plain toggle would pass when r2 was already in the set
  // but would add it when it was not, leaving the block closed after the click that was meant to
  // open it.
  for (const bool collapsed_before : {false, true}) {
    collapsed_.set(collapsed_before ? std::set<std::string>{"r2"} : std::set<std::string>{});
    selected_.clear();
    mount(run("r2", "Succeeded"), {action("A", "Succeeded")}, "r1");
    EXPECT_EQ(host().find(".run-collapse-chevron").text(), "▶") << collapsed_before;
    host().find(".run-header").click();
    EXPECT_EQ(selected_, std::vector<std::string>{"r2"}) << collapsed_before;
    EXPECT_FALSE(collapsed_.peek().contains("r2")) << collapsed_before;
    // Stands in for the owner's answer to the selection: the rows now belong to r2, so the block
    // opens without another click.
    change([](rd::RunBlockProps& p) { p.actions_run = "r2"; });
    EXPECT_EQ(host().find(".run-collapse-chevron").text(), "▼") << collapsed_before;
    EXPECT_EQ(host().find_all(".action-row").size(), 1u) << collapsed_before;
    host().unmount();
  }
}

TEST_F(RunBlockTest, ErrorEventsOpenTheStripAndTheExpectedTable404DoesNot) {
  // Two requests make four log lines, yet the header and the body both count two, since a request
  // is one event. The 500 marks the strip as an error and opens it without a click.
  lines_.set(list_of({request("10:00:01.000", "req00001", "PUT", 201), request("10:00:02.000", "req00002", "GET", 500)}));
  mount(run("r1", "Succeeded", kStart));
  EXPECT_TRUE(host().find(".az-events-strip.error"));
  EXPECT_EQ(host().find(".az-events-header").text(), "▼📦 Storage events (2) — ⚠ errors");
  EXPECT_EQ(host().find_all(".az-event-line").size(), 2u);
  EXPECT_EQ(host().find(".az-events-header").attr("title"), "Azurite storage activity within this run's time window.");
  // Only the user closes it.
  host().find(".az-events-header").click();
  EXPECT_FALSE(host().find(".az-events-body"));

  host().unmount();
  // A 404 with the code TableNotFound is an expected answer, so the event is counted but the strip
  // stays closed and has no error class.
  lines_.set(list_of({request("10:00:01.000", "req00003", "GET", 404, "TableNotFound")}));
  mount(run("r2", "Succeeded", kStart));
  EXPECT_EQ(host().find(".az-events-strip").attr("class"), "az-events-strip");
  EXPECT_EQ(host().find(".az-events-header").text(), "▶📦 Storage events (1)");
}

TEST_F(RunBlockTest, SnapshotOnlyGrowsAndOutlivesTheRotation) {
  const auto a = request("10:00:01.000", "req00001", "PUT", 201);
  const auto b = request("10:00:02.000", "req00002", "GET", 200);
  const auto c = request("10:00:03.000", "req00003", "GET", 200);
  lines_.set(list_of({a, b, c}));
  mount(run("r1", "Succeeded", kStart));
  // Three requests of two lines each. ASSERT is used because the rest of the test means nothing
  // without this first snapshot.
  ASSERT_EQ(snapshots_.peek().at("r1").size(), 6u);
  // A shorter live window leaves the kept lines.
  lines_.set(list_of({c}));
  host().settle();
  EXPECT_EQ(snapshots_.peek().at("r1").size(), 6u);
  // Rotated past: the kept lines show.
  lines_.set(services::LineList{});
  host().settle();
  EXPECT_EQ(host().find(".az-events-header").text(), "▶📦 Storage events (3) · kept");
  EXPECT_EQ(host().find(".az-events-header").attr("title"),
            "Snapshot kept from this run — the live Azurite log buffer has rotated past these lines.");
}

// The runtime's polling of its job table, as Azurite's debug log holds one
// request: some twenty lines that share the request's id.
std::string polling(const std::string& clock, int n) {
  char id[64];
  std::snprintf(id, sizeof id, "5b9892ca-4585-4ece-8ae9-%012d", n);
  std::string out;
  out += debug(clock, id, "info: RequestMethod=GET RequestURL=http://127.0.0.1:10002/devstoreaccount1/"
                          "flowjobdefinitions(PartitionKey='p',RowKey='r') ClientIP=127.0.0.1") + "\n";
  for (int i = 0; i < 18; ++i) out += debug(clock, id, "debug: TableHandler: step " + std::to_string(i)) + "\n";
  out += debug(clock, id, "info: EndMiddleware: End response. TotalTimeInMS=1 StatusCode=200 StatusMessage=OK") + "\n";
  return out;
}
// Ends every line with a newline, the last one too, so that texts written one after another to the
// log do not run together.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The Azurite list as the log panel's tail fills it from the debug log: the
// run's own requests stay in its strip however much polling comes between.
TEST_F(RunBlockTest, TheStripKeepsTheRunsRequestsAmongDensePolling) {
  test_env::TempDir dir;
  const auto log = dir.path() / "debug.log";
  // One optional serves all the polls of this test, so the reading position carries over from one
  // write to the next.
  std::optional<std::uint64_t> position;
  // The stream is a temporary, so it is closed and flushed at the end of its statement, before the
  // poll reads the file. The host is looked up on every call because mount replaces it after the
  // first write.
  auto write_and_poll = [&](const std::string& text) {
    std::ofstream(log, std::ios::app) << text;
    host().loop().block_on(components::log_panel::poll_azurite_log(lines_, log, position));
    host().settle();
  };
  auto noise = [](const std::string& clock, int from) {
    std::string out;
    for (int n = from; n < from + 65; ++n) out += polling(clock, n);  // 1,300 lines
    return out;
  };
  write_and_poll(joined(request("10:00:01.000", "req00001", "PUT", 201)) +
                 joined(request("10:00:01.500", "req00002", "GET", 200)));
  mount(run("r1", "Running", kStart));
  EXPECT_EQ(host().find(".az-events-header").text(), "▶📦 Storage events (2)");

  write_and_poll(noise("10:00:02.000", 0));
  write_and_poll(joined(request("10:00:03.000", "req00003", "PUT", 201)) +
                 joined(request("10:00:03.500", "req00004", "GET", 200)));
  write_and_poll(noise("10:00:04.000", 100));
  // The first two requests take four lines, so at least four dropped lines prove that they can no
  // longer come from the live list. Without this check the next assertion could pass without using
  // the snapshot.
  ASSERT_GE(lines_.peek().dropped, 4u) << "the first requests have left the Azurite list";
  EXPECT_EQ(host().find(".az-events-header").text(), "▶📦 Storage events (4)");
  host().find(".az-events-header").click();
  EXPECT_EQ(host().find_all(".az-event-line").size(), 4u);

  // Once all of them have left, polls cut mid-request (not noise until their
  // status is in) never stay in the strip.
  std::string more = noise("10:00:05.000", 200) + noise("10:00:06.000", 300);
  // Each round holds back the last line, which is the status of the newest polling request, and
  // puts it at the head of the next write. The first round writes 2,599 of 2,600 lines; the next
  // ones write 20 each, finishing one request and leaving another unfinished.
  for (int cut = 0; cut < 3; ++cut) {
    // Starting at size - 2 skips the final newline, so the result is the start of the last line
    // and not the end of the text.
    const size_t at = more.rfind('\n', more.size() - 2) + 1;
    const std::string tail = more.substr(at);
    more.resize(at);
    write_and_poll(more);
    more = tail + polling("10:00:07.000", 400 + cut);
  }
  // Writes the last held-back status together with the final polling request, so no request is
  // left unfinished when the strip is checked.
  write_and_poll(more);
  // The strip is still open from the earlier click, and its four events are the run's own
  // requests: no cut polling request was kept with them.
  EXPECT_EQ(host().find(".az-events-header").text(), "▼📦 Storage events (4) · kept");
  EXPECT_EQ(host().find_all(".az-event-line").size(), 4u);
}

// Guards against effects that hold on to the props of the first render. Those had no end time, so
// with them the request at 10:00:09 would be kept too.
TEST_F(RunBlockTest, EffectsSeeTheRunAsItIsNowNotAsItWasFirstRendered) {
  mount(run("r1", "Running", kStart));
  EXPECT_FALSE(snapshots_.peek().contains("r1"));
  // The run ends; the lines of its window and a later one arrive.
  change([](rd::RunBlockProps& p) { p.run.properties = {"Succeeded", kStart, "2026-12-15T10:00:05.000Z"}; });
  lines_.set(list_of({request("10:00:01.000", "req00001", "PUT", 201), request("10:00:09.000", "req00009", "PUT", 201)}));
  host().settle();
  ASSERT_TRUE(snapshots_.peek().contains("r1"));
  // Two lines are the single request at 10:00:01. The run ended at 10:00:05, so the window has
  // closed before the second request.
  EXPECT_EQ(snapshots_.peek().at("r1").size(), 2u);  // the later request is outside the ended run
}

}  // namespace
