// The checks the loading screen runs on a project before it opens, and the
// log lines each result becomes. The line builders are pure; run_checks is
// the sequence itself: each check is one job on the blocking pool (the tool
// check's probes all at once), awaited before the next starts, and what they
// found is the snapshot the main screen opens with.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/task.h"
#include "screens/opening_snapshot.h"
#include "services/connections_snapshot.h"
#include "services/env_mode.h"
#include "services/localize.h"
#include "services/preflight.h"
#include "services/scenario/settings_restore.h"
#include "services/setup_manager.h"
#include "services/system_check.h"
#include "services/workflow_folder.h"

namespace screens::loading {

enum class LoadingLogLevel { Info, Success, Warn, Error };

// "info", "success", "warn", "error": the class suffix of a line.
std::string_view level_suffix(LoadingLogLevel level);

// One message of the sequence, before it gets its time stamp.
struct Message {
  std::string text;
  LoadingLogLevel level = LoadingLogLevel::Info;
  bool operator==(const Message&) const = default;
};
using Messages = std::vector<Message>;

// What became of the temporary changes to project files that an earlier run
// made and never undid (the program was killed while the host or a scenario
// ran): connections.json patched for local use, local.settings.json changed
// by a scenario.
struct Leftovers {
  // nullopt: the restore failed, for the reason in `connections_error`.
  std::optional<services::connections_snapshot::Outcome> connections = services::connections_snapshot::Outcome{};
  std::string connections_error;
  std::string app_folder;  // the application folder relative to the project ("logic_apps/", or "")
  // nullopt: the restore failed, for the reason in `settings_error`.
  std::optional<services::scenario::LeftoverSettings> settings = services::scenario::LeftoverSettings{};
  std::string settings_error;
  std::string settings_folder;  // local.settings.json's folder relative to the project
  bool operator==(const Leftovers&) const = default;
};
// Puts such changes back from their saved copies, leaving alone any whose
// owner still runs (blocking).
Leftovers recover_leftovers(const std::filesystem::path& project);
// One line per change found; none otherwise.
Messages leftover_lines(const Leftovers& leftovers);

Messages localize_lines(const services::localize::LocalizeReport& report);
// BLOCKERS is the list the screen keeps; the lines number them from 1.
Messages preflight_lines(const services::preflight::PreflightResult& result);
Messages blocker_lines(const std::vector<services::preflight::Blocker>& blockers);
Messages tool_lines(const std::vector<services::system_check::ToolStatus>& tools);
Messages setup_lines(const services::setup_manager::SetupStatus& status);
Message env_line(services::env_mode::EnvMode mode);

// One line per workflow definition that cannot be read or parsed, naming its
// file and the error.
Messages definition_lines(const std::vector<services::workflows::BrokenDefinition>& broken);

// One line per folder of workflows the host does not load, saying where it
// loads them from.
Messages nested_workflow_lines(const std::vector<services::workflows::NestedWorkflows>& nested,
                               const std::string& app_folder);

// The line for a folder that is not a workflow project.
Message not_a_project_line(const std::filesystem::path& folder);

// The blocker that stands in for a pre-flight that could not run, so the
// project cannot be opened on an unchecked configuration.
services::preflight::Blocker preflight_failed_blocker(const std::string& error);

// The checks. Each runs on a blocking-pool thread (the tool check's probes
// all at once); tests replace them.
struct Jobs {
  // Whether the folder is a workflow project at all; nothing else runs (and
  // nothing is written to it) when it is not.
  std::function<bool(const std::filesystem::path&)> project;
  std::function<Leftovers(const std::filesystem::path&)> leftover;
  std::function<services::localize::LocalizeReport(const std::filesystem::path&)> localize;
  std::function<services::preflight::PreflightResult(const std::filesystem::path&)> preflight;
  std::optional<services::system_check::ToolCheck> tools;
  std::function<services::setup_manager::SetupReading(const std::filesystem::path&)> setup;
  // The storage mode of the settings the setup check read.
  std::function<services::env_mode::EnvMode(const services::env_mode::Values&)> env;
  // The workflow definitions that cannot be read or parsed.
  std::function<std::vector<services::workflows::BrokenDefinition>(const std::filesystem::path&)> definitions;
  // The folders of workflows one level too deep for the host.
  std::function<std::vector<services::workflows::NestedWorkflows>(const std::filesystem::path&)> nested;
};

// The real services (the tool check writes its log to the per-user data folder).
Jobs default_jobs();
// The jobs loading screens use from now on; an empty member keeps the default.
// UI thread. Tests only.
void set_jobs(Jobs jobs);
// What set_jobs installed, merged over the defaults.
Jobs current_jobs();

// Where the sequence writes: a line (as it is produced) and the blockers.
struct Sink {
  std::function<void(Message)> write;
  std::function<void(std::vector<services::preflight::Blocker>)> set_blockers;
  // The folder is not a workflow project: the sequence ended there.
  std::function<void()> not_a_project;
};

// Runs the whole sequence on FOLDER, writing through SINK, and returns what
// the checks found when the closing lines are written, or at once (with
// nothing found) when FOLDER is not a workflow project. A check whose job
// fails (throws) is written as an Error line naming the check and is missing
// from the snapshot; a failed pre-flight becomes a blocker.
// UI thread; JOBS and SINK are copied into the task. Cancelled at any await:
// nothing more is written, a running job completes and its result is dropped.
rt::Task<OpeningSnapshot> run_checks(std::filesystem::path folder, Jobs jobs, Sink sink);

}  // namespace screens::loading
