/*
 * Runs poll_for_run on a loop with a virtual clock against a fake management host, and checks the
 * console lines, the notices, the cells and the host's request counts. A test scripts what the
 * host lists, follow() spawns the coroutine and turns the loop until the running mark and the
 * scope are both clear, and the test then reads the cells with peek(). Nothing is reset between
 * two follows of one test, so tests with several cases clear the log and the notices themselves
 * and compare differences of request counts. Two tests spawn by hand, because follow() cannot wait
 * for a stalled host or a mark that stays.
 */
#include "handlers/run_follow.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/text/time.h"
#include "services/workflows.h"
#include "tests/support/fake_management_host.h"

namespace {

using namespace handlers::workflow_run;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::LogLine;

const std::string kBase = peers::FakeManagementHost::kBasePath;

// One call of the notification sink. The defaulted comparison lets a test compare the whole
// vector, so an extra or repeated notice fails as surely as a wrong one.
struct Notice {
  RunOutcome outcome;
  std::string workflow;
  std::string body;
  bool operator==(const Notice&) const = default;
};

using peers::action_record;

class Follow : public ::testing::Test {
 protected:
  // The sink is shared beyond this object and its lambda holds `this`, so the destructor has to
  // take it out again; otherwise a later notice would write into a destroyed vector.
  Follow() {
    host.set_workflows(json::array({{{"name", "w"}}}));
    set_notification_sink([this](RunOutcome o, const std::string& w, const std::string& b) {
      notices.push_back({o, w, b});
    });
  }
  ~Follow() override { set_notification_sink({}); }

  // Starts following W and runs the loop until it ends (the running mark goes).
  void follow(bool blob = false, bool service_bus = false, std::optional<std::string> since = std::nullopt) {
    // The trigger time decides which runs count as new, so the default is taken here, at the call,
    // and not when the fixture is built.
    if (!since) since = text::format_rfc3339(std::chrono::system_clock::now());
    scope.spawn(poll_for_run(request(since, blob, service_bus), running));
    // Lets the coroutine get as far as its first wait, so the mark can be seen set before the wait
    // below looks for it to go.
    loop.run_until_idle();
    ASSERT_TRUE(running.peek().contains("w"));
    // The mark goes before the closing sweep has finished, so an empty scope is awaited too. Ten
    // minutes leaves room for follows that run into the 5 min deadline.
    ASSERT_TRUE(loop.run_until([&] { return !running.peek().contains("w") && scope.empty(); }, 10min));
  }
  // Hands over the fixture's own cells, so whatever the follow writes is visible to the test
  // through peek().
  FollowRequest request(std::optional<std::string> since, bool blob = false, bool service_bus = false) const {
    return {host.base_url(), "w", std::move(since), blob, service_bus,
            {runs, actions, log, with_runs, marks, std::nullopt}};
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : log.peek()) out.push_back(line.msg);
    return out;
  }
  // The log must hold at least one line: back() on an empty one is undefined.
  const LogLine& last_line() const { return log.peek().back(); }

  rt::TestLoop loop;
  peers::FakeManagementHost host;
  rt::Scope scope;
  RunsCell runs;
  ActionsCell actions;
  utils::Console log;
  NameSetCell running;
  NameSetCell with_runs;
  MarksCell marks;
  std::vector<Notice> notices;
};

TEST_F(Follow, SucceededRunGetsOneLinePerActionAndTheClosingLine) {
  peers::ScriptedRun run;
  // The first two listings come back empty, so the follow has to keep polling before it has a run
  // at all.
  run.appear_after = 2;
  // The actions lie end to end: 250 ms, 750 ms and 500 ms, which gives the 1.5s of the closing
  // line. The skipped action counts both among the 3 and in the time.
  run.actions = json::array({action_record("Parse", "Succeeded", "2026-01-01T10:00:00Z", "2026-01-01T10:00:00.250Z"),
                             action_record("Store", "Succeeded", "2026-01-01T10:00:00.250Z", "2026-01-01T10:00:01Z"),
                             action_record("Notify", "Skipped", "2026-01-01T10:00:01Z", "2026-01-01T10:00:01.500Z")});
  host.script_run("w", run);
  follow();
  const std::vector<std::string> expected{"  [w] ✅ Parse  250ms", "  [w] ✅ Store  750ms", "  [w] ⏭ Notify  500ms",
                                          "Run complete — w: 3 actions in 1.5s"};
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(last_line().level, LogLevel::Ok);
  EXPECT_EQ(notices, (std::vector<Notice>{{RunOutcome::Succeeded, "w", "3 actions in 1.5s"}}));
  ASSERT_EQ(runs.peek().size(), 1u);
  EXPECT_EQ(runs.peek()[0].name, "run-new");
  EXPECT_EQ(actions.peek().size(), 3u);
  // Two empty listings, the Running one, the Succeeded one; then the sweep.
  EXPECT_EQ(host.count("GET", "/workflows/w/runs"), 5u);
  EXPECT_TRUE(with_runs.peek().contains("w"));  // no cleared mark: the closing sweep records the history
}

TEST_F(Follow, FailedActionsGetDetailLinesAndAFailureNotice) {
  peers::ScriptedRun run;
  // A single status means the run is already finished the first time it is listed.
  run.statuses = {"Failed"};
  run.actions = json::array({action_record("Ok", "Succeeded", "2026-01-01T10:00:00Z", "2026-01-01T10:00:01Z"),
                             action_record("Coded", "Failed", "2026-01-01T10:00:01Z", "2026-01-01T10:00:02Z",
                                    {{"code", "BadRequest"}, {"message", "field x missing"}}),
                             action_record("Bare", "Failed", "2026-01-01T10:00:02Z", "2026-01-01T10:00:03Z")});
  host.script_run("w", run);
  // The detail of the bare action carries its code in the detail only.
  host.respond("GET", kBase + "/workflows/w/runs/run-new/actions/Bare",
               {200, json{{"properties", {{"status", "Failed"}, {"code", "ActionFailed"}}}}.dump(), "application/json", {}});
  follow();
  // An action's own time stays in milliseconds even at a full second, and a run with failures
  // closes with counts (1 ok, 2 failed) in place of a duration.
  const std::vector<std::string> expected{"  [w] ✅ Ok  1000ms",
                                          "  [w] ❌ Coded  1000ms",
                                          "  [w]    ↳ [BadRequest] field x missing",
                                          "  [w] ❌ Bare  1000ms",
                                          "  [w]    ↳ ActionFailed",
                                          "Run complete — w: 1 ok, 2 failed"};
  EXPECT_EQ(messages(), expected);
  EXPECT_EQ(last_line().level, LogLevel::Error);
  // The listing already gave a code and a message for Coded, so its detail is not fetched. Bare
  // came without an error, which costs one request for its detail.
  EXPECT_EQ(host.count("GET", "/actions/Coded"), 0u);
  EXPECT_EQ(host.count("GET", "/actions/Bare"), 1u);
  EXPECT_EQ(notices, (std::vector<Notice>{{RunOutcome::Failed, "w", "1 ok, 2 failed"}}));
}

TEST_F(Follow, OnlyASucceededRunIsReportedAsSuccess) {
  struct Case {
    std::string status;
    json actions;
    std::string closing;
    LogLevel level;
    RunOutcome outcome;
  };
  const json passed = json::array({action_record("A", "Succeeded", "2026-01-01T10:00:00Z", "2026-01-01T10:00:02Z")});
  // Without actions the closing line has the status in lower case. With them, a run that did not
  // succeed keeps the status as the host spells it, ahead of the action summary. The last two rows
  // have nothing but passed actions and must still be reported as failures: the run's status
  // decides, not its actions.
  const Case cases[] = {
      {"Succeeded", json::array(), "Run complete — w: succeeded", LogLevel::Ok, RunOutcome::Succeeded},
      {"Failed", json::array(), "Run complete — w: failed", LogLevel::Error, RunOutcome::Failed},
      {"Cancelled", json::array(), "Run complete — w: cancelled", LogLevel::Error, RunOutcome::Failed},
      {"TimedOut", passed, "Run complete — w: TimedOut — 1 action in 2.0s", LogLevel::Error, RunOutcome::Failed},
      {"Failed", passed, "Run complete — w: Failed — 1 action in 2.0s", LogLevel::Error, RunOutcome::Failed},
  };
  for (const auto& c : cases) {
    // One fixture serves all the cases, and the check for exactly one notice below needs the
    // earlier ones gone.
    log.set({});
    notices.clear();
    peers::ScriptedRun run;
    run.statuses = {c.status};
    run.actions = c.actions;
    host.script_run("w", run);
    follow();
    EXPECT_EQ(last_line().msg, c.closing);
    EXPECT_EQ(last_line().level, c.level) << c.status;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].outcome, c.outcome) << c.status;
  }
}

// No run is scripted, so the listings stay empty and the follow gives up by itself, long before
// the 5 min deadline.
TEST_F(Follow, PatienceForTheFirstRunDependsOnTheTrigger) {
  struct Case {
    bool blob, service_bus;
    std::size_t polls;
    std::string seconds;
  };
  // Polls come about 0.8 s apart, so 20 of them make 16 s and 50 make 40 s. With both flags set
  // the longer Service Bus patience wins, yet the message names the causes of both triggers.
  const Case cases[] = {{false, false, 20, "16"}, {true, false, 50, "40"}, {false, true, 95, "75"}, {true, true, 95, "75"}};
  for (const auto& c : cases) {
    log.set({});
    notices.clear();
    // The host's count runs on through the cases, so the polls of this one are the difference.
    const auto before = host.count("GET", "/workflows/w/runs");
    follow(c.blob, c.service_bus);
    // The polls, then the sweep's look at the history.
    EXPECT_EQ(host.count("GET", "/workflows/w/runs") - before, c.polls + 1);
    // Empty listings are not logged one by one; the give-up is the sole line.
    ASSERT_EQ(log.peek().size(), 1u);
    EXPECT_TRUE(last_line().msg.starts_with("❌ No run appeared after " + c.seconds + " s. Possible causes: (1)"));
    EXPECT_TRUE(last_line().msg.ends_with(std::string(services::workflows::RESET_REMEDY)));
    // Only the causes that fit the trigger.
    EXPECT_EQ(last_line().msg.find("blob trigger") != std::string::npos, c.blob) << last_line().msg;
    EXPECT_EQ(last_line().msg.find("listener to the queue") != std::string::npos, c.service_bus) << last_line().msg;
    EXPECT_EQ(notices, (std::vector<Notice>{{RunOutcome::Failed, "w", "No run appeared after " + c.seconds + " s"}}));
  }
}

TEST_F(Follow, ARunAtTheLastPollIsStillFollowed) {
  peers::ScriptedRun run;
  // Within the 50 listings a blob trigger is allowed. Without the blob flag the follow would have
  // given up after 20 and missed this run.
  run.appear_after = 48;  // shows up at the 49th poll
  run.statuses = {"Succeeded"};
  host.script_run("w", run);
  follow(/*blob=*/true);
  EXPECT_EQ(messages(), std::vector<std::string>{"Run complete — w: succeeded"});
}

TEST_F(Follow, RunsStartedMoreThanTwoSecondsBeforeTheTriggerAreNotNew) {
  host.set_runs("w", json::array({{{"name", "old"},
                                   {"properties", {{"status", "Succeeded"}, {"startTime", "2026-01-01T10:00:10Z"}}}}}));
  // The run started at :10, one second before this trigger, and is accepted. The trigger at :13
  // below puts it three seconds back, outside the two allowed, so the same run is ignored and the
  // patience runs out.
  follow(false, false, "2026-01-01T10:00:11+00:00");
  EXPECT_EQ(messages(), std::vector<std::string>{"Run complete — w: succeeded"});
  log.set({});
  follow(false, false, "2026-01-01T10:00:13+00:00");
  EXPECT_TRUE(last_line().msg.starts_with("❌ No run appeared after 16 s"));
}

TEST_F(Follow, ARepeatedErrorIsLoggedOnceUntilTheDeadline) {
  // A listing that fails is not an empty listing: the 16 s patience for a first run does not end
  // this follow, the 5 min deadline does.
  host.respond("GET", kBase + "/workflows/w/runs",
               {500, R"({"error": {"code": "InternalError", "message": "storage unavailable"}})", "application/json", {}});
  const auto start = loop.elapsed();
  follow();
  const auto msgs = messages();
  // Hundreds of polls fail in the same way, yet the error and its hint appear once, followed by
  // the timeout.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], "  ⚠ run history error: InternalError: storage unavailable");
  EXPECT_TRUE(msgs[1].starts_with("  hint: "));
  EXPECT_EQ(msgs[2], "Live poll timed out after 5 min");
  EXPECT_EQ(log.peek()[2].level, LogLevel::Warn);
  EXPECT_EQ(notices, (std::vector<Notice>{{RunOutcome::TimedOut, "w", "Live poll timed out after 5 min"}}));
  // The deadline is noticed at a poll, not in between. At about 800 ms a poll, the first one past
  // 300 s falls near 300.8 s, inside this window.
  EXPECT_GE(loop.elapsed() - start, 300600ms);
  EXPECT_LE(loop.elapsed() - start, 301500ms);
}

TEST_F(Follow, AnUnfinishedActionKeepsTheFollowGoingUntilTheDeadline) {
  peers::ScriptedRun run;
  run.statuses = {"Succeeded"};  // the run says finished, one action does not
  run.actions = json::array({action_record("A", "Succeeded", "2026-01-01T10:00:00Z", "2026-01-01T10:00:01Z"),
                             action_record("B", "Running", "2026-01-01T10:00:01Z", "2026-01-01T10:00:02Z")});
  host.script_run("w", run);
  follow();
  // Even the finished action A gets no line: the action lines are held back while one is
  // unfinished. The actions cell is filled all the same, as the next check shows.
  EXPECT_EQ(messages(), std::vector<std::string>{"Live poll timed out after 5 min"});
  EXPECT_EQ(actions.peek().size(), 2u);
  EXPECT_EQ(notices, (std::vector<Notice>{{RunOutcome::TimedOut, "w", "Live poll timed out after 5 min"}}));
  // One listing of the actions per poll, about every 800 ms for 300 s.
  EXPECT_GE(host.count("GET", "/runs/run-new/actions"), 370u);
}

TEST_F(Follow, AHostThatNeverAnswersStillEndsTheFollow) {
  host.stall("/runs");
  const auto since = text::format_rfc3339(std::chrono::system_clock::now());
  scope.spawn(poll_for_run(request(since), running));
  // Pool jobs that never finish: drive the virtual clock by hand.
  const auto start = loop.elapsed();
  // The time condition forces at least one step of the clock, since right after the spawn the mark
  // may not be set yet and the loop would end before the follow began.
  while (running.peek().contains("w") || loop.elapsed() - start < 1s) {
    loop.advance(1s);
    ASSERT_LT(loop.elapsed() - start, 400s) << "the follow did not end";
  }
  // A listing that is still waiting must not carry the follow past its deadline by another 30 s.
  EXPECT_LE(loop.elapsed() - start, 302s);
  ASSERT_FALSE(log.peek().empty());
  EXPECT_EQ(log.peek().front().msg,
            "  ⚠ run history error: no answer from the workflow management API within 30 s");
  EXPECT_EQ(last_line().msg, "Live poll timed out after 5 min");
  // The closing sweep is bounded as well.
  for (int i = 0; i < 40 && !scope.empty(); ++i) loop.advance(1s);
  // The 40 steps of 1 s above are enough for one more request to run into its 30 s bound.
  EXPECT_TRUE(scope.empty());
  // Lets the stalled requests go before the fixture is torn down.
  host.release();
}

TEST_F(Follow, TheRunningMarkStaysUntilTheLastFollowerEnds) {
  RunningHold first(running, "w");
  {
    RunningHold second(running, "w");
    // The move has to hand the hold over. If the emptied `second` released as well, the block
    // would take two holds off a count of two and the mark would go while `first` still has it.
    RunningHold moved = std::move(second);
    EXPECT_TRUE(running.peek().contains("w"));
  }
  EXPECT_TRUE(running.peek().contains("w"));
  // Gives up the last hold before the object itself goes out of scope, and the mark goes with it.
  first.release();
  EXPECT_FALSE(running.peek().contains("w"));

  // A follow ending while another run of the workflow still holds the mark.
  RunningHold other(running, "w");
  peers::ScriptedRun run;
  run.statuses = {"Succeeded"};
  host.script_run("w", run);
  // Spawned by hand because follow() waits for the mark to go, which `other` prevents. There is no
  // trigger time here, and the run is followed all the same.
  scope.spawn(poll_for_run(request(std::nullopt), running));
  ASSERT_TRUE(loop.run_until([&] { return scope.empty(); }, 10min));
  EXPECT_EQ(messages(), std::vector<std::string>{"Run complete — w: succeeded"});
  EXPECT_TRUE(running.peek().contains("w"));
  other.release();
  EXPECT_FALSE(running.peek().contains("w"));
}

}  // namespace
