/*
 * Tests the shared helpers for console lines, time texts, run lists and opening files. The
 * console, filter and sweep tests work on values in memory, with the sweep on a TestLoop. The time
 * test changes the process's time zone through a guard object, and the editor tests put fake
 * commands in place of real programs and read back the recorded calls.
 */
#include "utils/utils.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"
#include "platform/text/regex.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using services::LogLevel;
using services::workflows::RunItem;

// Local time for one test, restored afterwards.
class Zone {
 public:
  explicit Zone(const char* tz) {
    // Copied into a string at once, because the setenv() below may invalidate the pointer from
    // getenv().
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set, in which case the destructor removes the variable again.
  std::optional<std::string> old_;
};

TEST(UtilsTest, PusherKeepsTheNewest2000LinesInOrder) {
  utils::Console console;
  auto push = utils::make_push(console);
  for (int i = 0; i < 2001; ++i) push("line " + std::to_string(i), LogLevel::Info);
  ASSERT_EQ(console.peek().size(), 2000u);
  EXPECT_EQ(console.peek().front().msg, "line 1");
  for (int i = 2001; i < 2500; ++i) push("line " + std::to_string(i), LogLevel::Warn);
  ASSERT_EQ(console.peek().size(), 2000u);
  EXPECT_EQ(console.peek().front().msg, "line 500");
  EXPECT_EQ(console.peek().back().msg, "line 2499");
  EXPECT_EQ(console.peek().back().level, LogLevel::Warn);
  EXPECT_TRUE(text::Regex(R"(\d\d:\d\d:\d\d)").matches(console.peek().back().time));
  // Sequence numbers increase across pushers and consoles, so row keys never repeat.
  utils::Console other;
  // A second pusher on a second console, to show that the numbering is not kept per console.
  utils::make_push(other)("x", LogLevel::Info);
  EXPECT_GT(other.peek().back().seq, console.peek().back().seq);
  EXPECT_EQ(console.peek()[1].seq, console.peek()[0].seq + 1);
}

TEST(UtilsTest, FormatsUtcTimesAsLocal) {
  Zone zone("UTC-1");  // POSIX sign: one hour east of UTC
  // Only the text with a Z is shifted, from 10:00 to 11:00. The two below have none and keep their
  // hour; the fraction and the trailing text are dropped.
  EXPECT_EQ(utils::fmt_utc_as_local("2024-03-01T10:00:00Z"), "2024-03-01 11:00:00");
  EXPECT_EQ(utils::fmt_utc_as_local("2024-03-01T10:00:00"), "2024-03-01 10:00:00");
  EXPECT_EQ(utils::fmt_utc_as_local("2024-03-01T10:00:00.123 junk"), "2024-03-01 10:00:00");
  EXPECT_EQ(utils::fmt_utc_as_local(""), "");
}

RunItem run(std::string name, std::optional<std::string> start) {
  RunItem r;
  r.name = std::move(name);
  r.properties.status = "Succeeded";
  r.properties.startTime = std::move(start);
  return r;
}

// The mark 10:00:10 less two seconds is 10:00:08. "after" at 08.5 stays, while "exact" at 08 is
// hidden, so a run must start strictly later. "offset" is 10:00:09 in UTC and stays. Runs with no
// start time or an unreadable one are hidden.
TEST(UtilsTest, FilterClearedHidesRunsBeforeTheMarkLessTwoSeconds) {
  std::vector<RunItem> runs = {run("after", "2024-03-01T10:00:08.5Z"), run("exact", "2024-03-01T10:00:08Z"),
                               run("none", std::nullopt), run("offset", "2024-03-01T11:00:09+01:00"),
                               run("bad", "yesterday")};
  auto names = [](const std::vector<RunItem>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.name);
    return out;
  };
  EXPECT_EQ(names(utils::filter_cleared(runs, "2024-03-01T10:00:10Z")), (std::vector<std::string>{"after", "offset"}));
  // Without a readable mark nothing is filtered, so even the runs lacking a usable start time
  // remain.
  EXPECT_EQ(utils::filter_cleared(runs, "not a time").size(), 5u);
  EXPECT_EQ(utils::filter_cleared(runs, std::nullopt).size(), 5u);
}

TEST(UtilsTest, SweepAddsOnlyWorkflowsWithRunsAndNoClearedMark) {
  rt::TestLoop loop;
  ui::Signal<std::set<std::string>> with_runs(std::set<std::string>{"kept"});
  ui::Signal<std::map<std::string, std::string>> marks(std::map<std::string, std::string>{{"cleared", "t"}});
  std::vector<std::string> asked;
  utils::HasRuns has_runs = [&asked](std::string name) -> rt::Task<bool> {
    asked.push_back(name);
    // Makes each answer arrive later in loop time, so the sweep has to cope with a question that
    // suspends.
    co_await rt::sleep(10ms);
    co_return name != "empty";
  };
  loop.block_on(utils::sweep_run_history({"a", "empty", "cleared", "b"}, with_runs, marks, has_runs));
  // "cleared" is asked about as well and answers true; its mark is what keeps it out of the set.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "empty", "cleared", "b"}));
  // "kept" was not in the swept list and stays, so the sweep adds to the set rather than
  // rebuilding it.
  EXPECT_EQ(with_runs.peek(), (std::set<std::string>{"a", "b", "kept"}));

  // The host down: every answer is false and nothing is added or removed.
  utils::HasRuns down = [](std::string) -> rt::Task<bool> { co_return false; };
  loop.block_on(utils::sweep_run_history({"c", "kept"}, with_runs, marks, down));
  // "kept" was asked about this time and answered false, yet it is not removed.
  EXPECT_EQ(with_runs.peek(), (std::set<std::string>{"a", "b", "kept"}));
}

TEST(UtilsTest, OpenInEditorFallsBackToXdgOpenWithAnAbsolutePath) {
  peers::FakeCommands fakes;
  fakes.add("xdg-open", R"([{"stdout": ""}])");
  utils::open_in_editor("relative/file.json");
  // open_in_editor() hands back nothing to wait on, so the test waits for the recorded call.
  ASSERT_TRUE(fakes.wait_for_calls("xdg-open", 1, test_env::kPatience));
  auto calls = fakes.calls("xdg-open");
  ASSERT_EQ(calls[0].argv.size(), 1u);
  // The relative path is joined to the current folder before it is handed over.
  EXPECT_EQ(calls[0].argv[0], (std::filesystem::current_path() / "relative/file.json").string());
}

TEST(UtilsTest, OpenInEditorPrefersCode) {
  peers::FakeCommands fakes;
  fakes.add("code", R"([{"stdout": ""}])");
  fakes.add("xdg-open", R"([{"stdout": ""}])");
  utils::open_in_editor("/p/wf/workflow.json");
  ASSERT_TRUE(fakes.wait_for_calls("code", 1, test_env::kPatience));
  EXPECT_EQ(fakes.calls("code")[0].argv, std::vector<std::string>{"/p/wf/workflow.json"});
  // Read only after the call to code was recorded, when the choice between the two has been made.
  EXPECT_TRUE(fakes.calls("xdg-open").empty());
}

}  // namespace
