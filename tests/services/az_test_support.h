// Shared pieces of the az tests: a scripted fake `az` and restored settings.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/azure_cli.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace az_test {

// Restores the az settings when the test ends.
struct ScopedSettings {
  services::azure_cli::AzSettings saved = services::azure_cli::settings();
  ~ScopedSettings() { services::azure_cli::set_settings(saved); }
};

// A fake `az` first on PATH with one answer (or a JSON list of rules).
class FakeAz {
 public:
  explicit FakeAz(const nlohmann::json& rules = nlohmann::json::array()) { answer(rules); }
  // One answer for every call.
  void reply(const std::string& out, const std::string& err = "", int exit = 0) {
    answer(nlohmann::json::array({{{"stdout", out}, {"stderr", err}, {"exit", exit}}}));
  }
  void answer(const nlohmann::json& rules) { fakes_.add("az", rules); }
  // The argv (without the program) of every call, oldest first.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> argvs;
    for (const auto& call : fakes_.calls("az")) argvs.push_back(call.argv);
    return argvs;
  }
  peers::FakeCommands& fakes() { return fakes_; }

 private:
  peers::FakeCommands fakes_;
};

// Replaces PATH for the test's lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// The real az with an empty configuration folder: every call that needs an
// account answers as signed out.
class SignedOutAz : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("AZURE_CONFIG_DIR", config_.path().c_str(), 1);
    setenv("AZURE_CORE_COLLECT_TELEMETRY", "0", 1);
  }
  void TearDown() override { unsetenv("AZURE_CONFIG_DIR"); }
  test_env::TempDir config_;
};

}  // namespace az_test
