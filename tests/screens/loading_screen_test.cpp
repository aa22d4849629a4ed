/*
 * Drives the loading screen headlessly and compares its log, footer and buttons with what a
 * project folder holds. A test installs jobs with set_jobs, mounts the screen, which starts the
 * checks, runs the event loop until the spinner is gone, then reads the log lines back from the
 * rendered nodes. The jobs outlive a single screen, so the fixture installs canned tool answers
 * before a test and clears them after it. Jobs that a test leaves unset do their ordinary work on
 * real files in a temporary folder. Tests that need several screens, or the whole application
 * window, mount them in hosts of their own that share the fixture's loop.
 */
#include "screens/loading_screen.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "main/app.h"
#include "utils/app_info.h"
#include "platform/rt/loop.h"
#include "platform/text/regex.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "screens/loading_checks.h"
#include "services/localize.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace loading = screens::loading;
using services::system_check::ToolCheck;
using services::system_check::ToolStatus;

// Builds one probe answer. An available tool without a version is a legal state of its own, shown
// as "(unknown)"; the hint matters for a tool that is not available, where it takes the place of
// the version in the log.
ToolStatus tool(std::string name, bool available, std::optional<std::string> version = {}, std::string hint = {}) {
  ToolStatus s;
  s.name = std::move(name);
  s.available = available;
  s.version = std::move(version);
  s.install_hint = std::move(hint);
  return s;
}

// The order is relied on: the log is expected to list tools in this order, and tests pick entries
// by position, such as the front for func, index 1 for azurite, 4 for mvn and the back for docker.
std::vector<ToolStatus> all_tools_found() {
  return {tool("func", true, "4.0.5907"), tool("azurite", true, "3.35.0"), tool("az", true, "azure-cli 2.57.0"),
          tool("node", true, "v20.11.0"), tool("mvn", true, "Apache Maven 3.9.6"),
          tool("docker", true, "Docker version 24.0.7")};
}

// A tool check whose probes answer STATUSES.
ToolCheck answering(const std::vector<ToolStatus>& statuses) {
  ToolCheck check;
  // Each probe keeps its own copy of the status. The probes run later, when the list passed in may
  // be gone, as it is for the temporary that SetUp passes.
  for (const auto& status : statuses) check.probes.push_back([status] { return status; });
  return check;
}

// A project whose settings are already local and complete.
void write_ready_project(const test_env::TempDir& dir) {
  // Together the three files leave nothing to switch and nothing to block: host.json marks the
  // folder as a project, the storage value and the blob endpoint are already local, and the
  // connections file parses.
  dir.write("host.json", "{}");
  dir.write("local.settings.json",
            R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true",
                "FUNCTIONS_WORKER_RUNTIME": "node",
                "AzureBlob_blobStorageEndpoint": "http://127.0.0.1:10000/devstoreaccount1"}})");
  dir.write("connections.local.json", "{}");
}

// Holds one host and the record of what the screen's two callbacks reported. Tests that need a
// fresh screen build another host on this one's loop instead of mounting twice here.
class LoadingScreenTest : public ::testing::Test {
 protected:
  // Replaces just the tool check, so results do not depend on what the machine has installed. The
  // other jobs stay at their defaults and read the test's project folder.
  void SetUp() override {
    loading::Jobs jobs;
    jobs.tools = answering(all_tools_found());
    loading::set_jobs(std::move(jobs));
  }
  // The installed jobs may hold references to a test's local variables, such as the counters of
  // the Back test, so they must not stay in place for the next test.
  void TearDown() override { loading::set_jobs({}); }

  // Starts the checks, so jobs a test wants to replace have to be set before this call.
  void mount(const fs::path& folder) {
    screens::LoadingScreenProps props;
    props.logic_apps_dir = folder.string();
    props.on_done = [this](std::string f, std::shared_ptr<const screens::OpeningSnapshot>) {
      // Appending instead of setting a flag lets a test see both the folder and how often the
      // callback ran. The snapshot handed over with it is not looked at here.
      done_with_.push_back(std::move(f));
    };
    props.on_back = [this] { ++backs_; };
    host_.mount(ui::component(screens::LoadingScreen, std::move(props)));
  }
  // The spinner's removal marks the end of the sequence. Callers assert the result before they
  // read the log, which could otherwise be half written.
  bool finish() {
    return host_.loop().run_until([&] { return !host_.find(".loading-spinner").exists(); });
  }
  // The messages of the log without their time stamps, with the level suffix.
  std::vector<std::string> lines(std::string_view level = {}) {
    std::vector<std::string> out;
    for (auto& node : host_.find_all("#loading-log .log-line")) {
      // The level is matched as a class on the line: "error" keeps nodes with log-error. An empty
      // level keeps every line.
      if (!level.empty() && !node.has_class("log-" + std::string(level))) continue;
      std::string text = node.text();
      // A stamp such as "[12:34:56] " is 11 characters: two brackets, eight for the time and one
      // space. It is plain ASCII, so the cut cannot split a multi-byte sign such as ✓. Text of 11
      // bytes or fewer is kept whole.
      out.push_back(text.size() > 11 ? text.substr(11) : text);
    }
    return out;
  }
  // The whole message has to be equal, leading spaces included, and the line has to carry the
  // given level; a line with the right text at another level does not count.
  bool has_line(const std::string& text, std::string_view level) {
    for (const auto& line : lines(level)) {
      if (line == text) return true;
    }
    return false;
  }

  ui::TestHost host_;
  std::vector<std::string> done_with_;
  int backs_ = 0;
};

TEST_F(LoadingScreenTest, AReadyProjectPassesEveryCheckAndOpens) {
  test_env::TempDir project;
  write_ready_project(project);
  // The tool check is held, so the checks are still running when looked at.
  test_env::Gate tools_gate;
  loading::Jobs jobs;
  jobs.tools = answering(all_tools_found());
  // Only the first probe waits on the gate; the other five answer at once. That is enough to hold
  // the tool check open, and the result is captured by value because the probe outlives this
  // statement.
  jobs.tools->probes.front() = [wait = tools_gate.waiter(), first = all_tools_found().front()] {
    wait();
    return first;
  };
  loading::set_jobs(std::move(jobs));
  mount(project.path());
  // With the gate still shut, the Open button is absent altogether, not merely disabled.
  EXPECT_TRUE(host_.find(".loading-spinner .spinner"));
  EXPECT_FALSE(host_.find("#loading-open"));
  // The gate has to open before finish(), since the spinner stays for as long as the first probe
  // waits.
  tools_gate.open();
  ASSERT_TRUE(finish());

  // Fixes the order of the sequence: connections, local configuration, tools, project setup,
  // environment. Comparing the full list also catches a line that is added, repeated or moved,
  // which has_line would miss.
  const std::vector<std::string> expected = {
      "Starting initialization...",
      "Checking connections are local…",
      "✓ All connections already point at local emulators",
      "Validating local configuration…",
      "✓ Local configuration is usable",
      "Checking system tools...",
      "  → Probing func...",
      "  ✓ Tool check complete",
      "✓ func (4.0.5907)",
      "✓ azurite (3.35.0)",
      "✓ az (azure-cli 2.57.0)",
      "✓ node (v20.11.0)",
      "✓ mvn (Apache Maven 3.9.6)",
      "✓ docker (Docker version 24.0.7)",
      "Checking project setup...",
      "  → Reading local.settings.json...",
      "  ✓ Setup check complete",
      "✓ Project setup is complete",
      "Detecting environment...",
      "  → Scanning storage configuration...",
      "  ✓ Environment detection complete",
      "✓ Environment: Local (all services → Azurite)",
      "Initialization complete!",
      "✓ Ready to proceed — check button below",
  };
  EXPECT_EQ(lines(), expected);
  // lines() cuts a fixed number of bytes without looking at them, so the form of the stamp is
  // checked here on the untouched text.
  text::Regex stamp(R"(\[\d\d:\d\d:\d\d\] .*)");
  for (auto& node : host_.find_all(".log-line")) EXPECT_TRUE(stamp.matches(node.text())) << node.text();
  EXPECT_EQ(host_.find(".loading-footer").text(), "✓ All checks passed! Ready to open your project.");
  EXPECT_FALSE(host_.find(".loading-footer-warning"));

  auto open = host_.find("#loading-open");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open.disabled());
  open.click();
  // One entry means that one click reported once, with the folder exactly as it was passed in.
  EXPECT_EQ(done_with_, std::vector<std::string>{project.path().string()});
  // The callback in this fixture only records, so the screen is still mounted after Open and Back
  // can be tried on it as well.
  host_.find("#loading-back").click();
  EXPECT_EQ(backs_, 1);
}

// Each opening replaces the cloud storage value the file holds by then; every
// value replaced so far stays recoverable from the cache folder.
TEST_F(LoadingScreenTest, EveryReplacedCloudValueStaysRecoverable) {
  test_env::TempDir project;
  // The value is pasted into the JSON without escaping, so it must not contain quotes or
  // backslashes.
  auto settings_with = [](const std::string& storage) {
    return R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": ")" + storage +
           R"(", "FUNCTIONS_WORKER_RUNTIME": "node"}})";
  };
  // The two values differ in account name and key, and neither contains the other, so a text
  // search tells which one a file holds.
  const std::string first = "DefaultEndpointsProtocol=https;AccountName=first;AccountKey=Rmlyc3Q=";
  const std::string second = "DefaultEndpointsProtocol=https;AccountName=second;AccountKey=U2Vjb25k";
  project.write("host.json", "{}");
  project.write("connections.local.json", "{}");
  // The second round overwrites the file the first one made local, as if a cloud value had been
  // put back. Both rounds share one folder, so the second copy meets the first one's leftovers.
  for (const std::string& value : {first, second}) {
    project.write("local.settings.json", settings_with(value));
    // A new host per round stands for a new opening. The callbacks stay unset because nothing is
    // clicked.
    ui::TestHost host(host_.loop());
    screens::LoadingScreenProps props;
    props.logic_apps_dir = project.path().string();
    host.mount(ui::component(screens::LoadingScreen, std::move(props)));
    ASSERT_TRUE(host.loop().run_until([&] { return !host.find(".loading-spinner").exists(); }));
    EXPECT_NE(test_env::read_file(project.path() / "local.settings.json").find("UseDevelopmentStorage=true"),
              std::string::npos);
    // The copy the loading screen names holds the value this opening replaced.
    EXPECT_NE(test_env::read_file(project.path() / services::localize::kOriginalCopy).find(value), std::string::npos);
  }
  // Collects the text of the cache folder's files except .gitignore, which holds no settings.
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(project.path() / ".vek-cache")) {
    if (entry.path().filename() != ".gitignore") kept.push_back(test_env::read_file(entry.path()));
  }
  // Two replaced values, two files: a copy overwritten by the second opening would leave fewer, a
  // needless extra copy would leave more.
  ASSERT_EQ(kept.size(), 2u);
  for (const std::string& value : {first, second}) {
    // Exactly one file per value. With the count above, this proves that the first value was
    // neither lost nor merged into the copy of the second.
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [&](const auto& text) { return text.find(value) != std::string::npos; }),
              1)
        << value;
  }
  // The copy set aside holds cloud keys: only its owner reads it.
  for (const auto& entry : fs::directory_iterator(project.path() / ".vek-cache")) {
    if (!entry.path().filename().string().starts_with("local.settings.json.before-localize.")) continue;
    // Compared for equality under the full mask, so an extra bit for group, others or execution
    // fails just as a missing owner bit does.
    EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Two independent faults in one project: a connection URL that points at localhost where an apim
// address is expected, and a connections file that does not parse. Both have to be reported in one
// pass, not just the first.
TEST_F(LoadingScreenTest, TwoBlockersDisableOpening) {
  test_env::TempDir project;
  project.write("host.json", "{}");
  project.write("local.settings.json", R"({"Values":{"Teams_CONNECTIONURL":"http://localhost:1/t"}})");
  project.write("connections.local.json", "{ broken");
  mount(project.path());
  ASSERT_TRUE(finish());

  const auto all = lines();
  auto at = std::find(all.begin(), all.end(), "Validating local configuration…");
  ASSERT_NE(at, all.end());
  // One heading plus three lines (title, why, fix) for each of the two problems makes 1 + 2 × 3 =
  // 7. The range is half open, so it runs from at + 1 up to but not including at + 8.
  std::vector<std::string> after(at + 1, at + 8);
  ASSERT_EQ(after.size(), 7u);
  EXPECT_EQ(after[0], "✗ 2 blocking problem(s) — this project cannot run locally:");
  EXPECT_EQ(after[1], "  1. 1 managed-API connection URL(s) no longer point at apim");
  EXPECT_TRUE(after[2].starts_with("     why: Teams_CONNECTIONURL = http://localhost:1/t.")) << after[2];
  EXPECT_TRUE(after[3].starts_with("     fix: Restore the https://")) << after[3];
  EXPECT_EQ(after[4], "  2. connections.local.json is not valid JSON");
  EXPECT_TRUE(after[6].starts_with("     fix: Fix the syntax in ")) << after[6];
  std::size_t error_lines = 0;
  // has_line yields 0 or 1, so the sum reaches 7 only when each line of the block, heading and
  // explanations included, is logged at error level.
  for (auto it = at + 1; it != at + 8; ++it) error_lines += has_line(*it, "error");
  EXPECT_EQ(error_lines, 7u);

  auto footer = host_.find(".loading-footer.loading-footer-error");
  ASSERT_TRUE(footer);
  EXPECT_NE(footer.text().find("Fix the 2 problem(s) listed above, then press ← Back and open the project again."), std::string::npos);
  auto open = host_.find("#loading-open");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open.disabled());
  EXPECT_EQ(open.attr("title"), "Resolve the blocking problems listed above first");
  // Clicking goes past the disabled attribute to its effect: the callback must not run.
  open.click();
  EXPECT_TRUE(done_with_.empty());
}

TEST_F(LoadingScreenTest, AMissingToolWarnsButStillOpens) {
  loading::Jobs jobs;
  auto tools = all_tools_found();
  // Index 4 is mvn. With the tool not available, its row shows the hint where the version would
  // stand.
  tools[4] = tool("mvn", false, {}, "https://maven.apache.org/install.html");
  // Available but without a version: this must still count as found, and the row says "(unknown)".
  tools[1].version.reset();
  // The run of spaces has to shrink to a single one, giving "azure-cli 2.45.0" in the log.
  tools[2].version = "azure-cli                         2.45.0";
  // Terminal escapes stand on both sides of the version: "\x1b[1m" before and "\x1b[m" after. Only
  // v20.20.2 may reach the log.
  tools[3].version = "\x1b[1mv20.20.2\x1b[m";
  jobs.tools = answering(tools);
  loading::set_jobs(std::move(jobs));
  test_env::TempDir project;
  write_ready_project(project);
  mount(project.path());
  ASSERT_TRUE(finish());

  // The row itself is an error, yet the footer is a warning and the button stays enabled. A
  // missing tool limits what can run; it does not block opening as a configuration problem does.
  EXPECT_TRUE(has_line("✗ mvn — https://maven.apache.org/install.html", "error"));
  EXPECT_TRUE(has_line("✓ azurite (unknown)", "success"));
  EXPECT_TRUE(has_line("✓ az (azure-cli 2.45.0)", "success"));  // padding and colour codes are not shown
  EXPECT_TRUE(has_line("✓ node (v20.20.2)", "success"));
  EXPECT_EQ(host_.find(".loading-footer.loading-footer-warning").text(),
            "⚠ Some checks failed. See details above. You can still proceed.");
  auto open = host_.find("#loading-open");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open.disabled());
}

// Makes one job at a time throw and checks three things: the failure is named with its reason, the
// success line is absent, and the sequence still reaches its end. Only a failed pre-flight check
// blocks opening, since without it nothing vouches for the configuration.
TEST_F(LoadingScreenTest, AFailedCheckIsAnErrorNamingItNeverASuccess) {
  struct Case {
    const char* what;
    std::function<void(loading::Jobs&)> break_job;
    std::string error_line;
    std::string absent;  // the line the check would have written on success
    bool blocked;
  } cases[] = {
      {"localize", [](loading::Jobs& j) { j.localize = [](const fs::path&) -> services::localize::LocalizeReport {
                                             throw std::runtime_error("disk on fire");
                                           }; },
       "✗ Switching connections to local targets failed: disk on fire",
       "✓ All connections already point at local emulators", false},
      {"preflight", [](loading::Jobs& j) { j.preflight = [](const fs::path&) -> services::preflight::PreflightResult {
                                              throw std::runtime_error("disk on fire");
                                            }; },
       "✗ Pre-flight check failed: disk on fire", "✓ Local configuration is usable", true},
      {"tools", [](loading::Jobs& j) { j.tools->probes.back() = []() -> ToolStatus {
                                          throw std::runtime_error("disk on fire");
                                        }; },
       "✗ Tool check failed: disk on fire", "  ✓ Tool check complete", false},
      {"setup", [](loading::Jobs& j) { j.setup = [](const fs::path&) -> services::setup_manager::SetupReading {
                                          throw std::runtime_error("disk on fire");
                                        }; },
       "✗ Setup check failed: disk on fire", "  ✓ Setup check complete", false},
      {"env", [](loading::Jobs& j) { j.env = [](const services::env_mode::Values&) -> services::env_mode::EnvMode {
                                        throw std::runtime_error("disk on fire");
                                      }; },
       "✗ Environment detection failed: disk on fire", "✓ Environment: Local (all services → Azurite)", false},
  };
  // One ready project serves every case, so the injected failure is the only thing that can go
  // wrong.
  test_env::TempDir project;
  write_ready_project(project);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loading::Jobs jobs;
    jobs.tools = answering(all_tools_found());
    // Has to come after the tool answers are set: the "tools" case reaches into j.tools and needs
    // a probe there to replace.
    c.break_job(jobs);
    loading::set_jobs(std::move(jobs));
    ui::TestHost host(host_.loop());
    screens::LoadingScreenProps props;
    props.logic_apps_dir = project.path().string();
    host.mount(ui::component(screens::LoadingScreen, std::move(props)));
    ASSERT_TRUE(host.loop().run_until([&] { return !host.find(".loading-spinner").exists(); }));
    EXPECT_TRUE(host.find(".log-line.log-error", c.error_line)) << host.html();
    EXPECT_FALSE(host.find(".log-line", c.absent));
    EXPECT_TRUE(host.find(".log-line", "Initialization complete!"));  // the sequence goes on
    EXPECT_EQ(host.find("#loading-open").disabled(), c.blocked);
    // A blocked case shows the error footer, the others the warning footer, in step with the state
    // of the button above.
    EXPECT_TRUE(host.find(c.blocked ? ".loading-footer-error" : ".loading-footer-warning"));
  }
}

// Holds localize in mid-run, presses Back, then lets the job finish and shows that no later check
// starts. The order of the steps carries the proof: Back is judged while the job is still held.
TEST_F(LoadingScreenTest, BackDuringTheChecksReturnsAtOnceAndStopsTheSequence) {
  bool started = false;
  std::promise<void> release;
  // A shared future can be copied, which the job's callable needs in order to be stored; a plain
  // future can only be moved.
  auto released = release.get_future().share();
  // Atomic because the job that counts runs off the loop's thread, while the test reads the number
  // on its own.
  std::atomic<int> later_checks{0};
  loading::Jobs jobs;
  jobs.localize = [&started, released](const fs::path&) {
    // Told through the loop, so that a loop waiting on this job wakes.
    rt::post([&started] { started = true; });
    // The wait has a limit, so the job ends by itself even if the release is never reached.
    released.wait_for(test_env::kPatience);
    return services::localize::LocalizeReport{};
  };
  jobs.preflight = [&later_checks](const fs::path&) {
    ++later_checks;
    return services::preflight::PreflightResult{};
  };
  jobs.tools = answering(all_tools_found());
  loading::set_jobs(std::move(jobs));

  shell::set_dark_preference([] { return true; });
  shell::AppWindowProps window;
  window.folder = "/nowhere/project";
  window.update.host = "127.0.0.1:1";  // never the real feed
  // The last argument overwrites a value that is already set. The variable belongs to the whole
  // process, so it is set before the window is mounted and stays for later tests.
  setenv("DISABLE_UPDATE_CHECK", "1", 1);
  ui::TestHost host(host_.loop());
  // Mounts the whole window instead of the loading screen alone, because the welcome screen that
  // Back leads to belongs to the window.
  host.mount(ui::component(shell::AppWindow, window));
  // The checks before localize resume on the loop, so the loop runs while
  // the test waits for localize to start.
  ASSERT_TRUE(host.loop().run_until([&] { return started; }));
  host.find("#loading-back").click();
  // Checked without waiting for the held job: the welcome screen has to be there although localize
  // has not returned.
  EXPECT_TRUE(host.find("#welcome"));
  EXPECT_EQ(host.title(), utils::kWindowTitle);

  release.set_value();
  // Waits until no blocking job is left, then settles the loop so that work resumed by the
  // finished job can run. Only after that does a count of 0 mean that the sequence stopped, and
  // not that it had yet to get there.
  ASSERT_TRUE(host.loop().run_until([&] { return host.loop().blocking_in_flight() == 0; }));
  host.settle();
  EXPECT_EQ(later_checks.load(), 0);
  EXPECT_TRUE(host.find("#welcome"));
}

TEST_F(LoadingScreenTest, TheToolCheckWritesItsLogInTheDataFolder) {
  loading::set_jobs({});  // the real tool check
  test_env::TempDir project;
  write_ready_project(project);
  mount(project.path());
  ASSERT_TRUE(finish());
  std::size_t tool_rows = 0;
  for (const auto& line : lines()) {
    for (const char* name : {"func", "azurite", "az", "node", "mvn", "docker"}) {
      // A row counts whether the tool was found or not, so the result does not depend on the
      // machine. The " (" or " — " after the name keeps "az" from also matching the azurite row.
      tool_rows += line.starts_with("✓ " + std::string(name) + " (") || line.starts_with("✗ " + std::string(name) + " — ");
    }
  }
  EXPECT_EQ(tool_rows, 6u);
  // The log file is looked for in the program's data folder, not in the project that was opened.
  EXPECT_NE(test_env::read_file(utils::data_dir() / "tool-check.log").find("Resolving tool: func"), std::string::npos);
}

// A new project as found on disk: no settings file yet, connections that no
// local service stands in for, workflows one folder too deep. Each line says
// what is so; none claims the opposite.
TEST_F(LoadingScreenTest, ANewProjectsLinesAgreeWithItsFiles) {
  test_env::TempDir project;
  project.write("host.json", "{}");
  // The raw string needs the delimiter j: the text contains )" after each appsetting name, which
  // would end a plain raw string early.
  project.write("connections.json", R"j({
    "managedApiConnections": {"eventhubs": {"api": {"id": "/managedApis/eventhubs"}}},
    "agentConnections": {"agent": {"endpoint": "@appsetting('agent_endpoint')"}},
    "serviceProviderConnections": {"sb": {"parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
                                          "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})j");
  // Two definitions below workflows/, one level deeper than the host looks, give the "Found 2" in
  // the warning further down.
  project.write("workflows/orders/workflow.json", R"({"definition": {}, "kind": "Stateful"})");
  project.write("workflows/invoices/workflow.json", R"({"definition": {}, "kind": "Stateful"})");
  mount(project.path());
  ASSERT_TRUE(finish());

  for (const auto& line : lines()) {
    EXPECT_EQ(line.find("already point at local emulators"), std::string::npos) << line;
    EXPECT_EQ(line.find("localize"), std::string::npos) << line;
  }
  // A project that is merely new is not a faulty one: information and warnings are expected,
  // errors are not.
  EXPECT_TRUE(lines("error").empty()) << testing::PrintToString(lines("error"));
  // Two of the three connections are counted. The service bus one is left out, because its setting
  // can take a local default, as the next line says.
  EXPECT_TRUE(has_line("ℹ 2 connection(s) stay on their cloud targets: agent (agent connection), eventhubs (managed "
                       "API connection) — no local emulator stands in for them, so workflows that use them need the "
                       "cloud service.",
                       "info"))
      << testing::PrintToString(lines());
  // Names only serviceBus_connectionString. The agent's agent_endpoint is not listed, since that
  // connection stays on its cloud target.
  EXPECT_TRUE(has_line("ℹ No local.settings.json yet — the setup banner's Bootstrap creates it; the settings the "
                       "connections use (serviceBus_connectionString) can take local defaults then.",
                       "info"))
      << testing::PrintToString(lines());
  EXPECT_TRUE(has_line("⚠ Found 2 workflow.json in sub-folders of workflows/ — the Functions host does not load them: "
                       "it loads only the workflow folders directly in the project folder (a project's logic_apps or "
                       "logic-apps folder, else the project folder). Move each workflow's folder there to run it.",
                       "warn"))
      << testing::PrintToString(lines());
  // The log says that Bootstrap creates the file, so opening the project must not have created it
  // already.
  EXPECT_FALSE(fs::exists(project.path() / "local.settings.json"));
}

}  // namespace
