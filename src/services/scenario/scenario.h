// The records a scenario run is made of: the scenario as read from its file,
// the outcome line of one executed step, and what a run needs of the
// application (RunContext) and keeps while it goes on (RunState).
//
// Plain data; nothing here does work. The file format, store, variables and
// settings backup live in the sibling headers of this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/rt/task.h"
#include "platform/text/time.h"
#include "services/local_endpoints.h"
#include "services/scenario/step.h"

namespace proc {
class Child;
}

namespace services::scenario {

// One scenario file in memory.
struct Scenario {
  std::string name;
  std::string description;
  TextMap vars;  // the scenario's own placeholder values
  std::vector<Step> steps;
  // The file it was read from or is to be written to; never written into the
  // file, empty for a scenario that has no file yet.
  std::filesystem::path source_path;

  bool operator==(const Scenario&) const = default;
};

enum class StepOutcome { Passed, Failed, Skipped };

// One outcome line of a run.
struct StepResult {
  // The step's 0-based position; for a pseudo-line, the number of lines
  // recorded before it.
  std::size_t index = 0;
  std::string label;
  StepOutcome outcome = StepOutcome::Passed;
  std::string detail;  // the step's message or error text
  uint64_t elapsed_ms = 0;

  bool operator==(const StepResult&) const = default;
};

// Restarts the Functions host; each call gives a new task whose result is a
// message or an error text. Shared by every copy of a RunContext.
using RestartHook = std::shared_ptr<const std::function<rt::Task<Result<std::string>>()>>;

// What a scenario run needs of the application. Copies share the hook.
struct RunContext {
  std::string sb_host = "127.0.0.1";
  std::string cosmos_endpoint;
  std::string cosmos_key;
  std::filesystem::path project_dir;
  LocalEndpoints endpoints;  // where the steps find the local services
  RestartHook restart_hook;  // none: restart_func steps fail
};

// One process started by a run_process step.
struct SpawnedProcess {
  std::string label;
  std::shared_ptr<proc::Child> child;
  bool stop_at_end = true;
};

// What a run changed in local.settings.json for one setting name.
struct SettingBackup {
  // The member's JSON before the run's first change, exactly as it was (a
  // number stays a number); none when "Values" had no such member.
  std::optional<Json> original;
  // The text the run last wrote (a leftover backup is only put back where the
  // file still holds it).
  std::string set;

  bool operator==(const SettingBackup&) const = default;
};

// Setting name to what the run changed; empty once a restore succeeded.
using SettingsBackup = std::map<std::string, SettingBackup>;

// The mutable state of one scenario run.
struct RunState {
  TextMap vars;  // the scenario's vars, captures and PREV_STEP_RESULT
  SettingsBackup settings_backup;
  std::vector<SpawnedProcess> processes;  // in start order
  std::set<std::string> consumed_runs;
  std::map<std::string, std::string> last_run;  // workflow name to run name
  text::TimePoint scenario_start{};
  // The start of the window in which waits look for runs: the scenario start,
  // moved by every run_workflow step.
  text::TimePoint window_start{};
};

}  // namespace services::scenario
