// The run choice, the queues a scenario creates, and helper processes with
// real sh and python3: start failures, the port wait, PATH, and the stop at
// the end of a run.
#include <gtest/gtest.h>

#include "platform/proc/child.h"
#include "platform/rt/loop.h"
#include "services/process.h"
#include "services/scenario/run_support.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace services::scenario;
using namespace std::chrono_literals;
using services::workflows::RunItem;

// A plain blocking connect to 127.0.0.1:PORT.
bool connects(int port) {
  // Close-on-exec keeps this socket out of helper processes started by the tests.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The result is kept in a variable so that the socket is closed whether or not the connect
  // succeeded.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The start is optional so that a test can build a run that has no startTime at all.
RunItem run_item(std::string name, std::string status, std::optional<std::string> start) {
  RunItem run;
  run.name = std::move(name);
  run.properties.status = std::move(status);
  run.properties.startTime = std::move(start);
  return run;
}

// The text must be valid RFC 3339, because the parsed result is dereferenced directly.
text::TimePoint run_support_at(const char* rfc3339) { return *text::parse_rfc3339(rfc3339)->time_point(); }

TEST(RunChoice, TerminalRunsAreChosenByInstantAndConsumedOnesLeftOut) {
  std::vector<RunItem> runs = {
      run_item("r1000", "Succeeded", "2025-01-01T10:00:00Z"),
      run_item("r1005", "Running", "2025-01-01T10:05:00Z"),
      run_item("r1003", "Failed", "2025-01-01T10:03:00Z"),
      run_item("before", "Succeeded", "2025-01-01T09:00:00Z"),
      run_item("no-start", "Succeeded", std::nullopt),
      run_item("bad-start", "Succeeded", "yesterday"),
      run_item("lower", "succeeded", "2025-01-01T10:04:00Z"),
  };
  // With this start, "before" at 09:00 is too early, and the runs with a missing or unreadable
  // start time cannot be placed, so they drop out.
  auto start = run_support_at("2025-01-01T09:30:00Z");
  // r1005 is later but still Running. "lower" at 10:04 is later too, but its status differs in
  // case and does not count as terminal, which leaves r1003 at 10:03.
  EXPECT_EQ(latest_terminal_run(runs, start, {})->name, "r1003");
  // Names in the set are runs already consumed, so the choice falls back to the next latest, r1000
  // at 10:00.
  EXPECT_EQ(latest_terminal_run(runs, start, {"r1003"})->name, "r1000");
  EXPECT_FALSE(latest_terminal_run(runs, start, {"r1003", "r1000"}).has_value());
  // This choice ignores the status, so the Running r1005 wins.
  EXPECT_EQ(latest_run_since(runs, start)->name, "r1005");
  EXPECT_FALSE(latest_run_since(runs, run_support_at("2025-01-01T11:00:00Z")).has_value());
}

TEST(RunChoice, InstantsAreComparedNotTextsAndTiesGoToTheLaterInTheList) {
  // 11:00+02:00 is 09:00 UTC: earlier than 10:00Z although its text sorts higher.
  std::vector<RunItem> runs = {run_item("utc", "Succeeded", "2025-01-01T10:00:00Z"),
                               run_item("offset", "Succeeded", "2025-01-01T11:00:00+02:00")};
  EXPECT_EQ(latest_terminal_run(runs, run_support_at("2025-01-01T08:00:00Z"), {})->name, "utc");
  std::vector<RunItem> tied = {run_item("first", "Succeeded", "2025-01-01T10:00:00Z"),
                               run_item("second", "Aborted", "2025-01-01T10:00:00.000Z")};
  // The start equals both run times, so the bound is inclusive. The texts differ by ".000" but
  // name the same instant, and Aborted counts as terminal, so the later entry wins the tie.
  EXPECT_EQ(latest_terminal_run(tied, run_support_at("2025-01-01T10:00:00Z"), {})->name, "second");
  EXPECT_EQ(latest_run_since(tied, run_support_at("2025-01-01T10:00:00Z"))->name, "second");
}

TEST(QueuesToCreate, ExpandsWithTheScenarioVarsAndDropsBlankNames) {
  Scenario scenario;
  scenario.vars = {{"ENV", "dev"}};
  scenario.steps = {CreateQueue{"orders-{{ENV}}"}, Sleep{1}, CreateQueue{"orders-dev"}, CreateQueue{"  "},
                    CreateQueue{" padded "}};
  // Duplicates are kept: the expanded name and the literal one both give orders-dev. The blank
  // name is dropped, while the padded one keeps its spaces.
  EXPECT_EQ(queues_to_create(scenario), (std::vector<std::string>{"orders-dev", "orders-dev", " padded "}));
}

// ---- processes ----

class Helpers : public ::testing::Test {
 protected:
  // The stop bounds live outside the fixture, so they are shortened here to keep the tests quick
  // and put back to default values in the destructor, or later tests would inherit them.
  Helpers() { set_stop_bounds({500ms, 5000ms}); }
  ~Helpers() override { set_stop_bounds({}); }

  // Runs the step in the temporary directory, so relative files such as path.txt land there. A
  // failed start is recorded as a test failure and gives a null pointer.
  std::shared_ptr<proc::Child> start(RunProcess step) {
    auto child = start_process(step, dir.path());
    EXPECT_TRUE(child.ok()) << child.error();
    return child.ok() ? *child : nullptr;
  }
  // Running, not a zombie waiting for a parent that is gone.
  static bool alive(pid_t pid) {
    std::string stat = test_env::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The state letter follows the program name in parentheses, as in "123 (sleep) S". The name
    // may itself contain ")", so the search runs from the end. Text without one, as when the
    // process is gone, counts as not alive.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  rt::TestLoop loop;
  test_env::TempDir dir;
};

TEST_F(Helpers, LabelsJoinTheArgs) {
  EXPECT_EQ(process_label(RunProcess{"node", {"server.js", "--port", "9000"}}), "node server.js --port 9000");
  EXPECT_EQ(process_label(RunProcess{"node"}), "node");
}

TEST_F(Helpers, AProgramThatCannotStartNamesTheResolvedProgramAndTheReason) {
  auto missing = start_process(RunProcess{"/nonexistent/tool"}, dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "could not start '/nonexistent/tool': No such file or directory");
}

TEST_F(Helpers, TheChildSeesTheRichPathOrTheStepsOwnPath) {
  RunProcess step{"sh", {"-c", "printf %s \"$PATH\" > path.txt; printf %s \"$FOO\" > foo.txt"}};
  step.env = {{"FOO", "bar"}};
  auto child = start(step);
  // wait() blocks, so it runs under a time limit and a stuck child fails the test instead of
  // hanging it.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [child] { child->wait(); }));
  // The step set FOO but no PATH, so the rich path is used and FOO is added beside it.
  EXPECT_EQ(test_env::read_file(dir.path() / "path.txt"), services::process::rich_path());
  EXPECT_EQ(test_env::read_file(dir.path() / "foo.txt"), "bar");

  // An absolute path is used because the PATH set next has no sh to find.
  step.command = "/bin/sh";
  step.env = {{"PATH", "/only/this"}};
  child = start(step);
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [child] { child->wait(); }));
  EXPECT_EQ(test_env::read_file(dir.path() / "path.txt"), "/only/this");
}

TEST_F(Helpers, APortWaitSeesTheChildListenExitOrNeverBind) {
  int port = peers::free_port();
  // Listening is enough for a connect to succeed, so the script never accepts. The sleep keeps the
  // port held for the last check in this test.
  std::string serve = "import socket,time\ns=socket.socket()\ns.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
                      "s.bind(('127.0.0.1'," + std::to_string(port) + "))\ns.listen()\ntime.sleep(60)\n";
  auto server = start(RunProcess{"python3", {"-c", serve}});
  // The loop's clock is virtual: let the real server come up first.
  ASSERT_TRUE(test_env::eventually([&] { return connects(port); }));
  auto up = loop.block_on(wait_for_port(server, port, 20000, "server", false), 1min);
  EXPECT_TRUE(up.ok()) << up.error();

  auto quitter = start(RunProcess{"sh", {"-c", "exit 3"}});
  // The exit must have happened before the wait begins, so that the wait reports the exit and not
  // a timeout.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [quitter] { quitter->wait(); }));
  int other = peers::free_port();
  auto exited = loop.block_on(wait_for_port(quitter, other, 20000, "quitter", false), 1min);
  ASSERT_FALSE(exited.ok());
  EXPECT_EQ(exited.error(), "process exited before binding port " + std::to_string(other) + " (exit status: 3)");

  auto sleeper = start(RunProcess{"sleep", {"30"}});
  // This child stays alive and never binds, so the 1200 ms limit is what ends the wait.
  auto never = loop.block_on(wait_for_port(sleeper, other, 1200, "sleep 30", false), 1min);
  ASSERT_FALSE(never.ok());
  EXPECT_EQ(never.error(), "nothing listening on port " + std::to_string(other) + " after 1200ms");

  // The last argument says the port was already in use before the start. The server still holds
  // it, so this check has to come before server->stop, and an answer on the port is not taken as
  // the helper's own.
  auto taken = loop.block_on(wait_for_port(sleeper, port, 1200, "sleep 30", true), 1min);
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "port " + std::to_string(port) + " was already in use before 'sleep 30' started");
  sleeper->stop(100ms);
  server->stop(100ms);
}

TEST_F(Helpers, PortAnswersOnlyWhileSomethingListens) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the kernel picks a free one, which getsockname reads back
  // below.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  EXPECT_TRUE(loop.block_on(port_answers(port)));
  ::close(fd);
  EXPECT_FALSE(loop.block_on(port_answers(port)));
}

TEST_F(Helpers, StoppingGoesNewestFirstAndLeavesHelpersWithoutTheFlagRunning) {
  RunState state;
  auto p1 = start(RunProcess{"sleep", {"30"}});
  auto p2 = start(RunProcess{"sleep", {"30"}});
  auto p3 = start(RunProcess{"sh", {"-c", "exit 1"}});
  // P3 has to be finished before the stop, or it would be stopped like P1 and not listed as
  // already exited.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [p3] { p3->wait(); }));
  // Read the pid now, because the handle is moved into the state next.
  pid_t p2_pid = p2->pid();
  // The flag says whether the run's end stops the helper. P2 is moved in, so the test keeps no
  // handle that could hold it alive; P1 and P3 are shared for the checks below.
  state.processes = {{"P1", p1, true}, {"P2", std::move(p2), false}, {"P3", p3, true}};
  auto lines = loop.block_on(stop_processes(state), 1min);
  // P3 was added last and comes first. P2 is missing because it was released, not stopped.
  EXPECT_EQ(lines, (std::vector<std::string>{"P3 (already exited: exit status: 1)", "P1"}));
  EXPECT_TRUE(state.processes.empty());
  EXPECT_FALSE(p1->running());
  // Released: the handle is gone and the process runs on.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(alive(p2_pid));
  ::kill(p2_pid, SIGKILL);
}

TEST_F(Helpers, AStopTakesTheWholeProcessGroupDown) {
  // The shell starts a grandchild that ignores SIGTERM and writes its pid.
  auto parent = start(RunProcess{"sh", {"-c", "sh -c 'trap \"\" TERM; echo $$ > grandchild.pid; exec sleep 30' & wait"}});
  std::string pid_text;
  // The pid is written after the trap is set, so once the file has text the grandchild already
  // ignores SIGTERM. An ignored signal stays ignored across exec, and the pid stays the same, so
  // this holds for the sleep too.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [&] {
    while ((pid_text = test_env::read_file(dir.path() / "grandchild.pid")).empty()) std::this_thread::sleep_for(20ms);
  }));
  pid_t grandchild = std::stoi(pid_text);
  RunState state;
  state.processes = {{"tree", parent, true}};
  auto lines = loop.block_on(stop_processes(state), 1min);
  EXPECT_EQ(lines, std::vector<std::string>{"tree"});
  // Stopping the shell alone would leave the grandchild running for its 30 seconds. Its end is
  // polled because it is not a direct child the test could wait on.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [grandchild] {
    while (alive(grandchild)) std::this_thread::sleep_for(20ms);
  }));
}

TEST_F(Helpers, AbandonedHelpersAreStoppedUnlessReleased) {
  auto stopped = start(RunProcess{"sleep", {"30"}});
  auto kept = start(RunProcess{"sleep", {"30"}});
  pid_t kept_pid = kept->pid();
  // No loop drives this call, so the stop is confirmed by waiting on the shared handle. The other
  // helper is moved in, and its saved pid is what shows that dropping the handle did not end it.
  abandon_processes({{"a", stopped, true}, {"b", std::move(kept), false}});
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [stopped] { stopped->wait(); }));
  EXPECT_TRUE(alive(kept_pid));
  ::kill(kept_pid, SIGKILL);
}

}  // namespace
