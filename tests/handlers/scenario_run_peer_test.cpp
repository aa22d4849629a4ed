// Running scenarios from the Tests view: the queue preparation with a scripted
// `docker` and the AMQP test broker under a temporary HOME, the emulator
// wait on the virtual clock, the orchestration's lines and summaries, and the
// Functions host restart hook against the fake management host.
#include "handlers/scenario_run.h"

#include <signal.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "services/scenario/run_support.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/fake_command.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace handlers::scenario_run {
namespace {

namespace fs = std::filesystem;
using namespace services::scenario;
using namespace std::chrono_literals;
using nlohmann::json;

// Only these four fields take part in the comparisons; the defaulted equality lets ElementsAre
// match a whole line at once.
struct Line {
  std::size_t index;
  std::string label;
  StepOutcome outcome;
  std::string detail;
  bool operator==(const Line&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so a failed match prints the fields instead
// of raw bytes. The outcome appears as its enum number.
void PrintTo(const Line& l, std::ostream* os) {
  *os << l.index << " " << l.label << " " << static_cast<int>(l.outcome) << " " << l.detail;
}
std::vector<Line> lines_of(const std::vector<StepResult>& results) {
  std::vector<Line> out;
  for (const auto& r : results) out.push_back({r.index, r.label, r.outcome, r.detail});
  return out;
}

// The tests hand Scope::spawn a task without a value, so this awaits the run and drops its lines.
// The tests that use it read the cells and the disk instead.
rt::Task<void> discard(rt::Task<std::optional<std::vector<StepResult>>> task) { (void)co_await std::move(task); }

// Running, not a zombie.
bool alive(pid_t pid) {
  // The kernel writes "pid (name) state ...", and the name may itself hold spaces or brackets, so
  // the search takes the last ')'. In "4242 (sleep) S 1" it is at index 11 and the state at 11 + 2
  // = 13.
  std::string stat = test_env::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  // An empty text has no ')' and counts as not alive. The size check keeps the index in range when
  // the text is cut short.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The pid a helper wrote into FILE (bounded wait).
pid_t wait_for_pid(const fs::path& file) {
  std::string text;
  // The helper's echo ends the number with a newline, so waiting for it avoids parsing a
  // half-written pid. The helper is a real process, so the wait sleeps in real time and not on the
  // loop's clock.
  EXPECT_TRUE(test_env::finishes_within(test_env::kPatience, [&] {
    while ((text = test_env::read_file(file)).empty() || text.back() != '\n') std::this_thread::sleep_for(20ms);
  }));
  return text.empty() ? -1 : std::stoi(text);
}

// Gives each test its own loop, project directory and result cells. The emulator settings and stop
// bounds are set through free functions and outlive the fixture object, so the destructor has to
// put them back.
class ScenarioRun : public ::testing::Test {
 protected:
  ScenarioRun() {
    // Nothing listens on the emulator's port unless a test starts a broker.
    context.endpoints.sb_port = peers::free_port();
    // Short bounds keep a stop or a probe from holding up a test for long.
    sb_emulator::EmulatorSettings emulator;
    emulator.stop_grace = 200ms;
    emulator.probe_bound = 100ms;
    set_sb_emulator(emulator);
    context.project_dir = project.path();
    set_stop_bounds({200ms, 5000ms});
  }
  // An emulator process still held is stopped first, while the loop and the short settings are in
  // force. Members are destroyed only after this body, so block_on still has its loop.
  ~ScenarioRun() override {
    if (sb.process->holds()) loop.block_on(sb.process->stop(100ms));
    sb_emulator::set_emulator_settings({});
    set_stop_bounds({});
  }
  // Takes the settings by value because it fills in the tool roots before passing them on. A
  // missing bin directory and an empty list of extra directories keep tools installed there from
  // being picked instead of the scripted ones.
  void set_sb_emulator(sb_emulator::EmulatorSettings emulator) {
    services::runtime_manager::ToolRoots roots;
    roots.dev_bin = project.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    emulator.tool_roots = roots;
    sb_emulator::set_emulator_settings(emulator);
  }
  fs::path work_dir() const { return context.endpoints.sb_emulator_dir; }
  fs::path config() const { return work_dir() / "Config.json"; }
  // The service's own writer makes the file, so it has the layout the code under test reads. An
  // empty list still creates a config, one without queues.
  void write_config(const std::vector<std::string>& queues) {
    std::vector<services::sb_emulator_config::EmulatorQueue> list;
    for (const auto& q : queues) list.push_back({q, false});
    fs::create_directories(work_dir());
    std::ofstream(config()) << services::sb_emulator_config::config_json(list);
  }
  // Joins each recorded argument list with single spaces, so {"compose", "-f", "x", "up"} becomes
  // "compose -f x up" and a test can look for the ending " up".
  std::vector<std::string> docker_calls() const {
    std::vector<std::string> out;
    for (const auto& call : fakes.calls("docker")) {
      std::string joined;
      for (const auto& a : call.argv) joined += (joined.empty() ? "" : " ") + a;
      out.push_back(joined);
    }
    return out;
  }
  // Runs one scenario to its end, with a limit of 30 minutes on the loop's clock. No value means
  // that the run ended before its steps; a value holds the lines, failed ones included.
  std::optional<std::vector<StepResult>> run(Scenario scenario) {
    return loop.block_on(run_one(std::move(scenario), context, project.path(), sb, results, status), 30min);
  }
  Scenario scenario(std::string name, std::vector<Step> steps) {
    Scenario s;
    s.name = std::move(name);
    s.steps = std::move(steps);
    return s;
  }

  // Declared first and so destroyed last, after the cells and the process handle that the tasks
  // work with.
  rt::TestLoop loop;
  peers::FakeCommands fakes;
  test_env::TempDir project;
  RunContext context;
  // The tests read the emulator's state through this shared process handle: holds() turns true
  // once a process has been started into it.
  SbCells sb{{}, std::make_shared<services::process::ManagedProcess>(), {}, {}};
  ResultsCell results;
  StatusCell status;
  RunningCell running;
};

TEST_F(ScenarioRun, QueuesAlreadyInTheConfigDoNotRestartTheEmulator) {
  peers::AmqpBroker broker;
  // Replaces the unused port from the constructor, so the emulator counts as already up.
  context.endpoints.sb_port = broker.port();
  write_config({"orders"});
  // The scripted docker would succeed, so a needless restart would show up as a recorded call and
  // not as an error.
  fakes.add("docker", json::array({{{"exit", 0}}}));
  auto lines = run(scenario("s", {CreateQueue{"orders"}, Sleep{1}}));
  ASSERT_TRUE(lines.has_value());
  EXPECT_THAT(lines_of(*lines), ::testing::ElementsAre(Line{0, "create queue orders", StepOutcome::Passed,
                                                            "queue 'orders' already in Config.json"},
                                                       Line{1, "sleep 1ms", StepOutcome::Passed, "slept 1ms"}));
  // run_one writes no summary of its own, so the preparation message is still the last status.
  // Summaries come from run_single and run_many.
  EXPECT_EQ(status.peek(), std::make_optional(std::pair<std::string, bool>{"Preparing 1 queue(s)…", false}));
  EXPECT_TRUE(docker_calls().empty());
}

TEST_F(ScenarioRun, AnAddedQueueRestartsTheEmulatorOnceAndWaitsForItsPort) {
  // One of the three names asked for below is already in the config, so two have to be added.
  write_config({"orders"});
  std::ofstream(work_dir() / "docker-compose.yml") << "services: {}\n";
  // The `down` call exits at once, while `up` stays in the foreground for 60 seconds, which gives
  // sb.process a live process to hold.
  fakes.add("docker", json::array({{{"args", {"compose", "-f", "*", "down", "**"}}, {"exit", 0}},
                                   {{"args", {"compose", "-f", "*", "up"}}, {"sleep_ms", 60000}}}));
  // The task can't simply be blocked on, because the test has to start the broker halfway through
  // it.
  auto task = prepare_queues({"new-a", "orders", "new-b"}, project.path(), sb, context.endpoints);
  std::unique_ptr<peers::AmqpBroker> broker;
  // Declared before the scope and so destroyed after it, because the spawned coroutine writes here
  // through a reference.
  std::optional<Result<void>> done;
  rt::Scope scope;
  // The lambda captures nothing and takes the task and the result as parameters. Parameters live
  // in the coroutine's frame, whereas captures would vanish with this temporary lambda while the
  // coroutine is still suspended.
  scope.spawn([](rt::Task<Result<void>> t, std::optional<Result<void>>& out) -> rt::Task<void> {
    out.emplace(co_await std::move(t));
  }(std::move(task), done));
  // The broker stands in for the emulator once `compose up` ran.
  ASSERT_TRUE(loop.run_until(
      [&] {
        // Starting the broker only once a process is held means the port can't answer before the
        // restart. The null check makes it start once, though the condition is polled many times.
        if (!broker && sb.process->holds()) {
          broker = std::make_unique<peers::AmqpBroker>(std::vector<std::string>{}, context.endpoints.sb_port);
        }
        return done.has_value();
      },
      10min));
  // Collected only to explain a failure: the emulator's console tells more than the error alone.
  std::string console;
  for (const auto& line : sb.log.peek()) console += line.msg + "\n";
  EXPECT_TRUE(done->ok()) << done->error() << "\n" << console;
  // The scripted command runs as a separate process, so its calls are waited for in real time
  // before the list is read.
  EXPECT_TRUE(fakes.wait_for_calls("docker", 3, test_env::kPatience));
  auto calls = docker_calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_THAT(calls.front(), ::testing::HasSubstr(" down"));
  EXPECT_THAT(calls.back(), ::testing::EndsWith(" up"));
  // Two queues were added, yet `up` may run only once: all names go into the config before a
  // single restart.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.ends_with(" up"); }), 1);
  std::string written = test_env::read_file(config());
  EXPECT_THAT(written, ::testing::HasSubstr("\"new-a\""));
  EXPECT_THAT(written, ::testing::HasSubstr("\"new-b\""));
}

TEST_F(ScenarioRun, AnEmulatorThatNeverAnswersEndsTheWaitAfter240s) {
  // Nothing listens on this port. The outer limit of 10 minutes is longer than the 240000 ms under
  // test, so it is the wait's own limit that ends it.
  auto waited = loop.block_on(wait_for_amqp(context.endpoints.sb_port, 240000), 10min);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "the Service Bus emulator did not come back up within 240s");
  // Rules out an early return with the right message. The time passes on the virtual clock, so the
  // test doesn't really take four minutes.
  EXPECT_GE(loop.elapsed(), 240s);
}

TEST_F(ScenarioRun, AnInvalidQueueNameEndsTheRunBeforeItsSteps) {
  write_config({});
  // A line left from an earlier run of the same name. The failed setup has to clear it, or the
  // view would show old results beside the new error.
  results.set({{"bad", {StepResult{}}}});
  auto lines = run(scenario("bad", {CreateQueue{"q!"}, Sleep{1}}));
  // No value, as opposed to an empty list, tells the caller that the steps were never reached.
  EXPECT_FALSE(lines.has_value());
  ASSERT_TRUE(status.peek().has_value());
  // Only the start is compared: scenario name, queue name and the reason. The flag checked next
  // marks the status as an error.
  EXPECT_THAT(status.peek()->first, ::testing::StartsWith("❌ bad: queue setup failed — q!: Invalid queue name 'q!'"));
  EXPECT_TRUE(status.peek()->second);
  EXPECT_TRUE(results.peek().at("bad").empty());
}

TEST_F(ScenarioRun, AFailureSkipsTheRestAndHelpersAreStillStopped) {
  // Left at the default, a helper is stopped when the run ends; the second one opts out below.
  RunProcess helper{"sleep", {"30"}};
  // `$$` is the shell's pid and exec keeps it, so the number in kept.pid is that of the sleep
  // itself.
  RunProcess kept{"sh", {"-c", "echo $$ > kept.pid; exec sleep 30"}};
  kept.stop_at_end = false;
  auto lines = run(scenario("s", {Sleep{1}, helper, kept, RunProcess{"/nonexistent/x"}, Sleep{2}}));
  ASSERT_TRUE(lines.has_value());
  // The failure at index 3 skips step 4 but not the clean-up, which adds a line of its own at
  // index 5. That line counts one helper, because the one with stop_at_end off is left out.
  EXPECT_THAT(lines_of(*lines),
              ::testing::ElementsAre(
                  Line{0, "sleep 1ms", StepOutcome::Passed, "slept 1ms"},
                  Line{1, "run process sleep", StepOutcome::Passed, "started 'sleep 30'"},
                  Line{2, "run process sh", StepOutcome::Passed, "started 'sh -c echo $$ > kept.pid; exec sleep 30'"},
                  Line{3, "run process /nonexistent/x", StepOutcome::Failed,
                       "could not start '/nonexistent/x': No such file or directory"},
                  Line{4, "sleep 2ms", StepOutcome::Skipped, "skipped after an earlier failure"},
                  Line{5, "stop 1 helper process(es)", StepOutcome::Passed, "sleep 30"}));
  // The cell ends up with the same six lines that the run returned, the clean-up line included.
  EXPECT_EQ(results.peek().at("s").size(), 6u);
  EXPECT_FALSE(status.peek().has_value());
  pid_t kept_pid = wait_for_pid(project.path() / "kept.pid");
  // A helper that opted out outlives the run, so the test has to end it itself.
  EXPECT_TRUE(alive(kept_pid));
  ::kill(kept_pid, SIGKILL);
}

TEST_F(ScenarioRun, APassedStepsMessageIsThePreviousResultOfTheNext) {
  // After `sh -c script`, the next argument becomes $0 and the one after it $1. The second "sh"
  // therefore only fills $0, and the replaced placeholder arrives as $1.
  RunProcess echo{"sh", {"-c", "printf %s \"$1\" > prev.txt", "sh", "{{PREV_STEP_RESULT}}"}};
  echo.workdir = project.path().string();
  echo.stop_at_end = false;
  auto lines = run(scenario("s", {Sleep{7}, echo}));
  ASSERT_TRUE(lines.has_value());
  // The step passes as soon as the process has started, so the file may appear later. printf adds
  // no newline, which is why the wait only asks for some text.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [&] {
    while (test_env::read_file(project.path() / "prev.txt").empty()) std::this_thread::sleep_for(20ms);
  }));
  EXPECT_EQ(test_env::read_file(project.path() / "prev.txt"), "slept 7ms");
}

TEST_F(ScenarioRun, ADownServiceGivesOneFailedLine) {
  // A free port with no listener makes the service check fail without any emulator.
  context.cosmos_endpoint = "http://127.0.0.1:" + std::to_string(peers::free_port());
  running.set("c");
  loop.block_on(run_single(scenario("c", {CreateCosmosDatabase{"d"}, Sleep{1}}), context, project.path(), sb,
                           results, status, running));
  auto lines = lines_of(results.peek().at("c"));
  // The service check comes before the steps and its line stands in for them: neither the database
  // step nor the sleep gets a line, not even a skipped one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].index, 0u);
  EXPECT_EQ(lines[0].label, "check local services");
  EXPECT_EQ(lines[0].outcome, StepOutcome::Failed);
  EXPECT_EQ(lines[0].detail, "1 service(s) down:\n  - Cosmos emulator is not reachable on " +
                                 context.cosmos_endpoint.substr(7) + " — Start the Cosmos emulator.");
  EXPECT_EQ(status.peek(), std::make_optional(std::pair<std::string, bool>{"❌ c: 1 step(s) failed", true}));
  // The cell was set before the call, as for a started run, and has to be cleared after a failure
  // too.
  EXPECT_FALSE(running.peek().has_value());
}

TEST_F(ScenarioRun, AnEmptyScenarioPassesWithNoLines) {
  running.set("e");
  loop.block_on(run_single(scenario("e", {}), context, project.path(), sb, results, status, running));
  // at() throws for an unknown name, so this also proves that a run without steps leaves an entry.
  EXPECT_TRUE(results.peek().at("e").empty());
  EXPECT_EQ(status.peek(), std::make_optional(std::pair<std::string, bool>{"✅ e: 0 step(s) passed", false}));
  EXPECT_FALSE(running.peek().has_value());
}

TEST_F(ScenarioRun, ABatchNamesItsFailuresAndGoesOn) {
  write_config({});
  // The two failures differ: "q" ends in the queue setup without any lines, "b" fails in a step.
  // Both count as failed, and the last scenario still runs.
  std::vector<Scenario> batch = {scenario("a", {Sleep{1}}), scenario("q", {CreateQueue{"q!"}}),
                                 scenario("b", {RunProcess{"/nonexistent/x"}}), scenario("a", {Sleep{2}})};
  std::vector<std::optional<std::string>> seen_running;
  loop.block_on(run_many("Run all", batch, context, project.path(), sb, results, status, running), 10min);
  // Two of four pass, and the failed names follow in batch order.
  EXPECT_EQ(status.peek(),
            std::make_optional(std::pair<std::string, bool>{"❌ Run all: 2/4 passed — failed: q, b", true}));
  EXPECT_FALSE(running.peek().has_value());
  // Two scenarios of one name share the entry: the later run's lines.
  EXPECT_EQ(lines_of(results.peek().at("a")),
            (std::vector<Line>{{0, "sleep 2ms", StepOutcome::Passed, "slept 2ms"}}));

  // An empty batch has no failures and so counts as passed, with 0/0.
  loop.block_on(run_many("Run group: g", {}, context, project.path(), sb, results, status, running));
  EXPECT_EQ(status.peek(), std::make_optional(std::pair<std::string, bool>{"✅ Run group: g: 0/0 scenario(s) passed", false}));
}

TEST_F(ScenarioRun, ACancelledRunStillStopsItsHelpers) {
  RunProcess helper{"sh", {"-c", "echo $$ > helper.pid; exec sleep 30"}};
  // The long sleep keeps the run in its second step until the test cancels it.
  auto s = scenario("s", {helper, Sleep{600000}});
  rt::Scope scope;
  scope.spawn(discard(run_one(s, context, project.path(), sb, results, status)));
  // The first line in the cell shows that the helper's step is done. The entry may not exist yet,
  // hence find() and not at().
  ASSERT_TRUE(loop.run_until([&] {
    auto it = results.peek().find("s");
    return it != results.peek().end() && !it->second.empty();
  }));
  pid_t pid = wait_for_pid(project.path() / "helper.pid");
  ASSERT_TRUE(alive(pid));
  scope.cancel();
  // The loop isn't run again after the cancel, so the helper has to be stopped without further
  // turns of it.
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [pid] {
    while (alive(pid)) std::this_thread::sleep_for(20ms);
  }));
}

// ---- settings put back ----

class SettingsRun : public ScenarioRun {
 protected:
  SettingsRun() { project.write("local.settings.json", kOriginal); }
  std::string settings() const { return test_env::read_file(project.path() / "local.settings.json"); }
  // Compares parsed values, so layout changes made by a rewrite of the file don't matter.
  json values() const { return json::parse(settings())["Values"]; }
  // "N" is a number on purpose: a step writes strings, so a restore has to bring back the type as
  // well as the value.
  static constexpr const char* kOriginal = R"({"IsEncrypted": false, "Values": {"A": "1", "N": 5}})";
};

TEST_F(SettingsRun, AFailureAfterAChangeRestoresAtOnceAndNumbersTheLinesByCount) {
  // The three settings cover a changed string, a number overwritten by a string and a key that did
  // not exist.
  auto lines = run(scenario("s", {SetSettings{{{"A", "x"}, {"N", "y"}, {"NEW", "z"}}}, RunProcess{"/nonexistent/x"},
                                  Sleep{1}, Sleep{2}}));
  ASSERT_TRUE(lines.has_value());
  // The restore line takes the number of lines so far, 2, while skipped steps keep their own step
  // index. The first skipped step is also step 2, so that index appears twice.
  EXPECT_THAT(lines_of(*lines),
              ::testing::ElementsAre(
                  Line{0, "set 3 setting(s)", StepOutcome::Passed,
                       "set 3 setting(s) — will restore on scenario end or failure"},
                  Line{1, "run process /nonexistent/x", StepOutcome::Failed,
                       "could not start '/nonexistent/x': No such file or directory"},
                  Line{2, "auto-restore settings after failure", StepOutcome::Passed, "restored 3 setting(s)"},
                  Line{2, "sleep 1ms", StepOutcome::Skipped, "skipped after an earlier failure"},
                  Line{3, "sleep 2ms", StepOutcome::Skipped, "skipped after an earlier failure"}));
  // The added key has to be gone, not left empty or null.
  EXPECT_EQ(values(), json::parse(R"({"A": "1", "N": 5})"));
}

TEST_F(SettingsRun, APassingRunPutsChangesBackWithoutALine) {
  // The same setting is changed twice. The restore has to return to the "1" from before the run,
  // not to the "x" that the second step found.
  auto lines = run(scenario("s", {SetSettings{{{"A", "x"}}}, SetSettings{{{"A", "y"}}}, Sleep{1}}));
  ASSERT_TRUE(lines.has_value());
  // Three steps give three lines; a restore that succeeds at the end of a passing run is silent.
  EXPECT_EQ(lines->size(), 3u);
  EXPECT_EQ(values(), json::parse(R"({"A": "1", "N": 5})"));
}

TEST_F(SettingsRun, RestoresThatFailAreFailedLinesAndTheBackupIsKept) {
  // The helper spoils the file and exits; its port wait ends when it has.
  RunProcess spoil{"sh", {"-c", "printf 'not json' > local.settings.json"}};
  // Nothing listens on this port, so the step fails, and by then the settings file is already
  // spoiled.
  spoil.wait_for_port = static_cast<uint16_t>(peers::free_port());
  auto lines = run(scenario("s", {SetSettings{{{"A", "x"}}}, spoil, Sleep{1}}));
  ASSERT_TRUE(lines.has_value());
  auto got = lines_of(*lines);
  // The six lines are the change, the failed helper, the failed restore, the skipped sleep, a
  // second restore attempt at the end and the helper stop. Having failed at once, the restore is
  // tried again after the run.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[1].outcome, StepOutcome::Failed);
  EXPECT_EQ(got[2].label, "auto-restore settings after failure");
  EXPECT_EQ(got[2].outcome, StepOutcome::Failed);
  EXPECT_THAT(got[2].detail, ::testing::StartsWith("local.settings.json is invalid JSON: "));
  EXPECT_EQ(got[3].outcome, StepOutcome::Skipped);
  // The late lines are numbered by count: four lines come before this one, although the scenario
  // has only three steps.
  EXPECT_EQ(got[4].index, 4u);
  EXPECT_EQ(got[4].label, "restore settings after run");
  EXPECT_EQ(got[4].outcome, StepOutcome::Failed);
  EXPECT_THAT(got[4].detail, ::testing::StartsWith("local.settings.json is invalid JSON: "));
  // A helper that has already ended still gets its place in the stop line, with its exit status,
  // and counts as passed.
  EXPECT_EQ(got[5], (Line{5, "stop 1 helper process(es)", StepOutcome::Passed,
                          "sh -c printf 'not json' > local.settings.json (already exited: exit status: 0)"}));
  // What the run changed stays on record beside the settings.
  EXPECT_TRUE(fs::exists(project.path() / ".vek-cache" / "scenario-settings-backup.json"));
}

TEST_F(SettingsRun, ACancelledRunStillRestores) {
  rt::Scope scope;
  scope.spawn(discard(run_one(scenario("s", {SetSettings{{{"A", "x"}}}, Sleep{600000}}), context, project.path(), sb,
                              results, status)));
  ASSERT_TRUE(loop.run_until([&] {
    auto it = results.peek().find("s");
    return it != results.peek().end() && !it->second.empty();
  }));
  // Shows that the change had reached the disk before the cancel; without it the final check could
  // pass with nothing restored.
  EXPECT_EQ(values()["A"], "x");
  scope.cancel();
  ASSERT_TRUE(test_env::finishes_within(test_env::kPatience, [this] {
    // Searches the raw text, which needs no valid JSON while the file is being rewritten.
    while (test_env::read_file(project.path() / "local.settings.json").find("\"x\"") != std::string::npos) {
      std::this_thread::sleep_for(20ms);
    }
  }));
  EXPECT_EQ(values(), json::parse(R"({"A": "1", "N": 5})"));
}

// ---- the restart hook ----

class RestartHookPeer : public ::testing::Test {
 protected:
  RestartHookPeer() {
    // The fake host answers the management API; its listener is this
    // process's own, which the start's port clearing leaves alone. Anything
    // listening stands in for Azurite's ports.
    endpoints.management_port = host.port();
    // One listener is enough for all three storage ports, since the start only needs something to
    // answer there.
    endpoints.blob_port = endpoints.queue_port = endpoints.table_port = host.port();
    endpoints.azurite_dir = azurite_dir.path();
    func_start::HostSettings settings;
    services::runtime_manager::ToolRoots roots;
    roots.dev_bin = project.path() / "no-bin";
    roots.extra_dirs = std::vector<fs::path>{};
    settings.tool_roots = roots;
    settings.stop_grace = 200ms;
    func_start::set_host_settings(settings);
    project.write("host.json", "{}");
    project.write("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
    // The scripted host stays up for 60 seconds, so a started process is still held when a test
    // looks.
    fakes.add("func", json::array({{{"sleep_ms", 60000}}}));
    // A start is refused unless Azurite runs, so this is the normal case and one test overrides
    // it.
    azurite_state.set(services::process::ServiceState::Running);
  }
  // Ends a host that is still held before the shared host settings are reset.
  ~RestartHookPeer() override {
    if (func_process->holds()) loop.block_on(func_process->stop(100ms));
    func_start::set_host_settings({});
  }
  // The process handle is shared, so the hook and the test look at the same process.
  FuncCells cells() {
    return FuncCells{azurite_state, func_state, func_process, log, workflows, with_runs, marks, {}};
  }
  rt::TestLoop loop;
  peers::FakeCommands fakes;
  peers::FakeManagementHost host;
  test_env::TempDir project;
  test_env::TempDir azurite_dir;
  services::LocalEndpoints endpoints;
  func_start::StateCell azurite_state;
  func_start::StateCell func_state;
  services::process::SharedProcess func_process = std::make_shared<services::process::ManagedProcess>();
  utils::Console log;
  func_start::WorkflowsCell workflows;
  func_start::NamesCell with_runs;
  func_start::MarksCell marks;
};

TEST_F(RestartHookPeer, AHostThatNeverListsFailsAfter24TriesFiveSecondsApart) {
  // With Azurite stopped the start is refused, so only the hook lists.
  azurite_state.set(services::process::ServiceState::Stopped);
  // Each listing gets a 503, which the hook reports as "host-not-ready" in its final error.
  host.respond("GET", std::string(peers::FakeManagementHost::kBasePath) + "/workflows",
               {503, "Function host is not running."});
  auto hook = make_restart_hook(endpoints, cells(), project.path());
  auto outcome = loop.block_on((*hook)(), 10min);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "func restarted but its workflows never came back: host-not-ready");
  // 24 tries with only 23 pauses between them would take 115 seconds. The 120 checked next
  // therefore mean one pause of five seconds for each try.
  EXPECT_EQ(host.count("GET", "/workflows"), 24u);
  EXPECT_GE(loop.elapsed(), 120s);
  EXPECT_TRUE(fakes.calls("func").empty());
}

TEST_F(RestartHookPeer, TheHostIsStartedAgainAndAnsweredAtTheFirstListing) {
  auto hook = make_restart_hook(endpoints, cells(), project.path());
  auto outcome = loop.block_on((*hook)(), 10min);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // The fake host lists no workflows by default. An empty list is still an answer and ends the
  // wait with success.
  EXPECT_EQ(*outcome, "func restarted — 0 workflow(s) registered");
  // The fake host answers whether or not func runs, so the hook can finish before the process is
  // held. The loop runs on until it is.
  ASSERT_TRUE(loop.run_until([&] { return func_process->holds(); }, 5min));
  EXPECT_TRUE(fakes.wait_for_calls("func", 1, test_env::kPatience));
}

}  // namespace
}  // namespace handlers::scenario_run
