/*
 * Checks the probing of the command-line tools the program depends on, and the log written about
 * it. Fake commands placed on PATH answer with scripted output and exit codes, so the results do
 * not depend on what the machine has installed. A check consists of probes that each return a
 * status and a record step that receives all statuses; run_check is driven to its end on a test
 * loop. Some tests go through that whole path and read the log file afterwards, while others call
 * a single probe or the log formatter directly.
 */
#include "services/system_check.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/proc/command.h"
#include "platform/rt/loop.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace sc = services::system_check;
using services::runtime_manager::ToolRoots;
using sc::ToolStatus;

// Runs the full check to completion on a loop of its own, so the log file is already written when
// the statuses come back.
std::vector<ToolStatus> check_tools(const std::filesystem::path& data_dir, const ToolRoots& roots) {
  rt::TestLoop loop;
  return loop.block_on(sc::run_check(sc::tool_check(data_dir, roots))).value();
}

// Tools found only through PATH, where the fakes sit first.
ToolRoots path_only() {
  ToolRoots roots;
  roots.extra_dirs = std::vector<std::filesystem::path>{};
  return roots;
}

// Installs a fake for each of the six tools the check asks about. The node and mvn answers are
// fixed because no test varies them. The object has to stay alive while the check runs, since it
// owns the fake commands.
struct Fakes {
  peers::FakeCommands fakes;
  Fakes(const char* func, const char* azurite, const char* az, const char* docker) {
    fakes.add("func", func);
    fakes.add("azurite", azurite);
    fakes.add("az", az);
    fakes.add("node", R"([{"args": ["--version"], "stdout": "v20.11.0\n"}])");
    fakes.add("mvn", R"([{"args": ["--version"], "stdout": "Apache Maven 3.9.6\nMaven home: /x\n"}])");
    fakes.add("docker", docker);
  }
  // The log names the resolved program path and not the bare tool name, so expected lines are
  // built from the fake's own path.
  std::string label(const char* name) const { return "`" + fakes.program(name).string() + " --version`"; }
};

// Docker needs two rules: its probe asks for the version first and then runs `docker info` to see
// whether the daemon answers.
constexpr const char* kDockerUp =
    R"([{"args": ["--version"], "stdout": "Docker version 24.0.7, build afdd53b\n"}, {"args": ["info"], "stdout": "Server: ok\n"}])";

TEST(ToolCheckTest, ProbesEachToolAndReportsWhatItSaw) {
  Fakes f(R"([{"args": ["--version"], "stderr": "  broken install \n", "exit": 1}])",
          R"([{"args": ["--version"]}])",  // answers, prints nothing
          R"([{"args": ["--version"], "stdout": "\n  azure-cli 2.57.0  \ncore 2.57.0\n"}])", kDockerUp);
  test_env::TempDir data;
  // The subfolder is not created here, so reading the log from it below also shows that the check
  // creates its data folder.
  const auto statuses = check_tools(data.path() / "VEK Workbench", path_only());
  ASSERT_EQ(statuses.size(), 6u);
  std::vector<std::string> names;
  for (const auto& s : statuses) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"func", "azurite", "az", "node", "mvn", "docker"}));

  const auto& func = statuses[0];
  EXPECT_FALSE(func.available);
  EXPECT_EQ(func.version, std::nullopt);
  EXPECT_EQ(func.install_hint, sc::kFuncHint);
  EXPECT_TRUE(func.log.starts_with("Resolving tool: func\n")) << func.log;
  // Output is trimmed before it is logged: "  broken install \n" ends up as "broken install" on
  // the Spawn line.
  EXPECT_TRUE(func.log.ends_with("Spawn: " + f.label("func") + " → exit=1 stderr=broken install\n")) << func.log;

  const auto& azurite = statuses[1];
  // Exit code 0 is enough for this tool to be available. With nothing printed there is no version,
  // and the log stops at "ok" without a Version line.
  EXPECT_TRUE(azurite.available);
  EXPECT_EQ(azurite.version, std::nullopt);
  EXPECT_TRUE(azurite.log.ends_with("Spawn: " + f.label("azurite") + " → ok\n")) << azurite.log;

  // The version is the first non-blank line of the output, trimmed; the leading empty line and the
  // later "core 2.57.0" are both dropped.
  EXPECT_EQ(statuses[2].version, "azure-cli 2.57.0");
  EXPECT_TRUE(statuses[2].log.ends_with(" → ok\nVersion: azure-cli 2.57.0\n"));
  EXPECT_EQ(statuses[4].version, "Apache Maven 3.9.6");

  const auto& docker = statuses[5];
  EXPECT_TRUE(docker.available);
  EXPECT_EQ(docker.version, "Docker version 24.0.7, build afdd53b");
  EXPECT_EQ(docker.install_hint, "");

  const std::string log = test_env::read_file(data.path() / "VEK Workbench" / "tool-check.log");
  EXPECT_TRUE(log.starts_with("── vek-runner tool check @ ")) << log;
  EXPECT_NE(log.find("── func ── ✗ unavailable\n   install hint: npm install -g azure-functions-core-tools@4\n"
                     "Resolving tool: func\n"),
            std::string::npos)
      << log;
  // An available tool has an empty hint, yet the hint line is still printed with its label.
  EXPECT_NE(log.find("── docker ── ✓ available\n   version: Docker version 24.0.7, build afdd53b\n"
                     "   install hint: \nResolving tool: docker\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(log.ends_with("   docker info: ok (daemon running)\n\n\n")) << log;
  // Sections follow the tool order.
  EXPECT_LT(log.find("── az ──"), log.find("── node ──"));
  EXPECT_LT(log.find("── mvn ──"), log.find("── docker ──"));
}

// Each probe waits for the next one to end, which only probes that run
// together get past; the statuses keep the probes' order all the same.
TEST(ToolCheckTest, TheProbesRunAtOnceAndKeepTheirOrder) {
  constexpr int kProbes = 3;  // fewer than the smallest pool has threads
  // Held through a shared pointer that every probe and the record step copy, so it lives as long
  // as any of them. The mutex guards both lists: `names` is the order in which probes ended,
  // `recorded` the order handed to the record step.
  struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> names;
    std::vector<std::string> recorded;
  };
  auto ends = std::make_shared<Ends>();
  sc::ToolCheck check;
  for (int i = 0; i < kProbes; ++i) {
    check.probes.push_back([ends, i] {
      std::unique_lock lock(ends->mutex);
      const std::string next = std::to_string(i + 1);
      ToolStatus status;
      status.name = std::to_string(i);
      // The last probe has no follower and passes at once. The others give up the lock while
      // waiting, which lets their follower add its name. Run one after another, probe 0 would wait
      // for "1" until the patience ran out and report itself unavailable.
      status.available = i + 1 == kProbes || ends->changed.wait_for(lock, test_env::kPatience, [&] {
        return std::find(ends->names.begin(), ends->names.end(), next) != ends->names.end();
      });
      ends->names.push_back(status.name);
      // Several probes may be waiting for different names, so all are woken and each checks for
      // its own.
      ends->changed.notify_all();
      return status;
    });
  }
  check.record = [ends](const std::vector<ToolStatus>& statuses) {
    std::lock_guard lock(ends->mutex);
    for (const auto& status : statuses) ends->recorded.push_back(status.name);
  };
  rt::TestLoop loop;
  const auto statuses = loop.block_on(sc::run_check(std::move(check))).value();

  std::vector<std::string> names;
  for (const auto& status : statuses) {
    names.push_back(status.name);
    EXPECT_TRUE(status.available) << status.name << " ended before the probe after it";
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"}));
  std::lock_guard lock(ends->mutex);
  // Ending order is the reverse of probe order, because 2 lets 1 go and 1 lets 0 go. The returned
  // and recorded statuses still follow the order in which the probes were added.
  EXPECT_EQ(ends->names, (std::vector<std::string>{"2", "1", "0"}));
  EXPECT_EQ(ends->recorded, names);
}

// A version answer followed by a failing `docker info` keeps the version but makes docker
// unavailable, with the hint about the daemon instead of the one for a missing or broken docker.
TEST(ToolCheckTest, DockerStatesFollowVersionAndDaemon) {
  struct Case {
    const char* rules;
    bool available;
    std::optional<std::string> version;
    std::string_view hint;
    std::string last_line;
  } cases[] = {
      {R"([{"args": ["--version"], "stdout": "Docker version 24\n"}, {"args": ["info"], "stderr": "no daemon", "exit": 1}])",
       false, "Docker version 24", sc::kDockerNotRunningHint, "   docker info: exit=1 (daemon not running)"},
      {R"([{"args": ["--version"], "stderr": " bad \n", "exit": 2}])", false, std::nullopt, sc::kDockerHint,
       "   docker --version: exit=2 stderr=bad"},
      // Silent docker: counts as not answering; info is not asked.
      {R"([{"args": ["--version"], "stdout": "  \n"}])", false, std::nullopt, sc::kDockerHint,
       "   docker --version: ok ()"},
  };
  for (const auto& c : cases) {
    // Fresh fakes for each case keep the rules and the recorded calls of one case out of the next.
    peers::FakeCommands fakes;
    fakes.add("docker", c.rules);
    const auto st = sc::probe_docker(path_only());
    EXPECT_EQ(st.available, c.available) << c.rules;
    EXPECT_EQ(st.version, c.version) << c.rules;
    EXPECT_EQ(st.install_hint, c.hint) << c.rules;
    EXPECT_TRUE(st.log.ends_with(c.last_line + "\n")) << st.log;
    if (!c.version) {
      for (const auto& call : fakes.calls("docker")) EXPECT_NE(call.argv, std::vector<std::string>{"info"});
    }
  }
}

TEST(ToolCheckTest, ToolThatCannotStartIsUnavailableWithTheOsError) {
  ToolRoots roots = path_only();
  test_env::TempDir dir;
  roots.exe_dir = dir.path();
  dir.write("bin/vek-tool", "not a program");  // found, but not executable
  auto st = sc::probe("vek-tool", "hint", roots);
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.install_hint, "hint");
  // Only the text up to "error: " is compared, since the wording after it comes from the operating
  // system.
  EXPECT_NE(st.log.find("Spawn: `" + (dir.path() / "bin/vek-tool").string() + " --version` → error: "), std::string::npos)
      << st.log;
}

TEST(ToolCheckTest, LogCountsPathPiecesAndListsTheNonEmptyOnes) {
  // Every piece between colons is counted, the empty one too, so "/usr/bin::/bin" gives 3 entries
  // but lists two. By the same rule an empty PATH counts as 1 entry with nothing listed.
  const std::string log = sc::format_log({}, "/usr/bin::/bin", std::chrono::system_clock::now());
  EXPECT_NE(log.find(" ──\n\nPATH (3 entries):\n  /usr/bin\n  /bin\n\n"), std::string::npos) << log;
  EXPECT_TRUE(sc::format_log({}, "", {}).ends_with("PATH (1 entries):\n\n"));
}

// The tool check reports the `az` that every az call runs, also when the
// tool folders hold another one.
TEST(ToolCheckTest, AzIsCheckedWhereTheCallsRunIt) {
  Fakes f(R"([{"args": ["--version"], "stdout": "func 4\n"}])", R"([{"args": ["--version"]}])",
          R"([{"args": ["--version"], "stdout": "azure-cli 2.57.0\n"}])", kDockerUp);
  test_env::TempDir other;
  const auto elsewhere = other.write("bin/az", "#!/bin/sh\necho 'azure-cli 1.0.0'\n");
  // The second az has to be executable. Otherwise it could lose merely because it cannot be
  // started, and the test would say nothing about which folder is preferred.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
  ToolRoots roots;
  roots.extra_dirs = std::vector<std::filesystem::path>{other.path() / "bin"};
  test_env::TempDir data;
  const auto statuses = check_tools(data.path(), roots);
  ASSERT_EQ(statuses[2].name, "az");
  EXPECT_EQ(statuses[2].version, "azure-cli 2.57.0") << statuses[2].log;
  EXPECT_NE(statuses[2].log.find("Spawn: " + f.label("az") + " → ok"), std::string::npos) << statuses[2].log;
  // Compares with the lookup that az calls use, so the check and the calls are tied to the same
  // program.
  const auto run_by_calls = proc::find_program("az");
  ASSERT_TRUE(run_by_calls);
  EXPECT_EQ(*run_by_calls, f.fakes.program("az"));
  // The other tools still come from the tool folders first.
  EXPECT_EQ(statuses[1].log.find(elsewhere.string()), std::string::npos);
}

}  // namespace
