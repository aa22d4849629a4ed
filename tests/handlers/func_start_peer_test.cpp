// The Functions host start and stop with a scripted `func` (tests/peers/fakecmd)
// and the real storage emulator.
#include "handlers/func_start.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>
#include <gtest/gtest.h>

#include "platform/rt/exit_work.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "services/connections_snapshot.h"
#include "services/setup_manager.h"
#include "services/workflows.h"
#include "tests/support/azurite.h"
#include "tests/support/fake_command.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace handlers::func_start {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::process::ServiceState;

struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};
void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

using peers::port_accepts;

// A connection with managed identity, which the start rewrites for local use. Tests compare the
// file with this text byte for byte: equal means never patched or already restored, different
// means patched.
const char* const kMsiConnections = R"json({
  "serviceProviderConnections": {
    "blob": {
      "parameterSetName": "ManagedServiceIdentity",
      "parameterValues": {"blobStorageEndpoint": "@appsetting('AzureBlob_blobStorageEndpoint')"},
      "serviceProvider": {"id": "/serviceProviders/AzureBlob"}
    }
  }
})json";

// The one-time hint that should follow a failed bundle download. It is kept here in full because
// the test counts exact matches.
const char* const kBundleExplanation =
    "⚠ Extension bundle cache looks corrupt. Click ⟳ Clear bundle cache (next to func), then Start again — func will "
    "re-download it.";

// Drives the start and stop handlers as the toolbar would, with a scripted `func` in place of the
// tool. The storage emulator is shared by the suite, while folders, management port, cells and
// holder are new for each test.
class FuncHostPeer : public ::testing::Test {
 protected:
  // Started once for all tests, so no test may stop it. A test that needs storage to be missing
  // changes its own endpoints instead.
  static void SetUpTestSuite() { azurite_ = new peers::Azurite(); }
  static void TearDownTestSuite() {
    delete azurite_;
    azurite_ = nullptr;
  }

  FuncHostPeer() {
    endpoints.management_port = port;
    endpoints.blob_port = azurite_->blob_port();
    endpoints.queue_port = azurite_->queue_port();
    endpoints.table_port = azurite_->table_port();
    endpoints.azurite_dir = azurite_dir.path();
    HostSettings s;
    services::runtime_manager::ToolRoots roots;
    // A folder that does not exist and an empty list of extra folders keep tools installed there
    // out of the lookup, so `func` is found only when a test adds the fake.
    roots.dev_bin = project.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    s.tool_roots = roots;
    s.stop_grace = 500ms;
    // These settings outlive the fixture, which is why the destructor resets them.
    set_host_settings(s);
    project.write("logic-apps/host.json", "{}");
    project.write("logic-apps/local.settings.json", R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
    project.write("logic-apps/package.json", "{}");
    // Set by hand, because no Azurite handler runs here and the start refuses unless this cell
    // says Running.
    azurite_state.set(ServiceState::Running);
  }
  ~FuncHostPeer() override {
    // A test that failed midway may leave a host running. It is stopped here, in the destructor's
    // body, while the loop and the other members still exist.
    if (holder->holds()) loop.block_on(holder->stop(100ms));
    set_host_settings({});
  }

  fs::path app() const { return project.path() / "logic-apps"; }
  // Returns before the start has finished: the rest happens when the test runs the loop. Stop
  // below differs, as it blocks until the handler is done.
  void start() {
    handle_start(endpoints, azurite_state, func_state, holder, workflows, with_runs, runs_since, console, project.path(),
                 listing);
  }
  void stop() { loop.block_on(handle_stop(func_state, holder, console, project.path())); }
  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& l : console.peek()) out.push_back({l.msg, l.level});
    return out;
  }
  // Compares the whole text, so leading spaces and symbols count, but it ignores the level. Use
  // count where the level matters.
  bool has(const std::string& msg) const {
    const auto l = lines();
    return std::any_of(l.begin(), l.end(), [&](const Line& x) { return x.msg == msg; });
  }
  std::size_t count(const Line& line) const {
    const auto l = lines();
    return static_cast<std::size_t>(std::count(l.begin(), l.end(), line));
  }
  // An absent line gives -1, which is smaller than any real position. An order check with
  // less-than therefore also needs a check that the earlier line is there.
  std::ptrdiff_t index_of(const std::string& msg) const {
    const auto l = lines();
    auto it = std::find_if(l.begin(), l.end(), [&](const Line& x) { return x.msg == msg; });
    return it == l.end() ? -1 : it - l.begin();
  }
  // The bound is on the loop's clock. A failed ASSERT leaves only this helper, so the calling test
  // goes on with its next line.
  void settle_on(const std::string& msg) {
    ASSERT_TRUE(loop.run_until([&] { return has(msg); }, std::chrono::minutes(5))) << testing::PrintToString(lines());
  }

  static peers::Azurite* azurite_;
  // Declared ahead of the cells and the holder. Members are destroyed in reverse order, so the
  // loop outlives them.
  rt::TestLoop loop;
  peers::FakeCommands fakes;
  test_env::TempDir project;
  test_env::TempDir azurite_dir;
  // Chosen before the constructor's body runs, which copies it into the endpoints. Scripts and
  // foreign listeners in the tests use the same number.
  const int port = peers::free_port();
  services::LocalEndpoints endpoints;
  StateCell azurite_state;
  StateCell func_state;
  WorkflowsCell workflows;
  NamesCell with_runs;
  ListingCell listing;
  MarksCell runs_since;
  utils::Console console;
  services::process::SharedProcess holder = std::make_shared<services::process::ManagedProcess>();
};

peers::Azurite* FuncHostPeer::azurite_ = nullptr;

// Walks through three refusals in the order the start checks them: storage state, settings file,
// then the tool itself. Each step repairs the previous cause so that the next one is reached.
TEST_F(FuncHostPeer, RefusalsChangeNoState) {
  azurite_state.set(ServiceState::Starting);
  start();
  // Checked without running the loop, so this refusal has to be written before the handler
  // returns.
  EXPECT_EQ(lines(), (std::vector<Line>{{"⚠ Start Azurite first — func start needs blob/queue/table storage.",
                                         LogLevel::Warn}}));

  azurite_state.set(ServiceState::Running);
  console.set({});
  fs::remove(app() / "local.settings.json");
  start();
  settle_on("⚠ local.settings.json not found in " + app().string() + " — func start requires it.");

  // An empty object is enough to pass the check for the file. No fake `func` was added, so the
  // start now ends at the missing tool.
  project.write("logic-apps/local.settings.json", "{}");
  console.set({});
  start();
  settle_on("❌ Azure Functions Core Tools (`func`) not found. Install it with: npm install -g azure-functions-core-tools@4");
  // The refusal must stand alone, with no progress line before it.
  EXPECT_EQ(lines().size(), 1u);
  EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
  EXPECT_TRUE(fakes.calls("func").empty());
}

TEST_F(FuncHostPeer, AzuritePortThatStaysClosedIsNamedAlone) {
  // The tool is present here, so an empty list of calls at the end shows that the closed port
  // stopped the start.
  fakes.add("func", R"([{"args": ["start"], "exit": 0}])");
  project.write("logic-apps/connections.json", kMsiConnections);
  const int closed = peers::free_port();
  // Only the table port is moved. The blob and queue ports still lead to the running emulator, so
  // the warning must name this one number.
  endpoints.table_port = closed;
  const auto before = loop.elapsed();
  start();
  settle_on("⚠ Azurite port(s) " + std::to_string(closed) +
            " not responding — click the Azurite block to stop it, then again to start it.");
  // The waiting line appears once, however many attempts follow it.
  EXPECT_EQ(count({"Waiting for Azurite storage services…", LogLevel::Info}), 1u);
  EXPECT_EQ(loop.elapsed() - before, 3000ms) << "six attempts 500 ms apart";
  EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
  EXPECT_TRUE(fakes.calls("func").empty());
  EXPECT_EQ(test_env::read_file(app() / "connections.json"), kMsiConnections) << "a refused start patches nothing";
}

// The start's preparation gives each Service Bus setting the emulator's
// string, whatever the project named it: an empty one and one holding a
// SQL-shaped placeholder alike.
TEST_F(FuncHostPeer, ThePreparationFillsServiceBusSettingsByTheirConnectionsKind) {
  fakes.add("func", R"([{"args": ["start"], "exit": 0}])");
  // Both connections have the Service Bus provider id, but their settings are called
  // ServiceBus_ConnectionString and sb_conn. The second name gives no hint of its kind, so the
  // provider id has to decide.
  project.write("logic-apps/connections.json", R"j({"serviceProviderConnections": {
    "serviceBus": {"parameterValues": {"connectionString": "@appsetting('ServiceBus_ConnectionString')"},
                   "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
    "orders": {"parameterValues": {"connectionString": "@appsetting('sb_conn')"},
               "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})j");
  project.write("logic-apps/w/workflow.json", R"({"definition": {"actions": {
    "a": {"inputs": {"serviceProviderConfiguration": {"connectionName": "serviceBus"}}},
    "b": {"inputs": {"serviceProviderConfiguration": {"connectionName": "orders"}}}}}})");
  // The two settings take different paths: the SQL-shaped text is a value of the wrong kind and is
  // reported as replaced, the empty one is reported as stubbed. Both end with the same string.
  project.write("logic-apps/local.settings.json", R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "ServiceBus_ConnectionString": "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;",
    "sb_conn": ""}})");
  start();
  // The command is echoed after the preparation, so from here on the settings file can be read.
  settle_on("$ cd " + app().string() + " && func start");
  EXPECT_TRUE(has("  ✅ Replaced settings their connection cannot use with local values: ServiceBus_ConnectionString"))
      << testing::PrintToString(lines());
  EXPECT_TRUE(has("  ✅ Auto-stubbed settings with local defaults: sb_conn")) << testing::PrintToString(lines());
  const json values = json::parse(test_env::read_file(app() / "local.settings.json"))["Values"];
  const std::string emulator = services::setup_manager::detail::service_bus_emulator_connection();
  EXPECT_EQ(values["ServiceBus_ConnectionString"], emulator);
  EXPECT_EQ(values["sb_conn"], emulator);
}

TEST_F(FuncHostPeer, HostOutputIsExplainedOnceAndASelfExitRestoresConnections) {
  project.write("logic-apps/connections.json", kMsiConnections);
  // With its prefix the line has 6 + 10240 = 10246 characters. It must arrive as one console line,
  // neither cut nor split.
  const std::string long_line = "error " + std::string(10 * 1024, 'x');
  json script = json::array();
  script.push_back({{"stdout", "Azure Functions Core Tools 4.0\n"}});
  script.push_back({{"stdout", "Job host started\n"}});
  // Three equal errors must all be shown, while the hint about the bundle cache follows only once.
  for (int i = 0; i < 3; ++i) script.push_back({{"stderr", "Extension bundle download failed: SSL error\n"}});
  script.push_back({{"stdout", "Error: Cannot find module '../prebuilds/linux-x64/node.napi.node'\n"}});
  script.push_back({{"stderr", "No connection could be made because the target machine actively refused it. "
                               "(localhost:50051)\n"}});
  // A stack frame, expected to be dropped from the console like the version banner and the quiet
  // line below.
  script.push_back({{"stderr", "   at Microsoft.Azure.WebJobs.Script.Run(Host h)\n"}});
  script.push_back({{"stdout", long_line + "\n"}});
  script.push_back({{"stdout", "quiet chatter\n"}});
  // The names under env tell the fake which variables to record, and the end of the test reads
  // them back from its calls.
  fakes.add("func", json::array({{{"args", {"start"}}, {"env", {"LC_ALL", "LANG"}}, {"script", script}, {"exit", 3}}}));

  // The second pass shows that the hint is given again for a new host and that a start works after
  // a self-exit. The console is emptied first so that the counts are per run.
  for (int run = 0; run < 2; ++run) {
    console.set({});
    start();
    ASSERT_TRUE(loop.run_until([&] { return func_state.peek() == ServiceState::Running; }))
        << testing::PrintToString(lines());
    // Taken while the state is Running, because the holder lets go of the child once its exit has
    // been followed.
    auto child = holder->child();
    ASSERT_TRUE(child);
    // The process ends in real time, so the test waits for it before moving the loop on to the
    // exit line.
    ASSERT_TRUE(child->wait_for(test_env::kPatience));
    settle_on("func start exited (code 3)");
    ASSERT_TRUE(loop.run_until_idle());  // the restore that follows
    EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
    EXPECT_FALSE(holder->holds());

    EXPECT_EQ(count({"Extension bundle download failed: SSL error", LogLevel::Error}), 3u);
    EXPECT_EQ(count({kBundleExplanation, LogLevel::Warn}), 1u) << "once per started host";
    // The script prints this on stdout, yet it must be shown as an error: the level comes from the
    // text, not just from the stream.
    EXPECT_EQ(count({"Error: Cannot find module '../prebuilds/linux-x64/node.napi.node'", LogLevel::Error}), 1u);
    EXPECT_TRUE(has("No connection could be made because the target machine actively refused it. (localhost:50051)"));
    EXPECT_EQ(count({"Job host started", LogLevel::Info}), 1u);
    EXPECT_EQ(count({long_line, LogLevel::Info}), 1u);
    EXPECT_FALSE(has("quiet chatter"));
    EXPECT_FALSE(has("Azure Functions Core Tools 4.0"));
    EXPECT_FALSE(has("   at Microsoft.Azure.WebJobs.Script.Run(Host h)"));

    const auto cd = index_of("$ cd " + app().string() + " && func start");
    ASSERT_GE(cd, 0) << testing::PrintToString(lines());
    // Only the first run is held to the line about saving. It must be present and come before the
    // command, since the copy has to exist before the file is patched.
    if (run == 0) {
      EXPECT_LT(index_of("  ✓ Saved pristine connections.json — restored on stop"), cd);
      EXPECT_GE(index_of("  ✓ Saved pristine connections.json — restored on stop"), 0);
    }
    EXPECT_LT(index_of("func start launched — waiting for workflows…"), index_of("Job host started"));
    EXPECT_TRUE(has("  ✓ Restored connections.json to its committed state"));
    EXPECT_EQ(test_env::read_file(app() / "connections.json"), kMsiConnections);
  }
  const auto calls = fakes.calls("func");
  ASSERT_EQ(calls.size(), 2u);
  // The paths are compared with symbolic links resolved, as the temporary folder may be reached
  // through one.
  EXPECT_EQ(calls[0].cwd, fs::canonical(app()).string());
  EXPECT_EQ(calls[0].env.at("LC_ALL"), std::optional<std::string>("C"));
  EXPECT_EQ(calls[0].env.at("LANG"), std::optional<std::string>("C"));
}

TEST_F(FuncHostPeer, ServingHostIsReadyThenStoppedWithItsGroup) {
  // A stale listener left in the application folder is cleared first.
  auto stale = std::make_unique<peers::PeerProcess>(peers::PeerProcess::Options{
      {"python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, {}, app()});
  // The port has to be taken before the start looks at it, so the test waits for the server's own
  // line.
  ASSERT_TRUE(stale->wait_for_line([](const std::string& l) { return l.find("Serving HTTP") != std::string::npos; },
                                   test_env::kPatience))
      << stale->output();
  const std::string base = peers::FakeManagementHost::kBasePath;
  json list = json::array({{{"name", "orders"}, {"health", {{"state", "Healthy"}}}}});
  // The fake opens the port 200 ms into this step, so the host can count as Running before it
  // serves anything.
  json serve = {{"port", port},
                {"after_ms", 200},
                {"routes", {{base + "/workflows", {{"body", list.dump()}}},
                            {base + "/workflows/orders/runs", {{"body", R"({"value":[]})"}}}}}};
  fakes.add("func", json::array({{{"args", {"start"}}, {"script", json::array({{{"stdout", "Host starting\n"}},
                                                                                {{"serve", serve}}})}}}));
  project.write("logic-apps/orders/workflow.json", R"({"definition":{"triggers":{"t":{"type":"Request"}}}})");
  start();
  ASSERT_TRUE(loop.run_until([&] { return func_state.peek() == ServiceState::Running; }))
      << testing::PrintToString(lines());
  // The port opens in real time. Waiting here keeps the readiness attempts, which run on the
  // loop's clock, from being used up before the host can answer.
  ASSERT_TRUE(test_env::eventually([&] { return port_accepts(port); }));
  settle_on("Loaded 1 workflow(s)");  // served by func, so the stale listener went
  ASSERT_EQ(workflows.peek().size(), 1u);
  EXPECT_EQ(workflows.peek()[0].name, "orders");
  EXPECT_EQ(listing.peek(), services::workflows::WorkflowListing::Listed);

  // A second click while the host runs leaves it alone.
  const auto child = holder->child();
  // The refused click must not reset the state, the listing or the held child, which is why each
  // is compared below.
  start();
  EXPECT_TRUE(has("func start error: Process already started"));
  EXPECT_EQ(func_state.peek(), ServiceState::Running);
  EXPECT_EQ(listing.peek(), services::workflows::WorkflowListing::Listed);
  EXPECT_EQ(holder->child(), child);

  stop();
  EXPECT_EQ(lines().back(), (Line{"func start stopped.", LogLevel::Warn}));
  EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
  // Both checks matter: the process could be gone while something it started still held the port.
  EXPECT_FALSE(child->running());
  EXPECT_FALSE(port_accepts(port));
}

TEST_F(FuncHostPeer, AForeignListenerOnTheManagementPortIsLeftAndNamed) {
  // A folder outside the project marks the listener as someone else's, so the start may only name
  // it by PID and folder.
  test_env::TempDir elsewhere;
  peers::PeerProcess foreign({{"python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"},
                              {},
                              elsewhere.path()});
  ASSERT_TRUE(foreign.wait_for_line([](const std::string& l) { return l.find("Serving HTTP") != std::string::npos; },
                                    test_env::kPatience))
      << foreign.output();
  fakes.add("func", R"([{"args": ["start"], "exit": 0}])");
  project.write("logic-apps/connections.json", kMsiConnections);
  start();
  const std::string prefix = "⛔ Port " + std::to_string(port) + " is held by another program (PID " +
                             std::to_string(foreign.pid()) + ", " + fs::canonical(elsewhere.path()).string() +
                             ") — stop it first.";
  settle_on(prefix);
  EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
  // An empty exit status means the foreign program still runs; the next check confirms that it
  // still listens.
  EXPECT_FALSE(foreign.exit_status());
  EXPECT_TRUE(port_accepts(port));
  EXPECT_TRUE(fakes.calls("func").empty());
  EXPECT_EQ(test_env::read_file(app() / "connections.json"), kMsiConnections) << "a refused start patches nothing";
}

// Stop clicked while the start's preparation waits for its turn on the pool
// (here the test holds the folder's turn): the preparation is skipped, the
// host never runs and connections.json stays as committed.
TEST_F(FuncHostPeer, AStopDuringThePreparationLeavesConnectionsAsCommitted) {
  namespace snapshot = services::connections_snapshot;
  fakes.add("func", R"([{"args": ["start"], "sleep_ms": 120000}])");
  project.write("logic-apps/connections.json", kMsiConnections);
  // Taken before the start, so this test's turn comes ahead of the preparation's.
  const auto ticket = snapshot::patch_ticket(app());
  std::promise<void> held;
  std::promise<void> go;
  // The thread enters its turn, reports that through held, and keeps the turn until go is set.
  // Until the join below, checks must be EXPECT: an ASSERT would return with the thread still
  // joinable, which ends the process.
  std::thread turn_holder([&] {
    snapshot::patch_in_turn(app(), ticket, [&] {
      held.set_value();
      go.get_future().wait();
    });
  });
  held.get_future().wait();

  start();
  // The loop cannot become idle while the turn is held, so the real-time limit is cut to two
  // seconds to get the expected false quickly, then put back.
  loop.set_real_time_limit(2s);
  EXPECT_FALSE(loop.run_until_idle()) << "the start waits for its preparation";
  loop.set_real_time_limit(test_env::kPatience);
  rt::Scope stopping;
  // Spawned and not awaited, because the stop cannot finish while this test holds the turn.
  stopping.spawn(handle_stop(func_state, holder, console, project.path()));
  // Lets the stop begin without moving the clock.
  loop.advance(0ms);
  // A changed ticket shows that the restore has registered. Releasing the turn earlier could let
  // the preparation run as if no stop had been asked for.
  EXPECT_TRUE(test_env::eventually([&] { return snapshot::patch_ticket(app()) != ticket; })) << "the restore began";
  go.set_value();
  turn_holder.join();
  // The final line alone is not enough: work on the pool must also have ended before the files are
  // read.
  ASSERT_TRUE(loop.run_until([&] { return has("func start stopped.") && loop.blocking_in_flight() == 0; }))
      << testing::PrintToString(lines());
  EXPECT_EQ(test_env::read_file(app() / "connections.json"), kMsiConnections);
  EXPECT_FALSE(fs::exists(app() / ".vek-cache" / "connections.json.original")) << "nothing was patched";
  EXPECT_TRUE(fakes.calls("func").empty());
  EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
}

// The host ends without a stop: its screen goes (Back, the window closed) or
// the program ends. Each way the host's group is stopped and the committed
// connections.json is back before the end of the program has returned.
TEST_F(FuncHostPeer, EveryEndWithoutAStopPutsConnectionsBack) {
  // Two minutes of sleep, so the host does not end by itself during the test.
  fakes.add("func", R"([{"args": ["start"], "sleep_ms": 120000}])");
  project.write("logic-apps/connections.json", kMsiConnections);
  for (const bool screen_goes : {true, false}) {
    SCOPED_TRACE(screen_goes ? "the screen goes" : "the program ends");
    console.set({});
    // The first pass may leave the cell at Running, as no stop handler ran. Without this the wait
    // below could pass before the new host is up.
    func_state.set(ServiceState::Stopped);
    start();
    ASSERT_TRUE(loop.run_until([&] { return func_state.peek() == ServiceState::Running; }))
        << testing::PrintToString(lines());
    // Guards the last comparison: if the file had never been patched, finding it unchanged would
    // prove nothing.
    ASSERT_NE(test_env::read_file(app() / "connections.json"), kMsiConnections) << "patched while it runs";
    // The test's own reference lets it ask about the process after the holder is gone.
    const auto child = holder->child();
    ASSERT_TRUE(child);
    if (screen_goes) {
      // Dropping the holder stands for the screen going away. A new one takes its place because
      // the check below and the fixture's destructor use the pointer.
      holder.reset();
      holder = std::make_shared<services::process::ManagedProcess>();
    }
    // In the second pass nothing has been told to stop yet, so this call has to bring about both
    // the end of the host and the restore. In the first it waits for what the dropped holder set
    // going.
    ASSERT_TRUE(rt::finish_exit_work(test_env::kPatience));
    EXPECT_FALSE(child->running());
    EXPECT_EQ(test_env::read_file(app() / "connections.json"), kMsiConnections);
    EXPECT_FALSE(holder->holds());
  }
}

}  // namespace
}  // namespace handlers::func_start
