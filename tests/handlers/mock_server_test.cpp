/*
 * Runs the mock server handlers on a test loop against a temporary project folder and checks the
 * console lines, the service state and the settings file on disk. The fixture's handle, state and
 * task scope go to both start and stop, so a stop acts on what the start left in them. Both calls
 * return early and the work goes on only while the loop runs, which is why settle comes before the
 * checks on the outcome. Two further tests need no server: one renders single events, the other
 * sends a crowded bus through the pump.
 */
#include "handlers/mock_server.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "tests/support/test_env.h"

namespace handlers::mock_server {
namespace {

using services::LogLevel;
using services::process::ServiceState;
namespace mock = services::mock;

struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

// One action takes its URL from the Api_Url setting, the other has it written in. A scan therefore
// finds 2 endpoints, warns about 1, and leaves 1 setting to rewrite.
constexpr const char* kWorkflow =
    R"({"definition":{"actions":{"Call":{"type":"Http","inputs":{"uri":"@{appsetting('Api_Url')}/orders"}},
        "Hard":{"type":"Http","inputs":{"uri":"https://hard.example.com/x"}}}}})";

class MockServerHandlers : public ::testing::Test {
 protected:
  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& line : console.peek()) out.push_back({line.msg, line.level});
    return out;
  }
  bool has_line(const std::string& msg) const {
    for (const auto& l : console.peek()) {
      if (l.msg == msg) return true;
    }
    return false;
  }
  // Runs until STATE holds; once stopped, also until the run's pump has ended.
  void settle(ServiceState until) {
    // The pump prints from a task of its own, so checking the stopped state alone could miss its
    // late lines.
    ASSERT_TRUE(loop.run_until([&] {
      return state.peek() == until && (until != ServiceState::Stopped || tasks.empty());
    })) << testing::PrintToString(lines());
  }
  // A test that skips this call has no local.settings.json, and a start then fails.
  void write_project() {
    project.write("local.settings.json", R"({"Values":{"Api_Url":"https://api.example.com"}})");
    project.write("wf/workflow.json", kWorkflow);
  }

  rt::TestLoop loop;
  test_env::TempDir project;
  utils::Console console;
  mock::MockHandle handle = mock::new_handle();
  StateCell state{ServiceState::Stopped};
  // Declared last and so destroyed first, before the console, handle and state that its tasks use.
  rt::Scope tasks;
};

TEST_F(MockServerHandlers, StartRunsTheServerAndStopRestoresTheSettings) {
  write_project();
  const std::string original = test_env::read_file(project.path() / "local.settings.json");
  handle_start(project.path(), console, handle, state, tasks);
  // Set by handle_start itself, before the loop has run anything.
  EXPECT_EQ(state.peek(), ServiceState::Starting);
  settle(ServiceState::Running);
  ASSERT_TRUE(handle->runtime);
  const auto port = std::to_string(handle->runtime->port());
  // The pump's last line for a start. The state can be Running before the pump has printed
  // everything, so the snapshot below waits for this.
  const auto pumped = [&] { return has_line("🎭 rewrote 1 URL settings → backup: " + (project.path() / ".vek-cache" / "local.settings.json.original").string()); };
  ASSERT_TRUE(loop.run_until(pumped)) << testing::PrintToString(lines());

  const std::vector<Line> expected_handler = {
      {"🎭 Starting mock server — scanning workspace for outbound HTTP calls…", LogLevel::Info},
      {"🎭 Mock server running on :" + port + ".", LogLevel::Ok},
      {"   local.settings.json now points URL settings at the mock. Restart func so it picks them up — settings are read once at startup.",
       LogLevel::Warn}};
  const std::vector<Line> expected_pump = {
      {"🎭 scanning workspace: " + project.path().string(), LogLevel::Info},
      {"🎭 scan complete — 2 endpoints, 1 warnings (cached → " + (project.path() / ".vek-cache" / "mock-contract.json").string() + ")",
       LogLevel::Info},
      {"🎭 wf/Hard: Hardcoded URL: https://hard.example.com/x", LogLevel::Warn},
      {"🎭 mock server listening on :" + port, LogLevel::Info},
      {"🎭 Rewrote 1 URL setting(s) → mock", LogLevel::Info},
      {"🎭 rewrote 1 URL settings → backup: " + (project.path() / ".vek-cache" / "local.settings.json.original").string(),
       LogLevel::Info}};
  // Each source keeps its own order; the two interleave as the loop runs them.
  auto all = lines();
  // Checks that the wanted lines occur in this order, with others allowed between them. Both lists
  // passing and the total being 3 + 6 = 9 leaves no room for an unexpected line.
  auto subsequence = [&](const std::vector<Line>& want) {
    size_t at = 0;
    for (const auto& l : all) {
      if (at < want.size() && l == want[at]) ++at;
    }
    return at == want.size();
  };
  EXPECT_TRUE(subsequence(expected_handler)) << testing::PrintToString(all);
  EXPECT_TRUE(subsequence(expected_pump)) << testing::PrintToString(all);
  EXPECT_EQ(all.size(), expected_handler.size() + expected_pump.size());
  EXPECT_NE(test_env::read_file(project.path() / "local.settings.json"), original);

  console.set({});
  handle_stop(console, handle, state, tasks);
  // handle_stop only begins the stop; the state changes once the loop runs.
  EXPECT_EQ(state.peek(), ServiceState::Running);
  settle(ServiceState::Stopped);
  EXPECT_FALSE(handle->runtime);
  EXPECT_EQ(lines(), (std::vector<Line>{{"🎭 Mock server stopped — local.settings.json restored.", LogLevel::Ok},
                                        {"   Restart func to go back to the real endpoints.", LogLevel::Warn}}));
  EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), original);
}

TEST_F(MockServerHandlers, FailedStartLeavesTheFileAloneAndTheStateStopped) {
  handle_start(project.path(), console, handle, state, tasks);
  settle(ServiceState::Stopped);
  ASSERT_TRUE(loop.run_until_idle());
  EXPECT_EQ(lines(),
            (std::vector<Line>{
                {"🎭 Starting mock server — scanning workspace for outbound HTTP calls…", LogLevel::Info},
                {"🎭 scanning workspace: " + project.path().string(), LogLevel::Info},
                {"❌ Mock server failed to start: local.settings.json missing — is this a Logic Apps workspace?", LogLevel::Error},
                {"   local.settings.json was not modified. Check the folder is a Logic Apps workspace (local.settings.json + */workflow.json).",
                 LogLevel::Info}}));
  EXPECT_FALSE(handle->runtime);
  EXPECT_TRUE(tasks.empty());
}

TEST_F(MockServerHandlers, StopWithoutARunOrWithoutABackup) {
  handle_stop(console, handle, state, tasks);
  // The state was Stopped from the beginning, so here settle only waits for the tasks to end.
  settle(ServiceState::Stopped);
  EXPECT_EQ(lines(), (std::vector<Line>{{"🎭 Mock server was not running.", LogLevel::Info}}));

  write_project();
  handle_start(project.path(), console, handle, state, tasks);
  settle(ServiceState::Running);
  // With the backup gone there is nothing to restore from. The stop must still finish, but warn
  // instead of claiming that the settings were restored.
  std::filesystem::remove(project.path() / ".vek-cache" / "local.settings.json.original");
  console.set({});
  handle_stop(console, handle, state, tasks);
  settle(ServiceState::Stopped);
  ASSERT_TRUE(loop.run_until_idle());
  auto all = lines();
  EXPECT_NE(std::find(all.begin(), all.end(), Line{"🎭 no settings backup to restore", LogLevel::Warn}), all.end())
      << testing::PrintToString(all);
  EXPECT_NE(std::find(all.begin(), all.end(),
                      Line{"🎭 Mock server stopped — local.settings.json was not restored: no settings backup", LogLevel::Warn}),
            all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), Line{"   Restart func to go back to the real endpoints.", LogLevel::Warn}),
            all.end());
}

TEST(MockServerRender, LinesAndLevelsOfEvents) {
  using mock::ResponseSource;
  struct Case {
    mock::MockEvent event;
    // nullopt stands for an event that prints nothing. In a request line the code and sig values
    // are masked while v=1 stays readable; a 201 is Ok, and a 500 or an unmatched 404 is Warn.
    std::optional<std::pair<std::string, LogLevel>> line;
  } cases[] = {
      {mock::RequestEvent{"1", "GET", "/__mock__/A/x?code=abc&sig=d&v=1", {}, {}},
       std::pair{std::string("🎭 → GET /__mock__/A/x?code=***&sig=***&v=1"), LogLevel::Info}},
      {mock::ResponseEvent{"1", {}, 3, 201, ResponseSource::AutoStub}, std::pair{std::string("🎭 ← 201 (auto-stub) 3ms"), LogLevel::Ok}},
      {mock::ResponseEvent{"1", {}, 0, 500, ResponseSource::AutoStub}, std::pair{std::string("🎭 ← 500 (auto-stub) 0ms"), LogLevel::Warn}},
      {mock::ResponseEvent{"1", {}, 2, 404, ResponseSource::NoMatch},
       std::pair{std::string("🎭 ← 404 (no match) 2ms  ← not in contract; add a fixture or re-scan"), LogLevel::Warn}},
      {mock::SettingsRewritten{"/b", 2}, std::pair{std::string("🎭 Rewrote 2 URL setting(s) → mock"), LogLevel::Info}},
      {mock::LogEvent{"?: m", mock::WarningLevel::Error}, std::pair{std::string("🎭 ?: m"), LogLevel::Error}},
      {mock::ServerStarted{5}, std::nullopt},
      {mock::SettingsRestored{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render(c.event), c.line);
}

TEST(MockServerPump, CountsEventsMissedWhileTheUiWasBehind) {
  rt::TestLoop loop;
  utils::Console console;
  auto bus = mock::EventBus::create();
  // Subscribed before the first event but not read until the last is sent, so the receiver falls
  // behind.
  auto rx = bus.subscribe();
  for (int i = 0; i < 1100; ++i) bus.publish(mock::LogEvent{"n" + std::to_string(i), mock::WarningLevel::Info});
  // Ends the pump. The bus is still open at that point, so block_on relies on this event to
  // return.
  bus.publish(mock::ServerStopped{});
  loop.block_on(pump_events(std::move(rx), console));
  const auto& got = console.peek();
  // 1101 events went out, 1100 logs and the stop. The receiver still held the newest 1024, so n0
  // to n76 were lost: one notice for those 77, then n77 to n1099 as 1023 lines. The stop event
  // prints nothing.
  ASSERT_EQ(got.size(), 1u + 1023u);
  EXPECT_EQ(got[0].msg, "🎭 … 77 mock event(s) dropped (UI behind)");
  EXPECT_EQ(got[0].level, LogLevel::Warn);
  EXPECT_EQ(got[1].msg, "🎭 n77");
}

}  // namespace
}  // namespace handlers::mock_server
