// The Service Bus emulator's lifecycle with a scripted `docker` (its compose
// calls logged, `up` printing the emulator's lines) and the AMQP test broker
// standing in for the emulator's port.
#include "handlers/sb_emulator.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rt/exit_work.h"
#include "platform/rt/loop.h"
#include "platform/text/unicode.h"
#include "services/emulator_credentials.h"
#include "services/sb_emulator_config.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace handlers::sb_emulator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using services::LogLevel;
using services::process::ServiceState;
using Strings = std::vector<std::string>;

const char* const kMountLine = "Error: /ServiceBus_Emulator/ConfigFiles/Config.json was not found\n";

// Gives the handlers their own folders, port and scripted `docker`. Two clocks are at work: timers
// run on the loop's virtual clock, while the child processes and the threads reading their output
// run in real time. Tests therefore use run_until for what the loop drives, and eventually or
// wait_for_calls for what a child does.
class SbEmulatorPeer : public ::testing::Test {
 protected:
  SbEmulatorPeer() {
    endpoints.sb_emulator_dir = work.path() / "sb-emulator";
    endpoints.sb_port = port;
    EmulatorSettings s;
    // These paths are never created and the list of extra folders is empty, so what is installed
    // on the machine running the tests has no part in the result.
    s.former = work.path() / "none" / "Config.json";
    services::runtime_manager::ToolRoots roots;
    roots.dev_bin = work.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    s.tool_roots = roots;
    // Kept short because these waits cost real time: sixty probes of a silent broker at 100 ms
    // come to about 6 s.
    s.probe_bound = 100ms;
    s.stop_grace = 200ms;
    // The settings are global, so they must be in place before the first start, and the destructor
    // puts the defaults back for the tests that follow.
    set_emulator_settings(s);
    project.write("local.settings.json", R"({"Values": {}})");
    // The trigger on the queue `orders` is what the start finds in the project; it is behind the
    // "Pre-creating queues: orders" line and the queue in the regenerated Config.json.
    project.write("wf/workflow.json", R"({"definition": {"triggers": {"t": {"type": "ServiceProvider",
        "inputs": {"parameters": {"queueName": "orders"},
        "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus",
        "operationId": "receiveQueueMessages"}}}}}})");
  }
  ~SbEmulatorPeer() override {
    // Most scripts let `up` sleep for 60 s, so a child still held is stopped here, while the loop
    // that block_on needs is alive.
    if (holder->holds()) loop.block_on(holder->stop(100ms));
    set_emulator_settings({});
  }

  fs::path compose() const { return work.path() / "sb-emulator" / "docker-compose.yml"; }
  // Scripts the two compose calls of a start: the clean-up `down`, which succeeds at once, and
  // `up`, which prints SCRIPT and then sleeps. With a sleep of 0 it exits after its lines; with
  // 60000 it outlasts the test and has to be stopped.
  void docker_up(json script, int sleep_ms) {
    fakes.add("docker", json::array({{{"args", {"compose", "-f", "*", "down", "**"}}, {"exit", 0}},
                                     {{"args", {"compose", "-f", "*", "up"}}, {"script", script},
                                      {"sleep_ms", sleep_ms}}}));
  }
  // Only begins the start: the state is Starting on return, and the `down`, the `up` and the
  // probing happen as the loop is turned.
  void start() { handle_start(endpoints, state, holder, console, lines, project.path()); }
  Strings msgs() const {
    Strings out;
    for (const auto& l : console.peek()) out.push_back(l.msg);
    return out;
  }
  // Compares whole messages, so a count of 1 also shows that the line was not repeated.
  std::size_t count(const std::string& msg) const {
    const auto m = msgs();
    return static_cast<std::size_t>(std::count(m.begin(), m.end(), msg));
  }
  // The arguments of the logged calls, one string a call in the order they were made, such as
  // "compose -f FILE up".
  Strings docker_argv() const {
    Strings out;
    for (const auto& call : fakes.calls("docker")) {
      std::string joined;
      for (const auto& a : call.argv) joined += (joined.empty() ? "" : " ") + a;
      out.push_back(joined);
    }
    return out;
  }
  // Runs until the `up` child is held, then until it ends by itself.
  void until_up_exits() {
    // The holder gets its child after the clean-up `down` has ended, so the loop has to be turned
    // first.
    ASSERT_TRUE(loop.run_until([&] { return holder->holds(); })) << testing::PrintToString(msgs());
    auto child = holder->child();
    // Blocks in real time without turning the loop, so the handling of the exit is still to come
    // when this returns; the caller's next run_until sees it.
    ASSERT_TRUE(child && child->wait_for(test_env::kPatience).has_value());
  }

  rt::TestLoop loop;
  peers::FakeCommands fakes;
  test_env::TempDir work;
  test_env::TempDir project;
  // Nothing is set to listen on this port. Tests that need an answer put a broker's port into the
  // endpoints before they start.
  const int port = peers::free_port();
  services::LocalEndpoints endpoints;
  StateCell state;
  LinesCell lines;
  utils::Console console;
  services::process::SharedProcess holder = std::make_shared<services::process::ManagedProcess>();
};

// The emulator says so on either stream, with or without a word such as
// "error" in the line.
TEST_F(SbEmulatorPeer, AnEmptyConfigMountIsExplainedOnceAndEndsQuietly) {
  struct Case {
    const char* stream;
    std::string line;
  };
  const Case cases[] = {
      {"stderr", kMountLine},
      {"stdout", "Emulator config file /ServiceBus_Emulator/ConfigFiles/Config.json was not found.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stream);
    console.set({});
    lines.set({});
    // The same line is printed twice, which must give one explanation in the console and one shown
    // line marked (×2).
    docker_up(json::array({{{k.stream, k.line}}, {{k.stream, k.line}}}), 0);
    // The log of calls grows through both cases, so the calls of the earlier one are cut off
    // below.
    const std::size_t calls_before = fakes.calls("docker").size();
    start();
    EXPECT_EQ(state.peek(), ServiceState::Starting);
    until_up_exits();
    ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped && !holder->holds(); }, 10min));

    const std::string folder = (work.path() / "sb-emulator").string();
    EXPECT_EQ(count("❌ The emulator's config mount is empty — Docker cannot see " + folder +
                    ". Docker Desktop: add the folder under Settings → Resources → File sharing. Colima/Lima/Rancher: "
                    "restart the VM with that path mounted, e.g. `colima start --mount " + folder + ":w`."),
              1u);
    // The explanation takes the place of the general warning about not binding; a user should not
    // get both.
    EXPECT_EQ(count("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors."), 0u);
    const std::string shown(text::trim_white_space(k.line));
    EXPECT_EQ(lines.peek().lines, (Strings{shown + "  (×2)"}));
    Strings calls = docker_argv();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before));
    // The `down` comes first and drops volumes and orphans, so `up` does not meet containers left
    // by an earlier run.
    EXPECT_THAT(calls, ::testing::ElementsAre("compose -f " + compose().string() +
                                                  " down --volumes --remove-orphans --timeout 10",
                                              "compose -f " + compose().string() + " up"));
    const Strings m = msgs();
    ASSERT_GE(m.size(), 3u);
    // Config.json is on disk before the `up` line is logged. The reset test relies on this order
    // when it reads the file.
    EXPECT_EQ(m[0], "✅ Config.json written to " + folder + " (namespace: sbemulatorns, logging: Console)");
    EXPECT_EQ(m[1], "Pre-creating queues: orders");
    EXPECT_EQ(m[2], "$ docker compose -f " + compose().string() + " up");
  }
}

TEST_F(SbEmulatorPeer, ABrokerThatAnswersMakesItRunningAndPointsTheProjectAtIt) {
  peers::AmqpBroker broker;
  endpoints.sb_port = broker.port();
  const std::string noise = "Trc Id=\"1\" chatter\n";
  // Three equal lines should fold into one ending in (×3). The long sleep keeps `up` alive while
  // the broker is probed.
  docker_up(json::array({{{"stderr", noise}}, {{"stderr", noise}}, {{"stderr", noise}}}), 60000);
  start();
  // Waits for the message as well as the state, since the settings file is read further down and
  // must have been updated by then.
  ASSERT_TRUE(loop.run_until([&] {
    return state.peek() == ServiceState::Running &&
           count("✅ local.settings.json updated — serviceBus_connectionString set to emulator.") == 1;
  })) << testing::PrintToString(msgs());
  // The lines come from reader threads, in real time.
  ASSERT_TRUE(test_env::eventually([&] {
    // The reader threads hand their lines to the loop, so it has to be turned between looks or the
    // cell would never change.
    loop.run_until_idle();
    return !lines.peek().empty() && lines.peek().lines.back().ends_with("(×3)");
  })) << testing::PrintToString(lines.peek().lines);
  EXPECT_EQ(count("⏳ Port open — waiting for AMQP broker…"), 1u);
  EXPECT_EQ(count("Service Bus emulator ready — AMQP :" + std::to_string(broker.port()) +
                  " (see Service Bus tab for logs)"),
            1u);
  // The connection string goes into the settings file with its key, but no console line may show
  // the key.
  const std::string key = services::emulator_credentials::current().service_bus_key;
  for (const auto& m : msgs()) EXPECT_EQ(m.find(key), std::string::npos) << m;
  EXPECT_NE(test_env::read_file(project.path() / "local.settings.json").find("UseDevelopmentEmulator=true"),
            std::string::npos);

  // After a stop, the next start finds the setting in place.
  loop.block_on(handle_stop(endpoints, state, holder, console));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  EXPECT_EQ(count("Service Bus emulator stopped."), 1u);
  // A stop runs a plain `down`, without the --volumes of the clean-up at a start.
  EXPECT_EQ(docker_argv().back(), "compose -f " + compose().string() + " down");
  // Cleared so that the count below is about the second start alone. That one leaves the setting
  // as it is and shows the connection string masked.
  console.set({});
  start();
  ASSERT_TRUE(loop.run_until([&] { return count("ℹ serviceBus_connectionString already set — emulator conn str: " +
                                                services::sb_emulator_config::masked_connection_string()) == 1;
  })) << testing::PrintToString(msgs());
}

TEST_F(SbEmulatorPeer, ABrokerThatNeverAnswersGivesUpAfterSixtyProbes) {
  peers::AmqpBroker broker;
  // The broker takes connections but never speaks, so the port counts as open while the emulator
  // is never ready.
  broker.set_fault(peers::FaultMode::Silent);
  endpoints.sb_port = broker.port();
  docker_up(json::array(), 60000);
  start();
  const auto before = loop.elapsed();
  ASSERT_TRUE(loop.run_until([&] { return count("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors.") == 1; },
                             10min))
      << testing::PrintToString(msgs());
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  EXPECT_EQ(count("⏳ Port open — waiting for AMQP broker…"), 1u);
  // Sixty probes about a second apart make 60 s of virtual time; the window of one second around
  // that catches a probe too many or too few.
  EXPECT_GE(loop.elapsed() - before, 60s + 500ms);
  EXPECT_LT(loop.elapsed() - before, 61s + 500ms);
  // The `up` that never became ready is stopped, so the next Start starts.
  // Its end is posted by reader threads, outside the virtual clock.
  ASSERT_TRUE(test_env::eventually([&] {
    loop.run_until_idle();
    return !holder->holds();
  }));
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  // The child ends because the handler stopped it, so its end must not be reported like a crash.
  for (const auto& m : msgs()) EXPECT_EQ(m.find("exited (code"), std::string::npos) << "a give-up is not an exit";
  start();
  ASSERT_TRUE(loop.run_until([&] { return holder->holds(); })) << testing::PrintToString(msgs());
  // Two starts with a `down` and an `up` each make four calls. The holder has its child before the
  // script has logged the call, hence the wait.
  ASSERT_TRUE(fakes.wait_for_calls("docker", 4, test_env::kPatience));
  EXPECT_EQ(docker_argv().back(), "compose -f " + compose().string() + " up");
}

// A Start clicked while the `up` of a start that gave up is still being
// stopped (it takes its grace to go) waits for it, then starts again.
TEST_F(SbEmulatorPeer, AStartWhileAGivenUpStartIsStoppingStartsAgain) {
  peers::AmqpBroker broker;
  broker.set_fault(peers::FaultMode::Silent);
  endpoints.sb_port = broker.port();
  EmulatorSettings s = emulator_settings();
  // Longer than the fixture's 200 ms. Together with the ignored SIGTERM it keeps the first `up`
  // alive long enough for the second start to meet it.
  s.stop_grace = 1s;
  set_emulator_settings(s);
  // The first `up` rule is good for one call, so the second start falls through to the last rule,
  // whose `up` can be stopped normally.
  fakes.add("docker", json::array({{{"args", {"compose", "-f", "*", "down", "**"}}, {"exit", 0}},
                                   {{"args", {"compose", "-f", "*", "up"}},
                                    {"ignore_sigterm", true},
                                    {"sleep_ms", 60000},
                                    {"times", 1}},
                                   {{"args", {"compose", "-f", "*", "up"}}, {"sleep_ms", 60000}}}));
  start();
  ASSERT_TRUE(loop.run_until([&] { return count("⚠ SB emulator didn't bind in 4 min — see Service Bus tab for errors.") == 1; },
                             10min))
      << testing::PrintToString(msgs());
  EXPECT_EQ(state.peek(), ServiceState::Stopped);
  // Kept so that the child of the second start can be told from this one; holds() alone would be
  // true for either.
  const auto first = holder->child();
  ASSERT_TRUE(first) << "still being stopped";

  start();
  ASSERT_TRUE(loop.run_until([&] { return holder->holds() && holder->child() != first; }))
      << testing::PrintToString(msgs());
  // The new child is taken on after the old one has ended, so two `up` processes never share the
  // holder.
  EXPECT_FALSE(first->running());
  EXPECT_EQ(state.peek(), ServiceState::Starting);
  for (const auto& m : msgs()) EXPECT_EQ(m.find("Process already started"), std::string::npos) << m;
  ASSERT_TRUE(fakes.wait_for_calls("docker", 4, test_env::kPatience));
  EXPECT_EQ(docker_argv().back(), "compose -f " + compose().string() + " up");
}

// Closing the window (the holder goes) or ending the program takes the
// containers down as Stop does, then stops `up`, and the end waits for both.
TEST_F(SbEmulatorPeer, EveryEndWithoutAStopTakesTheContainersDown) {
  docker_up(json::array(), 60000);
  for (const bool screen_goes : {true, false}) {
    SCOPED_TRACE(screen_goes ? "the window closes" : "the program ends");
    // The start's clean-up `down`, then `up`.
    const std::size_t before = fakes.calls("docker").size() + 2;
    start();
    ASSERT_TRUE(loop.run_until([&] { return holder->holds(); })) << testing::PrintToString(msgs());
    const auto child = holder->child();
    // Without this wait the `up` could be logged after the exit work began and the cut at `before`
    // would be off by one.
    ASSERT_TRUE(fakes.wait_for_calls("docker", before, test_env::kPatience));
    if (screen_goes) {
      // Drops the fixture's reference, as closing the window does. A new holder follows at once
      // because the next pass and the destructor both use it.
      holder.reset();
      holder = std::make_shared<services::process::ManagedProcess>();
    }
    // Returns once the `down` has run and `up` is gone, so both can be checked straight away
    // without turning the loop.
    ASSERT_TRUE(rt::finish_exit_work(test_env::kPatience));
    EXPECT_FALSE(child->running());
    Strings calls = docker_argv();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(calls, (Strings{"compose -f " + compose().string() + " down"}));
    // Work still posted runs first, so it cannot change the state after it is set by hand for the
    // next pass.
    loop.run_until_idle();
    state.set(ServiceState::Stopped);
  }
}

// Docker without its compose plugin reads "-f" as one of its own flags.
TEST_F(SbEmulatorPeer, ADockerWithoutComposeIsNamed) {
  // The rule matches any compose call, so the very first one, the clean-up `down`, fails. The
  // start must end there: the log below holds that one call and no `up`.
  fakes.add("docker", R"([{"args": ["compose", "**"], "stderr": "unknown shorthand flag: 'f' in -f\nSee 'docker --help'.\n",
                           "exit": 125}])");
  start();
  ASSERT_TRUE(loop.run_until([&] { return state.peek() == ServiceState::Stopped; })) << testing::PrintToString(msgs());
  EXPECT_EQ(msgs().back(),
            "❌ `docker compose` is missing — this Docker has no Compose plugin. Install Docker Compose v2 (the "
            "docker-compose-plugin package, or Docker Desktop), then start the emulator again.");
  EXPECT_EQ(docker_argv(), (Strings{"compose -f " + compose().string() + " down --volumes --remove-orphans --timeout 10"}));
  EXPECT_FALSE(holder->holds());
}

TEST_F(SbEmulatorPeer, StopWithoutComposeFileRunsNoDockerAndResetAlwaysRestarts) {
  fakes.add("docker", R"([{"args": ["compose", "-f", "*", "down", "**"], "exit": 0},
                          {"args": ["compose", "-f", "*", "up"], "exit": 1}])");
  // No compose file has been written yet, so there is nothing for docker to take down, but the
  // user still gets the closing message.
  loop.block_on(handle_stop(endpoints, state, holder, console));
  EXPECT_TRUE(fakes.calls("docker").empty());
  EXPECT_EQ(msgs(), (Strings{"Service Bus emulator stopped."}));

  // Leftovers of an earlier start: a compose file gives the reset something to take down, and the
  // queue `stale-one` must not survive it.
  work.write("sb-emulator/docker-compose.yml", "name: x\n");
  work.write("sb-emulator/Config.json", R"({"UserConfig": {"Namespaces": [{"Name": "sbemulatorns",
      "Queues": [{"Name": "stale-one"}]}]}})");
  console.set({});
  // The emulator is not running at this point, and the reset starts it all the same.
  loop.block_on(handle_reset(endpoints, state, holder, console, lines, project.path()), 10min);
  // The reset's own `down --volumes` comes ahead of the clean-up `down` of the start that follows.
  EXPECT_EQ(docker_argv().front(), "compose -f " + compose().string() + " down --volumes");
  Strings m = msgs();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0], "⟳ Resetting SB Emulator — stopping containers and wiping state…");
  EXPECT_EQ(m[1], "🗑 Config.json removed — will be regenerated with correct settings.");
  EXPECT_EQ(m[2], "✅ Reset complete — restarting SB Emulator…");
  // The reset returns with the restart merely begun, so the loop has to be turned before the new
  // file can be read.
  EXPECT_EQ(state.peek(), ServiceState::Starting);
  ASSERT_TRUE(loop.run_until([&] { return count("$ docker compose -f " + compose().string() + " up") == 1; }))
      << testing::PrintToString(msgs());
  auto doc = test_env::read_file(work.path() / "sb-emulator" / "Config.json");
  EXPECT_EQ(doc.find("stale-one"), std::string::npos) << "the reset drops carried-over queues";
  // The new file takes its queue from the project's workflow, not from the old Config.json.
  EXPECT_NE(doc.find("orders"), std::string::npos);
}

}  // namespace
}  // namespace handlers::sb_emulator
