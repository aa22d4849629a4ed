// Pre-flight: the loading screen's check, after localisation, for problems
// that keep a project from running locally at all. It repairs settings left
// pointing at a stopped mock server (looking for their real values in the
// project's other settings files), flags managed-API connection URLs that no
// longer point at the managed-connector service, and makes sure the
// developer-local connection override file exists and parses.
//
// Blocking file I/O: run on the blocking pool. No state between runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "services/mock/rewrite.h"

namespace services::preflight {

struct Blocker {
  std::string title;
  std::string why;
  std::string fix;
  bool operator==(const Blocker&) const = default;
};

struct PreflightResult {
  std::vector<Blocker> blockers;  // check order, at most one per check
  mock::rewrite::SanitizeReport sanitize;
  std::vector<std::string> notes;
};

// Runs the checks on the project's logic-apps folder. Never fails.
PreflightResult check(const std::filesystem::path& project);

// A value found for a setting and the file it came from (empty for a value
// derived from a related setting or a built-in one).
struct Recovery {
  std::string value;
  std::filesystem::path source;
  int rank = 3;  // environment rank of the source; 4 = production
};

// The recovery lookup of the mock-settings repair for the logic-apps folder
// DIR: the project's own settings file, sibling local.settings.<env>.json
// files, JSON files under config folders, a related setting's connection
// string, then built-in local values.
std::optional<Recovery> recover_setting(const std::filesystem::path& dir, const std::string& key);

// Values.KEY, else the top-level KEY, of a JSON file: a string whose trimmed
// text is not blank and does not point at the mock; trimmed.
std::optional<std::string> lookup_in_json(const std::filesystem::path& file, const std::string& key);

// A copy of Values of local.settings.json in FOLDER, when it is an object.
std::optional<Json> settings_values(const std::filesystem::path& folder);

// (rank, lower-cased file name) of PATH's file name: "local" 0, "ci"/"dev" 1,
// "stg"/"staging"/"test" 2, none 3, "prod" 4.
std::pair<int, std::string> environment_rank(const std::filesystem::path& path);

// Appends the *.json files below FOLDER, at most four folder levels deep.
void collect_json_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// local.settings.<env>.json beside local.settings.json, in environment order.
std::vector<std::filesystem::path> lookup_sibling_settings_files(const std::filesystem::path& dir);

// The JSON files of DIR/config and DIR/../config, in environment order.
std::vector<std::filesystem::path> lookup_config_tree(const std::filesystem::path& dir);

}  // namespace services::preflight
