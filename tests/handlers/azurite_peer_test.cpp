// Azurite's start, stop and reset through the handlers: the real Azurite from
// tests/peers on free ports, a scripted `azurite` where its ports must
// misbehave, and a scripted `func` for the Functions host the reset restarts.
#include "handlers/azurite.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "services/log_rules.h"
#include "tests/support/azurite.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

namespace handlers::azurite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::process::ServiceState;
using Strings = std::vector<std::string>;

using peers::port_accepts;

// Waits (bounded) for something a real process does outside the virtual clock.
bool wait_real(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The deadline runs on the steady clock, in real time. The condition is tested before the clock
  // is read, so it is tried at least once even with a zero bound, and one that already holds
  // returns true without a sleep.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The sleep blocks the thread that drives the test loop, so no loop work is run from here
    // while it waits. Use it for outside facts such as a port opening; what depends on a loop
    // callback belongs in loop.run_until.
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Fixture that gives each test its own data folder and three free ports. The handlers read
// process-wide settings, so the constructor installs the test's and the destructor puts the
// defaults back. A test calls start(), then drives the loop until a child is held or a state is
// reached, and waits in real time for whatever a real process does in between.
class AzuritePeer : public ::testing::Test {
 protected:
  AzuritePeer() {
    endpoints.azurite_dir = temp.path() / "azurite";
    endpoints.blob_port = peers::free_port();
    endpoints.queue_port = peers::free_port();
    endpoints.table_port = peers::free_port();
    // The real Azurite's folder is the one extra place to look, which is why the first test can
    // predict the full program path in the echoed command.
    settings.tool_roots = roots({fs::path(VEK_PEERS_DIR) / "node_modules" / ".bin"});
    settings.stop_grace = 5s;
    set_azurite_settings(settings);
  }
  ~AzuritePeer() override {
    // Children are stopped before the settings are reset. A destructor cannot await, so the stop
    // is driven to its end with block_on; the loop is a member and still exists here.
    if (process->holds()) loop.block_on(process->stop(5s));
    // The scripted func just sleeps for a minute, so a short grace is enough for it.
    if (func_process->holds()) loop.block_on(func_process->stop(200ms));
    set_azurite_settings({});
    func_start::set_host_settings({});
  }

  // dev_bin points at a folder these tests do not create, which leaves the extra folders.
  // roots({}) takes the real Azurite out of the lookup, so that a scripted `azurite` is found
  // instead.
  services::runtime_manager::ToolRoots roots(std::vector<fs::path> extra) const {
    services::runtime_manager::ToolRoots r;
    r.dev_bin = temp.path() / "no-bin";
    r.extra_dirs = std::move(extra);
    return r;
  }
  // Keeps the fixture's copy and the handlers' settings in step. Tests copy `settings`, change the
  // copy and hand it back here, so a change made in one round of a loop is still there in the
  // next.
  void use(AzuriteSettings s) {
    settings = std::move(s);
    set_azurite_settings(settings);
  }
  // Starting is set first, as the caller of handle_start does. It also keeps a later wait honest:
  // after a round that ended Stopped, settle_state(Stopped) cannot pass on the old value. The
  // start is not awaited, so nothing is finished until the test drives the loop.
  void start() {
    state.set(ServiceState::Starting);
    handle_start(endpoints, state, process, console);
  }
  // The real Azurite binds its ports in real time: once its child is held,
  // wait for them before the readiness watch's virtual passes run out.
  void until_real_azurite_listens() {
    // The loop must run first, because the child is started by loop work and the real-time wait
    // below runs none. A failed ASSERT leaves this helper alone, so callers go on to assert the
    // state themselves.
    ASSERT_TRUE(loop.run_until([&] { return process->holds(); })) << testing::PrintToString(msgs());
    ASSERT_TRUE(wait_real([&] { return all_ports_accept(); }, test_env::kPatience));
  }
  bool all_ports_accept() const {
    return port_accepts(endpoints.blob_port) && port_accepts(endpoints.queue_port) &&
           port_accepts(endpoints.table_port);
  }
  // The bound is counted on the loop's clock, so five minutes here do not cost five real minutes.
  // False means the state was not reached within it.
  bool settle_state(ServiceState wanted, std::chrono::milliseconds bound = 5min) {
    return loop.run_until([&] { return state.peek() == wanted; }, bound);
  }
  // A snapshot without the log levels: lines logged later are not in it, so tests call it again
  // after each step.
  Strings msgs() const {
    Strings out;
    for (const auto& l : console.peek()) out.push_back(l.msg);
    return out;
  }
  // Compares whole lines, not parts of them; a message with one differing space is not found.
  bool has(const std::string& msg) const {
    const auto m = msgs();
    return std::find(m.begin(), m.end(), msg) != m.end();
  }
  // Must match the handler's text to the letter, with two spaces before "queue" and "table". Ports
  // 4001, 4002 and 4003 give "Azurite ready — blob :4001  queue :4002  table :4003".
  std::string ready_line() const {
    return "Azurite ready — blob :" + std::to_string(endpoints.blob_port) + "  queue :" +
           std::to_string(endpoints.queue_port) + "  table :" + std::to_string(endpoints.table_port);
  }

  // Declared first and therefore destroyed last, so the loop outlives the processes, cells and
  // console below that its work may touch. Keep it at the top.
  rt::TestLoop loop;
  test_env::TempDir temp;
  AzuriteSettings settings;
  services::LocalEndpoints endpoints;
  StateCell state;
  StateCell func_state;
  services::process::SharedProcess process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess func_process = std::make_shared<services::process::ManagedProcess>();
  utils::Console console;
};

TEST_F(AzuritePeer, StartsOnItsPortsWithAFreshDebugLogAndStops) {
  // Puts an old log where --debug will write, so that the check further down can tell whether the
  // start removed it.
  temp.write("azurite/debug.log", "stale debug output\n");
  start();
  until_real_azurite_listens();
  ASSERT_TRUE(settle_state(ServiceState::Running)) << testing::PrintToString(msgs());
  // Taken before the stop, so the line checks below cover the start's output alone.
  const Strings m = msgs();
  ASSERT_FALSE(m.empty());
  const std::string dir = endpoints.azurite_dir.string();
  const std::string program = (fs::path(VEK_PEERS_DIR) / "node_modules" / ".bin" / "azurite").string();
  // The command must be the very first line, and the comparison is exact: the order of the
  // switches counts too.
  EXPECT_EQ(m.front(), "$ " + program + " --location " + dir + " --debug " + dir +
                           "/debug.log --skipApiVersionCheck --loose --blobPort " + std::to_string(endpoints.blob_port) +
                           " --queuePort " + std::to_string(endpoints.queue_port) + " --tablePort " +
                           std::to_string(endpoints.table_port) + " --disableTelemetry")
      << "this release offers the telemetry switch in its --help";
  EXPECT_TRUE(has(ready_line()));
  // Looks for the old text alone, since the running Azurite may already have written lines of its
  // own.
  EXPECT_EQ(test_env::read_file(endpoints.azurite_dir / "debug.log").find("stale debug output"), std::string::npos);
  for (const auto& line : m) {
    // Lines that log_rules classes as poll noise, and lines of nothing but blanks, have to be
    // dropped before they reach the console.
    EXPECT_FALSE(services::log_rules::is_azurite_poll_noise(line)) << line;
    EXPECT_FALSE(std::string_view(line).find_first_not_of(" \t") == std::string_view::npos) << "a blank line";
  }

  // block_on returns once the stop has finished, so the state, the last line and the closed port
  // can be checked without another wait.
  loop.block_on(handle_stop(state, process, console));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  EXPECT_EQ(msgs().back(), "Azurite stopped.");
  EXPECT_FALSE(port_accepts(endpoints.blob_port));
}

// Another window's Start finds the Azurite this program runs for the first
// and uses it: nothing is killed as stale.
TEST_F(AzuritePeer, AnotherWindowUsesTheAzuriteThisProgramRuns) {
  start();
  until_real_azurite_listens();
  ASSERT_TRUE(settle_state(ServiceState::Running)) << testing::PrintToString(msgs());
  // Kept to show at the end that the very same child is still running, not a replacement on the
  // same ports.
  const pid_t first = process->child()->pid();

  // The second window has its own state, process and console but the same endpoints, so its start
  // meets the first window's Azurite on the blob port.
  StateCell other_state;
  auto other_process = std::make_shared<services::process::ManagedProcess>();
  utils::Console other_console;
  other_state.set(ServiceState::Starting);
  handle_start(endpoints, other_state, other_process, other_console);
  ASSERT_TRUE(loop.run_until([&] { return other_state.peek() == ServiceState::Running; }, 5min));
  ASSERT_FALSE(other_console.peek().empty());
  EXPECT_EQ(other_console.peek().back().msg, "ℹ Azurite is already running on :" + std::to_string(endpoints.blob_port) +
                                                 ", started by another window of this program — using it.");
  // Using the other window's Azurite takes no ownership: the second process stays empty, and the
  // stop at the end has to go through the first one.
  EXPECT_FALSE(other_process->holds());
  ASSERT_TRUE(process->holds());
  EXPECT_EQ(process->child()->pid(), first);
  EXPECT_TRUE(process->child()->running());
  EXPECT_TRUE(port_accepts(endpoints.blob_port));
  loop.block_on(handle_stop(state, process, console));
}

TEST_F(AzuritePeer, AStaleAzuriteIsReplacedAndAForeignListenerSurvives) {
  peers::Azurite stale;
  // The endpoints are moved onto the ports of an Azurite that `process` does not hold, so the
  // start is bound to collide with it.
  endpoints.blob_port = stale.blob_port();
  endpoints.queue_port = stale.queue_port();
  endpoints.table_port = stale.table_port();
  start();
  const std::string warn = "Port " + std::to_string(endpoints.blob_port) + " already in use — killing stale azurite process…";
  // The waits follow the handler's own order: the loop runs up to the warning, real time passes
  // until the old port closes, then the loop goes on to start the new child. Running the loop
  // straight through could use up its virtual time before the old process is gone.
  ASSERT_TRUE(loop.run_until([&] { return has(warn); })) << testing::PrintToString(msgs());
  // The kill is under way on the pool; the port closes in real time.
  ASSERT_TRUE(wait_real([&] { return !port_accepts(endpoints.blob_port); }, test_env::kPatience));
  until_real_azurite_listens();
  ASSERT_TRUE(settle_state(ServiceState::Running)) << testing::PrintToString(msgs());
  // The warning comes before the command line, so the stale process is dealt with before a new one
  // is launched.
  EXPECT_EQ(msgs().front(), warn);
  EXPECT_TRUE(has(ready_line()));
  EXPECT_NE(stale.pid(), process->child()->pid());
  // Frees the port, which the foreign listeners below bind in turn.
  loop.block_on(handle_stop(state, process, console));

  // A listener that is not an Azurite is named and left alone, also one whose
  // file name holds the word.
  test_env::TempDir elsewhere;
  // The line comes once the socket listens, as http.server's own does.
  const std::string serve = "import http.server, sys\n"
                            "s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), "
                            "http.server.SimpleHTTPRequestHandler)\n"
                            "print('Serving HTTP', flush=True)\ns.serve_forever()\n";
  elsewhere.write("azurite-sync.py", serve);
  // Same server under the bare name `azurite`: even a script called exactly that must not be taken
  // for the real program.
  elsewhere.write("azurite", serve);
  const std::string port = std::to_string(endpoints.blob_port);
  const std::vector<std::vector<std::string>> foreigners = {
      {"python3", "-u", "-m", "http.server", port, "--bind", "127.0.0.1"},
      {"python3", "-u", (elsewhere.path() / "azurite-sync.py").string(), port},
      {"python3", "-u", (elsewhere.path() / "azurite").string(), port},
  };
  for (const auto& argv : foreigners) {
    // Element 2 tells the rounds apart: "-m" for the module, the script's path for the other two.
    SCOPED_TRACE(argv[2]);
    // Lives for one round, because the next listener needs the same port.
    peers::PeerProcess foreign({argv, {}, elsewhere.path()});
    // Without this wait the start could find the port still free and launch the real Azurite
    // instead of meeting the listener.
    ASSERT_TRUE(foreign.wait_for_line([](const std::string& l) { return l.find("Serving HTTP") != std::string::npos; },
                                      test_env::kPatience))
        << foreign.output();
    // Cleared so that the comparison below covers the round's whole output: one refusal and no
    // command line.
    console.set({});
    start();
    ASSERT_TRUE(settle_state(ServiceState::Stopped)) << testing::PrintToString(msgs());
    // The message names the listener's working folder with links resolved, hence canonical(); a
    // temporary folder may itself be reached through a link.
    EXPECT_EQ(msgs(), (Strings{"⛔ Port " + port + " is held by another program (PID " + std::to_string(foreign.pid()) +
                               ", " + fs::canonical(elsewhere.path()).string() + ") — stop it first."}));
    EXPECT_FALSE(foreign.exit_status()) << "someone else's listener is left alone";
    EXPECT_TRUE(port_accepts(endpoints.blob_port));
    EXPECT_FALSE(process->holds());
  }
}

// Past the first bound a child still running is still starting: it is left
// to bind, and only the long bound stops it.
TEST_F(AzuritePeer, PortsThatBindLateAreWaitedForAndNeverBindingStopsItAtTheLongBound) {
  const std::string still_starting =
      "⏳ Azurite is still starting: its ports have not bound after 15 s (the machine may be busy). Waiting…";
  for (const bool binds_late : {true, false}) {
    SCOPED_TRACE(binds_late ? "binds late" : "never binds");
    // The first round logs the same notice, and has() would find that old line in the second
    // round.
    console.set({});
    peers::FakeCommands fakes;
    // Its blob port binds a while after it started, in real time, as a
    // loaded machine's Azurite does.
    fakes.add("azurite", json::array({{{"args", {"--help"}}, {"stdout", "Usage: azurite [options]\n"}},
                                      {{"script", json::array({{{"serve", {{"port", endpoints.blob_port},
                                                                           {"after_ms", 1000}}}}})}}}));
    AzuriteSettings s = settings;
    s.tool_roots = roots({});
    use(s);
    start();
    // The usual helper does not fit here, since it waits for three open ports and the script opens
    // just the blob port.
    ASSERT_TRUE(loop.run_until([&] { return process->holds(); }));
    const pid_t child = process->child()->pid();
    // Both bounds are measured from the moment the child is held: the notice at 15 s, the stop at
    // 180 s. The virtual clock lets them be compared exactly.
    const auto started = loop.elapsed();
    ASSERT_TRUE(loop.run_until([&] { return has(still_starting); }, 5min)) << testing::PrintToString(msgs());
    EXPECT_EQ(loop.elapsed() - started, 15s);
    EXPECT_EQ(state.peek(), ServiceState::Starting);
    ASSERT_TRUE(process->holds());
    EXPECT_EQ(process->child()->pid(), child);
    EXPECT_TRUE(process->child()->running()) << "a child still starting is not killed";
    // The queue and table ports are opened by two unrelated servers, which is enough because
    // readiness is judged by the ports accepting. They live until the end of this block, past the
    // stop.
    if (binds_late) {
      // The last ports bind while the watch waits.
      peers::PeerProcess queue({{"python3", "-u", "-m", "http.server", std::to_string(endpoints.queue_port), "--bind",
                                 "127.0.0.1"},
                                {},
                                temp.path()});
      peers::PeerProcess table({{"python3", "-u", "-m", "http.server", std::to_string(endpoints.table_port), "--bind",
                                 "127.0.0.1"},
                                {},
                                temp.path()});
      // Every port binds in real time, the child's own too: the watch's
      // virtual passes resume only once all of them accept.
      ASSERT_TRUE(wait_real([&] { return all_ports_accept(); }, test_env::kPatience));
      ASSERT_TRUE(settle_state(ServiceState::Running)) << testing::PrintToString(msgs());
      EXPECT_EQ(msgs().back(), ready_line());
      EXPECT_EQ(process->child()->pid(), child);
      loop.block_on(handle_stop(state, process, console));
      continue;
    }
    // In this round the blob port may open, but queue and table do not, and a partly bound Azurite
    // does not count as ready. 165 s of the long bound remain, well inside the ten minutes
    // allowed.
    ASSERT_TRUE(settle_state(ServiceState::Stopped, 10min)) << testing::PrintToString(msgs());
    EXPECT_EQ(loop.elapsed() - started, 180s);
    EXPECT_EQ(msgs().back(),
              "⚠ Azurite ran for 3 min without binding its ports — stopped it. Check the Azurite tab for errors.");
    // The child that never became ready is stopped, so Start starts again.
    // Its end is posted by reader threads, outside the virtual clock.
    ASSERT_TRUE(test_env::eventually([&] {
      // Each try drains what the reader threads have posted; without it the child's end would not
      // be handled and holds() would stay true.
      loop.run_until_idle();
      return !process->holds();
    }));
    start();
    ASSERT_TRUE(loop.run_until([&] { return process->holds(); })) << testing::PrintToString(msgs());
    // The first child may have been stopped before it could log its call.
    const pid_t again = process->child()->pid();
    ASSERT_TRUE(test_env::eventually([&] {
      const auto calls = fakes.calls("azurite");
      // Matched by pid, since the log may also hold the stopped child's call or a --help call,
      // each from another process.
      return !calls.empty() && calls.back().pid == again;
    }));
    const auto argv = fakes.calls("azurite").back().argv;
    // The scripted --help prints a bare usage line without the switch, so the start must leave it
    // out; the real Azurite in the first test offers it and gets it.
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--disableTelemetry"), 0) << "no switch it does not offer";
  }
}

// A --help that did not answer in time is no answer: the next start asks again.
TEST_F(AzuritePeer, AHelpProbeThatTimedOutIsAskedAgainAtTheNextStart) {
  peers::FakeCommands fakes;
  const json serve = {{"script", json::array({{{"serve", {{"port", endpoints.blob_port}}}}})}};
  const json offers = {{"args", {"--help"}}, {"stdout", "  --disableTelemetry  no telemetry\n"}};
  // The slow answer does contain the switch. It is missing from the first start because its 60 s
  // delay exceeds the 1 s bound, not because the text lacks it.
  json slow = offers;
  slow["sleep_ms"] = 60000;
  struct Probe {
    json help;
    std::chrono::milliseconds bound;
    int switches;
  };
  // Round one times out and expects no switch; round two answers within its bound and expects one.
  // Had the timeout been remembered as "not offered", round two would count 0.
  for (const Probe& probe : {Probe{slow, 1s, 0}, Probe{offers, 60s, 1}}) {
    AzuriteSettings s = settings;
    s.tool_roots = roots({});
    s.help_bound = probe.bound;
    use(s);
    fakes.add("azurite", json::array({probe.help, serve}));
    start();
    // Just the blob port is served, so Running is not awaited: the arguments are settled once the
    // child is held.
    ASSERT_TRUE(loop.run_until([&] { return process->holds(); })) << testing::PrintToString(msgs());
    const pid_t started = process->child()->pid();
    // The child logs its call in real time, after it is held. Its pid tells it from the --help
    // calls and from the earlier round.
    ASSERT_TRUE(test_env::eventually([&] {
      const auto calls = fakes.calls("azurite");
      return !calls.empty() && calls.back().pid == started;
    }));
    const auto argv = fakes.calls("azurite").back().argv;
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--disableTelemetry"), probe.switches) << testing::PrintToString(argv);
    // Ends the round's child so that the next start launches a new one and has to decide on the
    // switch again.
    loop.block_on(handle_stop(state, process, console));
  }
}

TEST_F(AzuritePeer, ResetWipesTheDataStartsAzuriteThenTheHost) {
  peers::FakeCommands fakes;
  fakes.add("func", R"([{"args": ["start"], "sleep_ms": 60000}])");
  test_env::TempDir project;
  project.write("host.json", "{}");
  project.write("local.settings.json", R"({"Values": {}})");
  endpoints.management_port = peers::free_port();
  func_start::HostSettings host;
  host.tool_roots = roots({});
  host.stop_grace = 200ms;
  func_start::set_host_settings(host);
  // Three entries sit directly in the data folder: this file, debug.log and the folder blobs. The
  // wipe reports 3 items, so blobs/x counts as part of its folder.
  temp.write("azurite/__azurite_db_table__.json", "{ cut short");
  temp.write("azurite/debug.log", "old");
  temp.write("azurite/blobs/x", "data");

  func_state.set(ServiceState::Running);
  func_start::WorkflowsCell workflows;
  func_start::NamesCell with_runs;
  func_start::MarksCell since;
  // Declared after the cells the reset works on, so it is destroyed before them.
  rt::Scope scope;
  // Spawned rather than awaited: the reset starts a real Azurite, and the test has to wait for its
  // ports in real time while the reset is still under way.
  scope.spawn(handle_reset(endpoints, state, process, func_state, func_process, workflows, with_runs, since, console,
                           project.path(), {}));
  until_real_azurite_listens();
  // func_state was set to Running above, so this wait means something only because the line before
  // it has run the loop until the new Azurite is held, by which time the reset has stopped func.
  ASSERT_TRUE(loop.run_until([&] { return func_state.peek() == ServiceState::Running; }, 5min))
      << testing::PrintToString(msgs());
  const Strings m = msgs();
  EXPECT_EQ(m[0], "⟳ Resetting Azurite — stopping func and Azurite…");
  EXPECT_EQ(m[1], "Azurite data wiped (3 item(s)) — starting fresh…");
  EXPECT_TRUE(has(ready_line()));
  EXPECT_TRUE(has("Azurite clean — restarting func to recreate run-history tables…"));
  EXPECT_EQ(state.peek(), ServiceState::Running);
  // A new file or none at all passes; what must be gone is the truncated text.
  EXPECT_NE(test_env::read_file(endpoints.azurite_dir / "__azurite_db_table__.json"), "{ cut short");
  EXPECT_FALSE(fs::exists(endpoints.azurite_dir / "blobs"));
  EXPECT_TRUE(fakes.wait_for_calls("func", 1, test_env::kPatience));
}

TEST_F(AzuritePeer, AResetThatCannotWipeStartsNothing) {
  temp.write("plain-file", "x");
  // The parent is a plain file, so no folder can exist below it and clearing fails with "Not a
  // directory".
  endpoints.azurite_dir = temp.path() / "plain-file" / "azurite";
  state.set(ServiceState::Running);
  func_state.set(ServiceState::Running);
  // Can be awaited in one go, since no real process is started whose ports would need real time.
  loop.block_on(handle_reset(endpoints, state, process, func_state, func_process, {}, {}, {}, console, temp.path(), {}));
  EXPECT_EQ(msgs(), (Strings{"⟳ Resetting Azurite — stopping func and Azurite…",
                             "Could not clear " + endpoints.azurite_dir.string() + ": Not a directory"}));
  // func is stopped before the wipe is tried and is not brought back when the wipe fails.
  EXPECT_EQ(func_state.peek(), ServiceState::Stopped);
  EXPECT_EQ(state.peek(), ServiceState::Running) << "left as it was";
  EXPECT_FALSE(process->holds());

  // A data folder that is a link is refused before anything starts.
  fs::create_directories(temp.path() / "target");
  // The link leads to an existing, usable folder, so the refusal can come only from its being a
  // link.
  fs::create_symlink(temp.path() / "target", temp.path() / "linked");
  endpoints.azurite_dir = temp.path() / "linked";
  console.set({});
  start();
  ASSERT_TRUE(settle_state(ServiceState::Stopped));
  EXPECT_EQ(msgs(), (Strings{"❌ Azurite's data folder " + endpoints.azurite_dir.string() +
                             " cannot be used: it is a symbolic link. Remove it, then start Azurite again."}));
  // Nothing was written through the link either.
  EXPECT_FALSE(fs::exists(temp.path() / "target" / "debug.log"));
}

}  // namespace
}  // namespace handlers::azurite
