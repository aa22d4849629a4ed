// Scripted fakes of outside programs (az, func, docker, dotnet, ssh, code,
// xdg-open, ...) in a temporary bin folder put first on PATH. Each fake is the
// tests/peers/fakecmd tool under the program's name; its rules (a JSON list,
// described at the top of that file) decide stdout, stderr, exit code and
// delays, and every call is logged with its argv and a time stamp.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace peers {

struct FakeCall {
  std::string name;               // the program's name, e.g. "az"
  std::vector<std::string> argv;  // the arguments, without the program
  std::chrono::system_clock::time_point time;
  std::string cwd;
  int pid = 0;
  std::optional<int> rule;  // index of the rule that answered; nullopt: none matched (exit 97)
  std::optional<std::string> stdin_text;  // when the rule asked for stdin
  // The variables the rule asked for; nullopt: unset.
  std::map<std::string, std::optional<std::string>> env;
};

class FakeCommands {
 public:
  // Makes the bin folder and prepends it to this process's PATH; the old PATH
  // comes back when the object dies. Throws std::runtime_error on failure.
  FakeCommands();
  ~FakeCommands();
  FakeCommands(const FakeCommands&) = delete;
  FakeCommands& operator=(const FakeCommands&) = delete;

  // Installs the fake NAME answering by RULES (a JSON array). Installing a name
  // again replaces its rules and forgets how often each rule was used.
  void add(const std::string& name, const nlohmann::json& rules);
  void add(const std::string& name, std::string_view rules_json);
  void add(const std::string& name, const char* rules_json) { add(name, std::string_view(rules_json)); }

  // The calls of NAME (all fakes when empty), oldest first.
  std::vector<FakeCall> calls(std::string_view name = {}) const;

  // Blocks until NAME has been called at least COUNT times; false when BOUND
  // passed first (the caller fails the test).
  bool wait_for_calls(std::string_view name, size_t count, std::chrono::milliseconds bound) const;

  const std::filesystem::path& bin_dir() const { return bin_; }
  std::filesystem::path program(std::string_view name) const { return bin_ / std::string(name); }
  // The PATH value with the bin folder first, for the environment of children.
  const std::string& path_value() const { return path_; }

 private:
  test_env::TempDir dir_;
  std::filesystem::path bin_;
  std::string old_path_;
  bool had_path_ = false;
  std::string path_;
};

}  // namespace peers
