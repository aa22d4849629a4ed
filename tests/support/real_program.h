// The real program under a private Xvfb, on its welcome screen or opened on a
// fixture project the way a developer does it: from the welcome screen's
// recent list, through the loading checks, to "▶ Open Project". Its HOME is a
// temporary folder and the tools the loading screen probes are quick scripted
// stand-ins. Test code only.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace peers {

// More of a test's own for the program's start and for one opening.
struct Opening {
  std::map<std::string, std::string> env;  // added to the program's environment
  // Called once the loading screen has finished, before "▶ Open Project".
  std::function<void(window_driver::Control&, std::uint64_t window)> on_loading;
  std::vector<std::string> launcher;  // a command that runs the program, such as prlimit with its options
  // The program to run (a hard link to the build's, beside a bin folder of
  // tools it finds before the machine's); empty: the build's own.
  std::filesystem::path program;
};

// The real program started on its welcome screen, its recent list RECENT.
// FAKES replaces or adds the rules of stand-ins by program name (`az` for a
// test's own answers). Gone with the object: every window closed and the
// process ended (a test failure otherwise).
class RealProgram {
 public:
  // OPENING's env and launcher apply; its on_loading is RealProgramWindow's.
  RealProgram(const window_driver::Xvfb& xvfb, const std::filesystem::path& temp, const std::vector<std::string>& recent,
              std::map<std::string, nlohmann::json> fakes = {}, const Opening& opening = {}) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path home = temp / "home";
    fs::create_directories(home / ".config/vek-runner");
    fs::create_directories(home / ".local/share");
    services::config::AppConfig stored;
    stored.recent_dirs = recent;
    std::ofstream(home / ".config/vek-runner/config.json") << services::config::serialise(stored);
    for (const char* name : {"func", "azurite", "az", "mvn", "docker"}) {
      fakes.emplace(name, json::array({{{"stdout", std::string(name) + " 9.9.9\n"}}}));
    }
    for (const auto& [name, rules] : fakes) tools_.add(name, rules);

    const fs::path socket = temp / "control";
    control_ = std::make_unique<window_driver::Control>(socket);
    std::map<std::string, std::string> env = {{"PATH", tools_.bin_dir().string() + ":/bin:/usr/bin"},
                                 {"HOME", home.string()},
                                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                                 {"XDG_DATA_HOME", (home / ".local/share").string()},
                                 {"VEK_TEST_CONTROL", socket.string()},
                                 {"VEK_TEST_JAVA_PORT", std::to_string(peers::free_port())},
                                 {"DISABLE_UPDATE_CHECK", "1"},
                                 {"DISPLAY", xvfb.display()},
                                 {"GDK_BACKEND", "x11"},
                                 {"NO_AT_BRIDGE", "1"},
                                 {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                 {"LIBGL_ALWAYS_SOFTWARE", "1"}};
    for (const auto& [name, value] : opening.env) env[name] = value;
    std::vector<std::string> argv = opening.launcher;
    argv.push_back(opening.program.empty() ? std::string(VEK_BINARY_DIR "/src/vek-workbench") : opening.program.string());
    pid_ = window_driver::spawn(argv, env);
    env_ = std::move(env);
    EXPECT_GT(pid_, 0);
    if (pid_ <= 0 || !control_->accept(pid_)) {
      ADD_FAILURE() << "the program never connected its control channel" << how_it_ended(home);
      return;
    }
    connected_ = true;
    welcome_ = control_->call({{"op", "windows"}})[0]["window"];
    control_->eval(welcome_, window_driver::until(recent.empty() ? "document.getElementById('welcome')"
                                                                 : "document.querySelector('.recent-item')"));
  }

  ~RealProgram() {
    if (pid_ <= 0) return;
    if (connected_) {
      // Newest first: the welcome window is the last to go.
      const auto list = windows();
      for (auto w = list.rbegin(); w != list.rend(); ++w) {
        control_->call({{"op", "close"}, {"window", *w}});
        EXPECT_TRUE(control_->wait_closed(*w));
      }
    }
    EXPECT_TRUE(window_driver::wait_exit(pid_).has_value()) << "the program did not end with its last window";
  }

  RealProgram(const RealProgram&) = delete;
  RealProgram& operator=(const RealProgram&) = delete;

  bool connected() const { return connected_; }
  pid_t pid() const { return pid_; }
  window_driver::Control& control() { return *control_; }
  // The scripted stand-ins the program runs, with their calls.
  const FakeCommands& tools() const { return tools_; }
  // The first window, on the welcome screen.
  std::uint64_t welcome() const { return welcome_; }

  // The program's windows, in the order they opened.
  std::vector<std::uint64_t> windows() {
    std::vector<std::uint64_t> out;
    for (const auto& w : control_->call({{"op", "windows"}})) out.push_back(w["window"]);
    return out;
  }

  // Waits until the program has at least COUNT windows and returns them.
  std::vector<std::uint64_t> wait_windows(std::size_t count) {
    std::vector<std::uint64_t> list;
    // The click's message reaches the program before the script's answer does;
    // more round trips give the new window time to register.
    test_env::eventually([&] {
      if ((list = windows()).size() >= count) return true;
      control_->eval(welcome_, "return 0;");
      return false;
    });
    return list;
  }

  // Sends SIG to the program and waits for it to end by itself; its wait
  // status, or nullopt when it did not end within the harness's bound.
  std::optional<int> end_with_signal(int sig) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, sig);
    auto status = window_driver::wait_exit(pid_);
    if (status) pid_ = -1;
    return status;
  }

  // Launches the program again, with ARGS and this launch's environment, and
  // waits for that launch to end; its wait status, or nullopt when it did not
  // end within the harness's bound.
  std::optional<int> launch_again(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VEK_BINARY_DIR "/src/vek-workbench"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t again = window_driver::spawn(argv, env_);
    if (again <= 0) return std::nullopt;
    return window_driver::wait_exit(again);
  }

  // Closes every window at once, the newest first, each close asked before
  // the one before it has gone, and waits for the program to end; its wait
  // status, or nullopt when it did not end within the harness's bound.
  std::optional<int> close_all_at_once() {
    if (pid_ <= 0 || !connected_) return std::nullopt;
    const auto list = windows();
    for (auto w = list.rbegin(); w != list.rend(); ++w) control_->call({{"op", "close"}, {"window", *w}});
    auto status = window_driver::wait_exit(pid_);
    if (status) pid_ = -1;
    return status;
  }

  // A real click at the centre of the element EXPR (a JS expression) in
  // WINDOW, first scrolled into view once every finite transition and
  // animation has finished (a side panel sliding open moves what it holds)
  // and the element's box is the same in two frames in a row. The channel
  // aims and presses in one step and fails the call when the press did not
  // land on the element.
  void click(std::uint64_t window, const std::string& expr) {
    control_->eval(window, "const e = (" + expr + "); e.scrollIntoView({block: 'center'});"
                           "await Promise.all(document.getAnimations()"
                           "  .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)"
                           "  .map((a) => a.finished.catch(() => {})));"
                           "const frame = () => new Promise((d) => requestAnimationFrame(d));"
                           "const box = () => { const b = e.getBoundingClientRect();"
                           "  return [b.x, b.y, b.width, b.height].join(); };"
                           "await frame();"
                           "for (let was = box(); ; ) { await frame(); const now = box();"
                           "  if (now === was) break; was = now; }");
    control_->call({{"op", "click"}, {"window", window}, {"element", expr}});
  }

 private:
  // When the program has already ended: its wait status and crash records.
  std::string how_it_ended(const std::filesystem::path& home) {
    const auto status = pid_ > 0 ? window_driver::wait_exit(pid_, 0) : std::nullopt;
    if (!status) return "";
    pid_ = -1;
    std::ifstream crashes(home / ".local/share/VEK Workbench/crash.log");
    return ": it ended first, wait status " + std::to_string(*status) + ", crash log:\n" +
           std::string(std::istreambuf_iterator<char>(crashes), std::istreambuf_iterator<char>());
  }

  FakeCommands tools_;
  std::map<std::string, std::string> env_;  // added to the program's environment
  std::unique_ptr<window_driver::Control> control_;
  pid_t pid_ = -1;
  bool connected_ = false;
  std::uint64_t welcome_ = 0;
};

// The real program opened on PROJECT the way a developer does it: from the
// welcome screen's recent list, through the loading checks, to "▶ Open
// Project". Fails the test when a step does not happen.
class RealProgramWindow {
 public:
  RealProgramWindow(const window_driver::Xvfb& xvfb, const std::filesystem::path& temp,
                    const std::filesystem::path& project, std::map<std::string, nlohmann::json> fakes = {},
                    Opening opening = {})
      : program_(xvfb, temp, {project.string()}, std::move(fakes), opening) {
    if (!program_.connected()) return;
    auto& control = program_.control();
    control.eval(program_.welcome(), "document.querySelector('.recent-item').click();");
    const auto list = program_.wait_windows(2);
    if (list.size() != 2) {
      ADD_FAILURE() << "the project window did not open: " << list.size() << " window(s)";
      return;
    }
    window_ = list[1];
    control.eval(window_, window_driver::until("document.getElementById('loading-open') &&"
                                               " !document.getElementById('loading-open').disabled"));
    if (opening.on_loading) opening.on_loading(control, window_);
    control.eval(window_, "document.getElementById('loading-open').click();");
    control.eval(window_, window_driver::until("document.getElementById('toolbar')"));
    opened_ = true;
  }

  RealProgramWindow(const RealProgramWindow&) = delete;
  RealProgramWindow& operator=(const RealProgramWindow&) = delete;

  bool opened() const { return opened_; }
  pid_t pid() const { return program_.pid(); }

  // Sends SIG to the program and waits for it to end by itself; its wait
  // status, or nullopt when it did not end within the harness's bound.
  std::optional<int> end_with_signal(int sig) { return program_.end_with_signal(sig); }
  window_driver::Control& control() { return program_.control(); }
  RealProgram& program() { return program_; }
  // The project's window.
  std::uint64_t window() const { return window_; }

  // A real click at the centre of the element EXPR (a JS expression), first
  // scrolled into view.
  void click(const std::string& expr) { program_.click(window_, expr); }

 private:
  RealProgram program_;
  std::uint64_t window_ = 0;
  bool opened_ = false;
};

}  // namespace peers
