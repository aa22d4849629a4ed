// Scenario files in a project: one JSON file per scenario at any depth below
// ".vek-runner/scenarios", sub-folders being groups. Finds, reads, writes,
// names, renames and deletes them.
//
// Every function blocks on the file system (run them on the blocking pool)
// and keeps no state; failures are returned texts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// ".vek-runner/scenarios" below the project folder.
std::filesystem::path scenarios_dir(const std::filesystem::path& project);

struct Discovered {
  std::vector<Scenario> scenarios;  // in display order
  std::vector<std::string> errors;  // "{path}: {error}", one per failed file
};

// Every scenario below the project's scenarios folder, ungrouped first, then
// by group text (bytes), then by lower-cased name; ties keep the walk order.
// Never fails: a missing folder gives two empty lists.
Discovered discover(const std::filesystem::path& project);

// Appends what lies below FOLDER (files by name, each folder once even when
// links lead back to it) to the two lists. An unlistable folder adds nothing.
void walk(const std::filesystem::path& folder, std::vector<Scenario>& scenarios, std::vector<std::string>& errors);

// The scenario in PATH with source_path set to PATH. Failure: the I/O text or
// the reader's text (with line and column).
[[nodiscard]] Result<Scenario> load(const std::filesystem::path& path);

// Writes the scenario over its source_path atomically, creating missing
// folders. Failure: "scenario has no source path", or the I/O text.
[[nodiscard]] Result<void> save(const Scenario& scenario);

// As save, but the file must not exist yet: it is created exclusively and an
// existing file is never replaced. For saves to a new path (duplicate,
// recording, rename).
[[nodiscard]] Result<void> save_new(const Scenario& scenario);

// The file-name stem for NAME: lower-cased, runs of other characters than
// a-z and 0-9 folded into one "-", "-" trimmed; "scenario" when empty.
std::string slug(std::string_view name);

// The first of FOLDER/{slug}.json, FOLDER/{slug}-2.json, … that does not exist.
std::filesystem::path unique_in(const std::filesystem::path& folder, std::string_view name);

// The scenario under the trimmed NEW_NAME, from its file as it is now (read
// again, so edits made since it was listed are kept): only the file's "name"
// member changes. The file stays when its stem is the new slug; otherwise it
// moves to unique_in of its folder (the old file is removed after the new
// one was written). Failure: the file is gone, no longer loads, or changed
// while it was renamed, or the write's text; the old file is untouched.
[[nodiscard]] Result<Scenario> rename(const Scenario& scenario, std::string_view new_name);

// A copy of the scenario's file as it is now, named "{name} (copy)" after the
// name the file holds, created at unique_in(FOLDER). Failure: as rename; no
// file is written.
[[nodiscard]] Result<Scenario> duplicate(const Scenario& scenario, const std::filesystem::path& folder);

// Removes the scenario's file. Failure: the I/O text.
[[nodiscard]] Result<void> delete_scenario(const Scenario& scenario);

// The folder of the scenario's file relative to the scenarios folder, with
// "/" shown as " / "; none directly in the scenarios folder or outside it.
std::optional<std::string> group_of(const std::filesystem::path& project, const Scenario& scenario);

}  // namespace services::scenario
