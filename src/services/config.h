// The user configuration: recent project folders, the Azure link of each
// folder, graph preferences and the last payload per workflow, kept in one
// JSON file under the XDG configuration folder.
//
// Reading never fails (a missing or invalid file reads as the empty
// configuration) and saving never reports. Every holder keeps its own copy;
// changes that must not erase what other windows saved go through update(),
// which reloads the file under a process-wide lock and applies one change.
//
// Threads: load, save and update are blocking file calls, safe from any
// thread (UI handlers call them directly: the file is small).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "services/workspace_link.h"

namespace web {
class Window;
}

namespace services::config {

struct GraphPrefs {
  std::optional<std::string> selected_chain;
  std::unordered_set<std::string> excluded_nodes;
  bool operator==(const GraphPrefs&) const = default;
};

inline constexpr std::size_t kMaxRecentDirs = 5;

struct AppConfig {
  std::vector<std::string> recent_dirs;  // newest first
  std::unordered_map<std::string, WorkspaceLink> workspace_links;
  std::unordered_map<std::string, GraphPrefs> graph_prefs;
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> last_payloads;

  // Puts FOLDER first (once) and keeps the newest kMaxRecentDirs.
  void push_dir(const std::string& folder);
  GraphPrefs get_graph_prefs(const std::string& project) const;
  void set_graph_prefs(const std::string& project, GraphPrefs prefs);
  std::optional<std::string> get_last_payload(const std::string& project, const std::string& workflow) const;
  void set_last_payload(const std::string& project, const std::string& workflow, std::string payload);

  bool operator==(const AppConfig&) const = default;
};

// "<XDG config home>/vek-runner/config.json" ("./vek-runner/config.json"
// when neither XDG_CONFIG_HOME nor HOME is usable).
std::filesystem::path config_path();

// Strict reading: unknown members are skipped; a duplicated key, a wrong type,
// a missing required member, bad UTF-8 or trailing text make the whole text
// invalid. Returns the reason on failure.
[[nodiscard]] Result<AppConfig> parse(std::string_view text);
// Pretty, two-space indent, members in their fixed order, no final newline.
std::string serialise(const AppConfig& config);

// The file's configuration, or the empty one on any failure.
AppConfig load();

// Writes CONFIG atomically (a new file is created 0600: last payloads may
// hold tokens). An existing file that does not read as a configuration is
// first moved aside to the first free name of "config.json.bad",
// "config.json.bad-2", … so its content is not lost (earlier copies stay);
// when it cannot be moved, nothing is saved. Failures are ignored.
void save(const AppConfig& config);

// Reloads the file, applies CHANGE to the fresh copy and saves it, all under
// one process-wide lock; returns the configuration as saved. Use this for
// read-modify-write so that a stale copy never erases another window's save.
AppConfig update(const std::function<void(AppConfig&)>& change);

// The same, reporting why the change could not be saved (the folder or the
// file cannot be written, or an unreadable file could not be moved aside);
// the file is then unchanged. Use it where a lost save must not pass for done.
[[nodiscard]] Result<AppConfig> try_update(const std::function<void(AppConfig&)>& change);

// Opens the native folder dialog ("Select VEK Platform folder") modal to
// PARENT (nullptr = none), at START when given, and yields the chosen folder
// as text (bad UTF-8 replaced), or nullopt when cancelled, the dialog could
// not open or PARENT closed. UI thread; see web::choose_folder for PARENT's
// lifetime and cancellation.
rt::Task<std::optional<std::string>> pick_folder(web::Window* parent,
                                                 std::optional<std::filesystem::path> start = std::nullopt);

}  // namespace services::config
