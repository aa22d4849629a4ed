// The end of the real program while local services run: the Java function
// app's host ignores SIGTERM and leaves a grandchild in its group, and the
// mock server has rewritten the project's settings. Whether the last window
// closes or the program gets SIGTERM, SIGHUP or SIGQUIT, no process of the
// host's group outlives it and local.settings.json is back byte for byte,
// also when the project window and the last one close at once.
// Killed outright, the program leaves the group to its next start, which
// ends it before anything else: also when it is killed while the host's
// launch has not yet returned.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/web/window_driver.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window_driver::until;

// SIGTERM is ignored by the host and, inherited, by the grandchild it leaves.
constexpr const char* kHost = R"(#!/bin/sh
if [ "$1" != host ]; then echo "func 9.9.9"; exit 0; fi
trap '' TERM
sleep 600 &
echo $! > "$HOME/grandchild.pid.tmp" && mv "$HOME/grandchild.pid.tmp" "$HOME/grandchild.pid"
echo $$ > "$HOME/host.pid.tmp" && mv "$HOME/host.pid.tmp" "$HOME/host.pid"
echo "Host started"
exec sleep 600
)";

constexpr const char* kSettings =
    "{\n    \"IsEncrypted\": false,\n    \"Values\": {\n        \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\",\n"
    "        \"Api_Url\": \"https://api.example.com/v1\"\n    }\n}\n";

constexpr const char* kWorkflow =
    R"j({"definition":{"actions":{"Call":{"type":"Http","inputs":{"method":"GET","uri":"@{appsetting('Api_Url')}/orders"}}}}})j";

// A /proc file whose process ends between the open and the read reads as nothing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  try {
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return "";
  }
}

// The number in FILE once it has been written; 0 until then.
pid_t pid_in(const fs::path& file) {
  std::istringstream in(read_text(file));
  long pid = 0;
  return in >> pid ? static_cast<pid_t>(pid) : 0;
}

// A process other than a zombie whose process group is PGID.
bool group_alive(pid_t pgid) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(it->path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

enum class EndKind { LastWindowClosed, WindowsClosedAtOnce, Sigterm, Sighup, Sigquit, Killed, KilledWhileLaunching };

struct EndCase {
  EndKind kind;
  int signal;  // 0: the last window closes
  const char* name;
};

constexpr EndCase kEnds[] = {{EndKind::LastWindowClosed, 0, "LastWindowClosed"},
                             {EndKind::WindowsClosedAtOnce, 0, "WindowsClosedAtOnce"},
                             {EndKind::Sigterm, SIGTERM, "Sigterm"},
                             {EndKind::Sighup, SIGHUP, "Sighup"},
                             {EndKind::Sigquit, SIGQUIT, "Sigquit"},
                             {EndKind::Killed, SIGKILL, "Killed"},
                             {EndKind::KilledWhileLaunching, SIGKILL, "KilledWhileLaunching"}};

class ProgramExit : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramExit, StopsEveryChildAndPutsTheSettingsBack) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/logic_apps/host.json", "{}");
  temp.write("shop/logic_apps/local.settings.json", kSettings);
  temp.write("shop/logic_apps/wf/workflow.json", kWorkflow);
  temp.write("shop/function_apps/pom.xml", "<project/>\n");
  fs::create_directories(project / "function_apps/target/azure-functions/vek-functions");
  const fs::path host = temp.write("home/.local/bin/func", kHost);
  fs::permissions(host, fs::perms::owner_all);
  const fs::path home = temp.path() / "home";

  const EndCase end = GetParam();
  peers::Opening opening;
  if (end.kind == EndKind::KilledWhileLaunching) opening.env["VEK_TEST_HOLD_LAUNCH"] = "func host";
  auto program = std::make_unique<peers::RealProgramWindow>(xvfb, temp.path(), project,
                                                            std::map<std::string, nlohmann::json>{}, opening);
  ASSERT_TRUE(program->opened());
  window_driver::Control& control = program->control();
  const std::uint64_t window = program->window();

  const std::string mock_block =
      "[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
      " b.querySelector('.service-label').textContent === 'Mock APIs')";
  control.eval(window, until(mock_block));
  program->click(mock_block);
  control.eval(window, until("[...document.querySelectorAll('.log-line')].some((l) =>"
                             " l.textContent.includes('🎭 Mock server running on :'))"));
  ASSERT_NE(read_text(project / "logic_apps/local.settings.json"), kSettings) << "the mock rewrote the settings";

  control.eval(window,
               "[...document.querySelectorAll('.view-btn')].find((b) => b.title.startsWith('Functions')).click();" +
                   // Run is enabled once the panel has found something to build.
                   until("[...document.querySelectorAll('#func-panel button')].some((b) => b.textContent === '▶ Run'"
                         " && !b.disabled)"));
  control.eval(window, "[...document.querySelectorAll('#func-panel button')].find((b) => b.textContent === '▶ Run')"
                       ".click();");
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while ((pid_in(home / "host.pid") == 0 || pid_in(home / "grandchild.pid") == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const pid_t host_pid = pid_in(home / "host.pid");
  const pid_t grandchild = pid_in(home / "grandchild.pid");
  ASSERT_GT(host_pid, 0) << "the Java host never started";
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(group_alive(host_pid));

  if (end.signal == SIGKILL) {
    ASSERT_TRUE(program->end_with_signal(SIGKILL).has_value());
    program.reset();
    // The next start, on its welcome screen.
    peers::RealProgram next(xvfb, temp.path(), {});
    ASSERT_TRUE(next.connected());
    EXPECT_FALSE(group_alive(host_pid)) << "a process of the killed run's host group outlived the next start";
    return;
  }
  if (end.kind == EndKind::WindowsClosedAtOnce) {
    // The project window and, before it has gone, the last one.
    ASSERT_TRUE(program->program().close_all_at_once().has_value()) << "the program did not end with its windows";
  }
  if (end.signal != 0) {
    const auto status = program->end_with_signal(end.signal);
    ASSERT_TRUE(status.has_value()) << "the program did not end on " << end.name;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  program.reset();  // closes what is still open and waits for the exit

  EXPECT_FALSE(group_alive(host_pid)) << "a process of the host's group outlived the program";
  EXPECT_EQ(read_text(project / "logic_apps/local.settings.json"), kSettings);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProgramExit, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// The project window closed and, at once, the last one while the Service
// Bus emulator's `compose up` runs: its containers are taken down all the
// same. The program runs from a folder whose bin holds the scripted docker,
// which it finds before the machine's.
TEST(ProgramEnd, ClosingTheProjectWindowAndAtOnceTheLastTakesTheEmulatorDown) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/host.json", "{}");
  temp.write("shop/wf/workflow.json", kWorkflow);
  peers::Opening opening;
  opening.program = temp.path() / "app/vek-workbench";
  fs::create_directories(temp.path() / "app/bin");
  fs::create_hard_link(VEK_BINARY_DIR "/src/vek-workbench", opening.program);
  const nlohmann::json docker = nlohmann::json::parse(R"([
      {"args": ["compose", "-f", "*", "down", "**"], "exit": 0},
      {"args": ["compose", "-f", "*", "up"], "stdout": "Emulator starting\n", "sleep_ms": 600000},
      {"stdout": "Docker version 9.9.9\n"}])");
  peers::RealProgramWindow window(xvfb, temp.path(), project, {{"docker", docker}}, opening);
  ASSERT_TRUE(window.opened());
  peers::RealProgram& program = window.program();
  const fs::path wrapper = temp.write("app/bin/docker", "#!/bin/sh\nexec " + program.tools().program("docker").string() + " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const auto compose_calls = [&] {
    std::vector<std::string> found;
    for (const auto& call : program.tools().calls("docker")) {
      if (call.argv.size() >= 4 && call.argv[0] == "compose") found.push_back(call.argv[3]);
    }
    return found;
  };
  const std::string sb_block =
      "[...document.querySelectorAll('.service-block')].find((b) => b.querySelector('.service-label') &&"
      " b.querySelector('.service-label').textContent === 'SB Emulator')";
  window.control().eval(window.window(), until(sb_block));
  window.click(sb_block);
  test_env::eventually([&] { return compose_calls() == std::vector<std::string>{"down", "up"}; });
  ASSERT_EQ(compose_calls(), (std::vector<std::string>{"down", "up"}));

  const auto status = program.close_all_at_once();
  ASSERT_TRUE(status.has_value()) << "the program did not end with its windows";
  EXPECT_EQ(compose_calls(), (std::vector<std::string>{"down", "up", "down"}))
      << "the emulator's containers were left running";
}

}  // namespace
