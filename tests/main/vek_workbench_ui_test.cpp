// The real program under a private Xvfb with a controlled PATH and HOME,
// driven through the test control channel: the tool search path it hands
// to its children, one start record per start, a second window opened from
// the recent list that matches the first, a fault in a background task
// that is recorded while the window stays open, and fatal signals that are
// recorded and end the process.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "main/app.h"
#include "main/startup.h"
#include "utils/app_info.h"
#include "platform/proc/capture.h"
#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/text/regex.h"
#include "platform/web/app.h"
#include "services/config.h"
#include "services/local_endpoints.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

// The fault child: what main() does for faults, one window, and a task that
// throws as soon as the loop runs. The test harness isolates the child's
// HOME again, so the data folder comes from the parent.
int run_fault_child() {
  const fs::path data = std::getenv("VEK_CHILD_DATA_DIR");
  const fs::path crash_log = data / "crash.log";
  fs::create_directories(data);
  shell::install_fault_handler(crash_log);
  rt::Loop loop;
  auto app = web::App::create(shell::window_config(data).data_dir);
  if (!app) return 1;
  (*app)->set_stylesheet(std::string(shell::stylesheet()));
  shell::open_first_window(services::from_environment());
  rt::Scope background;
  background.spawn([]() -> rt::Task<void> {
    throw std::runtime_error("disk on fire");
    co_return;
  }());
  (*app)->run();
  return 0;
}

TEST(FaultChild, Run) {
  if (!std::getenv("VEK_FAULT_CHILD")) GTEST_SKIP() << "runs only as the child of the fault test";
  int code = run_fault_child();
  std::fflush(stdout);
  std::_Exit(code);
}

// The environment variable NAME of process PID ("" when absent).
std::string env_of(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return {};
}

// Processes whose parent is PID.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) out.push_back(part);
  return out;
}

int count_of(const std::vector<std::string>& list, const std::string& value) {
  return static_cast<int>(std::count(list.begin(), list.end(), value));
}

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    home_ = temp_.path() / "home";
    fs::create_directories(home_ / ".local/bin");
    fs::create_directories(home_ / ".cargo/bin");
    fs::create_directories(home_ / ".config");
  }

  // Starts ARGV (the program by default) with the controlled environment
  // and connects its control channel.
  pid_t start(std::unique_ptr<window_driver::Control>& control, std::vector<std::string> argv = {},
              std::map<std::string, std::string> extra = {}) {
    if (argv.empty()) argv = {VEK_BINARY_DIR "/src/vek-workbench"};
    auto socket = temp_.path() / ("control-" + std::to_string(++runs_));
    control = std::make_unique<window_driver::Control>(socket);
    std::map<std::string, std::string> env = {
        {"PATH", path_},
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
        {"VEK_TEST_CONTROL", socket.string()},
        {"DISABLE_UPDATE_CHECK", "1"},
        {"DISPLAY", xvfb_.display()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    for (auto& [k, v] : extra) env[k] = v;
    pid_t pid = window_driver::spawn(argv, env);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(control->accept()) << "the program never connected its control channel";
    return pid;
  }

  json windows(window_driver::Control& control) { return control.call({{"op", "windows"}}); }

  // Closes every window and checks that the process then ends cleanly.
  void close_all(window_driver::Control& control, pid_t pid) {
    for (const auto& w : windows(control)) {
      control.call({{"op", "close"}, {"window", w["window"]}});
      EXPECT_TRUE(control.wait_closed(w["window"]));
    }
    EXPECT_TRUE(control.wait_eof());
    auto status = window_driver::wait_exit(pid);
    ASSERT_TRUE(status.has_value()) << "the process did not end with its last window";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }

  fs::path crash_log() const { return home_ / ".local/share/VEK Workbench/crash.log"; }

  // The _NET_WM_ICON of every X window that has one, as xprop prints it
  // (its size and a picture of its pixels).
  std::vector<std::string> window_icons() {
    std::vector<std::string> icons;
    proc::Command search{.argv = {"xdotool", "search", "--name", "VEK Workbench"},
                         .env_set = {{"DISPLAY", xvfb_.display()}}};
    auto found = proc::run_capture(search, test_env::kPatience);
    if (!found.ok()) return icons;
    for (const auto& id : split(found->out, '\n')) {
      if (id.empty()) continue;
      proc::Command prop{.argv = {"xprop", "-id", id, "_NET_WM_ICON"}, .env_set = {{"DISPLAY", xvfb_.display()}}};
      auto icon = proc::run_capture(prop, test_env::kPatience);
      if (icon.ok() && icon->out.find("Icon (") != std::string::npos) icons.push_back(icon->out);
    }
    return icons;
  }

  window_driver::Xvfb xvfb_;
  test_env::TempDir temp_;
  fs::path home_;
  std::string path_ = "/bin:/usr/bin";
  int runs_ = 0;
};

TEST_F(RealProgram, PrependsOnlyMissingToolFoldersAndRecordsEveryStart) {
  const std::string cargo = (home_ / ".cargo/bin").string();
  const std::string local = (home_ / ".local/bin").string();
  path_ = "/bin:" + cargo + ":/usr/bin";
  for (int run = 0; run < 2; ++run) {
    std::unique_ptr<window_driver::Control> control;
    pid_t pid = start(control);
    ASSERT_TRUE(control);
    json list = windows(*control);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], std::string(utils::kWindowTitle));
    control->eval(list[0]["window"], until("document.getElementById('app')"));

    if (run == 0) {
      // The web processes started after the repair inherit the program's PATH.
      std::string seen;
      for (pid_t child : children_of(pid)) {
        if (!(seen = env_of(child, "PATH")).empty()) break;
      }
      ASSERT_FALSE(seen.empty()) << "no child process of the program to read PATH from";
      ASSERT_TRUE(seen.size() > path_.size() && seen.ends_with(":" + path_)) << seen;
      const auto entries = split(seen, ':');
      const auto added = split(seen.substr(0, seen.size() - path_.size() - 1), ':');
      EXPECT_EQ(count_of(added, local), 1) << seen;
      for (const auto& folder : {cargo, std::string("/usr/bin")}) EXPECT_EQ(count_of(entries, folder), 1) << seen;
      for (const auto& folder : added) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        EXPECT_EQ(count_of(entries, folder), 1) << folder;
      }
    }
    close_all(*control, pid);
  }

  const std::string log = test_env::read_file(crash_log());
  text::Regex start(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] vek-runner starting)");
  text::Regex data(R"(\[[^\]]+\] WebView2 data dir: [^\n]*VEK Workbench)");
  EXPECT_EQ(start.find_all(log).size(), 2u) << log;
  EXPECT_EQ(data.find_all(log).size(), 2u) << log;
}

TEST_F(RealProgram, RecentFolderOpensASecondWindowLikeTheFirst) {
  const fs::path project = temp_.path() / "order-flow";
  fs::create_directories(project);
  services::config::AppConfig stored;
  stored.recent_dirs = {project.string()};
  fs::create_directories(home_ / ".config/vek-runner");
  std::ofstream(home_ / ".config/vek-runner/config.json") << services::config::serialise(stored);
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start(control);
  ASSERT_TRUE(control);
  std::uint64_t first = windows(*control)[0]["window"];
  control->eval(first, until("document.querySelector('.recent-item')"));
  control->eval(first, "document.querySelector('.recent-item').click();");

  // The click's message reaches the program before the script's answer does;
  // more round trips give the new window time to register.
  json list;
  test_env::eventually([&] {
    if ((list = windows(*control)).size() >= 2) return true;
    control->eval(first, "return 0;");
    return false;
  });
  ASSERT_EQ(list.size(), 2u);
  std::uint64_t second = list[1]["window"];
  EXPECT_TRUE(list[1]["title"].get<std::string>().starts_with(std::string(utils::kWindowTitle))) << list;
  const std::string size = "return [window.innerWidth, window.innerHeight];";
  control->eval(second, until("document.getElementById('app')"));
  EXPECT_EQ(control->eval(first, size), json({1280, 820}));
  EXPECT_EQ(control->eval(second, size), json({1280, 820}));
  auto icons = window_icons();
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0], icons[1]);
  EXPECT_NE(icons[0].find("Icon (64 x 64):"), std::string::npos) << icons[0];

  // Closing the first leaves the second open and working.
  control->call({{"op", "close"}, {"window", first}});
  ASSERT_TRUE(control->wait_closed(first));
  list = windows(*control);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["window"], second);
  EXPECT_EQ(control->eval(second, "return 6 * 7;"), 42);
  close_all(*control, pid);
}

TEST_F(RealProgram, FaultInABackgroundTaskIsRecordedAndTheWindowStays) {
  std::unique_ptr<window_driver::Control> control;
  pid_t pid = start(control, {"/proc/self/exe", "--gtest_filter=FaultChild.Run"}, {{"VEK_FAULT_CHILD", "1"}, {"VEK_CHILD_DATA_DIR", crash_log().parent_path().string()}});
  ASSERT_TRUE(control);
  json list = windows(*control);
  ASSERT_EQ(list.size(), 1u);
  // The task threw on the loop's first turn, long before the page is ready.
  control->eval(list[0]["window"], until("document.getElementById('app')"));
  EXPECT_EQ(control->eval(list[0]["window"], "return 6 * 7;"), 42);
  text::Regex record(R"(\[[^\]]+\] PANIC: panicked at [^\n]*vek_workbench_ui_test\.cpp:\d+:\d+:\ndisk on fire\n)");
  EXPECT_TRUE(record.matches(test_env::read_file(crash_log()))) << test_env::read_file(crash_log());
  close_all(*control, pid);
}

// The web engine chains its own SIGSEGV and SIGBUS handlers to ours; the
// program must still end by the signal once its record is written.
TEST_F(RealProgram, FatalSignalIsRecordedAndEndsTheProgram) {
  rlimit cores{};
  ::getrlimit(RLIMIT_CORE, &cores);
  rlimit no_core{0, cores.rlim_max};
  ::setrlimit(RLIMIT_CORE, &no_core);  // inherited: the program writes no core file
  for (int sig : {SIGSEGV, SIGBUS}) {
    std::unique_ptr<window_driver::Control> control;
    pid_t pid = start(control);
    ASSERT_TRUE(control);
    json list = windows(*control);
    ASSERT_EQ(list.size(), 1u);
    control->eval(list[0]["window"], until("document.getElementById('app')"));
    ASSERT_EQ(::kill(pid, sig), 0);
    auto status = window_driver::wait_exit(pid, 5000);
    if (!status) {
      ::kill(pid, SIGKILL);  // leave nothing spinning behind
      window_driver::wait_exit(pid);
    }
    ASSERT_TRUE(status.has_value()) << "the program kept running after signal " << sig;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << *status;
  }
  text::Regex records(R"(\[[^\]]+\] PANIC: panicked at signal (\d+) \((SIGSEGV|SIGBUS)\)\n)");
  const std::string log = test_env::read_file(crash_log());
  auto found = records.find_all(log);
  ASSERT_EQ(found.size(), 2u) << log;
  EXPECT_NE(log.find("PANIC: panicked at signal " + std::to_string(SIGSEGV) + " (SIGSEGV)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PANIC: panicked at signal " + std::to_string(SIGBUS) + " (SIGBUS)\n"), std::string::npos) << log;
  ::setrlimit(RLIMIT_CORE, &cores);
}

}  // namespace
