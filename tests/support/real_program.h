// The real program under a private Xvfb, opened on a fixture project the way
// a developer does it: from the welcome screen's recent list, through the
// loading checks, to "▶ Open Project". Its HOME is a temporary folder and the
// tools the loading screen probes are quick scripted stand-ins. Test code only.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/fake_command.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace peers {

class RealProgramWindow {
 public:
  // FAKES replaces or adds the rules of stand-ins by program name (`az` for
  // a test's own answers). Fails the test when a step does not happen.
  RealProgramWindow(const window_driver::Xvfb& xvfb, const std::filesystem::path& temp,
                    const std::filesystem::path& project, std::map<std::string, nlohmann::json> fakes = {}) {
    namespace fs = std::filesystem;
    using nlohmann::json;
    const fs::path home = temp / "home";
    fs::create_directories(home / ".config/vek-runner");
    fs::create_directories(home / ".local/share");
    services::config::AppConfig stored;
    stored.recent_dirs = {project.string()};
    std::ofstream(home / ".config/vek-runner/config.json") << services::config::serialise(stored);
    for (const char* name : {"func", "azurite", "az", "mvn", "docker"}) {
      fakes.emplace(name, json::array({{{"stdout", std::string(name) + " 9.9.9\n"}}}));
    }
    for (const auto& [name, rules] : fakes) tools_.add(name, rules);

    const fs::path socket = temp / "control";
    control_ = std::make_unique<window_driver::Control>(socket);
    pid_ = window_driver::spawn({VEK_BINARY_DIR "/src/vek-workbench"},
                                {{"PATH", tools_.bin_dir().string() + ":/bin:/usr/bin"},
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
                                 {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    EXPECT_GT(pid_, 0);
    if (pid_ <= 0 || !control_->accept()) {
      ADD_FAILURE() << "the program never connected its control channel";
      return;
    }
    first_ = control_->call({{"op", "windows"}})[0]["window"];
    control_->eval(first_, window_driver::until("document.querySelector('.recent-item')"));
    control_->eval(first_, "document.querySelector('.recent-item').click();");
    // The click's message reaches the program before the script's answer does;
    // more round trips give the new window time to register.
    json list;
    test_env::eventually([&] {
      if ((list = control_->call({{"op", "windows"}})).size() >= 2) return true;
      control_->eval(first_, "return 0;");
      return false;
    });
    if (list.size() != 2) {
      ADD_FAILURE() << "the project window did not open: " << list;
      return;
    }
    window_ = list[1]["window"];
    control_->eval(window_, window_driver::until("document.getElementById('loading-open') &&"
                                                 " !document.getElementById('loading-open').disabled"));
    control_->eval(window_, "document.getElementById('loading-open').click();");
    control_->eval(window_, window_driver::until("document.getElementById('toolbar')"));
    opened_ = true;
  }

  ~RealProgramWindow() {
    if (pid_ <= 0) return;
    if (opened_) {
      for (auto w : {window_, first_}) {
        control_->call({{"op", "close"}, {"window", w}});
        EXPECT_TRUE(control_->wait_closed(w));
      }
    }
    EXPECT_TRUE(window_driver::wait_exit(pid_).has_value()) << "the program did not end with its last window";
  }

  RealProgramWindow(const RealProgramWindow&) = delete;
  RealProgramWindow& operator=(const RealProgramWindow&) = delete;

  bool opened() const { return opened_; }
  pid_t pid() const { return pid_; }

  // Sends SIG to the program and waits for it to end by itself; its wait
  // status, or nullopt when it did not end within the harness's bound.
  std::optional<int> end_with_signal(int sig) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, sig);
    auto status = window_driver::wait_exit(pid_);
    if (status) pid_ = -1;
    return status;
  }
  window_driver::Control& control() { return *control_; }
  // The project's window.
  std::uint64_t window() const { return window_; }

  // A real click at the centre of the element EXPR (a JS expression), first
  // scrolled into view.
  void click(const std::string& expr) {
    nlohmann::json r = control_->eval(window_, "const e = (" + expr + "); e.scrollIntoView({block: 'center'});"
                                               "const r = e.getBoundingClientRect();"
                                               "return [r.x + r.width / 2, r.y + r.height / 2];");
    control_->call({{"op", "click"}, {"window", window_}, {"x", r[0]}, {"y", r[1]}});
  }

 private:
  FakeCommands tools_;
  std::unique_ptr<window_driver::Control> control_;
  pid_t pid_ = -1;
  std::uint64_t first_ = 0;
  std::uint64_t window_ = 0;
  bool opened_ = false;
};

}  // namespace peers
