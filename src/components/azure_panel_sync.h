// The work behind the Azure Workflows panel: finding the linked site,
// listing its workflows, the staggered comparisons with the local project
// and the pulls. Internal to the panel: it writes the panel's cells.
//
// UI thread only. Every function returns at once; its work continues in
// tasks of the panel's own scope, so a later load never cancels an earlier
// load's comparisons, and the panel's end drops them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/rt/scope.h"
#include "platform/ui/callback.h"
#include "platform/ui/reactive.h"
#include "services/azure_compare.h"
#include "services/azure_sites.h"
#include "services/config.h"

namespace components::azure_panel {

using services::azure_sync::AzureWorkflow;
using services::azure_sync::DiffStatus;
using services::azure_sync::LogicAppSite;
using DiffMap = std::map<std::string, DiffStatus>;

inline constexpr const char* kParametersKey = "__parameters.json__";
inline constexpr const char* kConnectionsKey = "__connections.json__";

// At most this many comparisons hold a blocking-pool thread at once: each may
// wait out throttling for minutes, and every other file and `az` job of the
// program shares the pool.
inline constexpr size_t kComparisonSlots = 3;

class ComparisonGate;
// A gate of kComparisonSlots slots.
std::shared_ptr<ComparisonGate> make_gate();

// A project file the deployed copy would replace, and its result key.
struct FilePull {
  std::string file;
  std::string key;
  bool operator==(const FilePull&) const = default;
};

// The panel's cells and what its work needs of its properties.
struct PanelCells {
  ui::Signal<std::vector<AzureWorkflow>> workflows;
  ui::Signal<bool> resolving_site;
  ui::Signal<bool> loading;
  ui::Signal<std::set<std::string>> pulling;
  ui::Signal<std::optional<std::string>> status;
  ui::Signal<DiffMap> diffs;
  ui::Signal<size_t> remaining;
  ui::Signal<size_t> config_remaining;
  ui::Signal<std::optional<std::string>> confirm_pull;
  ui::Signal<std::optional<FilePull>> confirm_file_pull;
  ui::Signal<bool> show_synced;
  ui::Signal<std::optional<services::config::WorkspaceLink>> link;  // the main screen's cell
  ui::Signal<std::optional<LogicAppSite>> site;
  // The listed workflows whose workflow.json is a file in the project, as
  // the last load or pull found them on disk.
  ui::Signal<std::set<std::string>> local_copies;

  // The properties as the panel last rendered them.
  struct Latest {
    std::string folder;
    ui::Signal<DiffMap> diff_cache;
    ui::Callback<std::string> on_pulled;
  };
  std::shared_ptr<Latest> latest;
  std::weak_ptr<rt::Scope> tasks;  // the panel's task scope
  std::shared_ptr<ComparisonGate> gate;
};

// The link of the panel's folder as the main screen holds it now, if any.
std::optional<services::config::WorkspaceLink> link_of(const PanelCells& c);

// Runs when `open` changes: with the panel open and linked, loads the
// linked site, or the first site of the link's resource group.
void on_open_changed(const PanelCells& c, bool open);

// Empties the shown statuses and lists SITE's workflows, then compares what
// `diff_cache` does not hold.
void load_site(const PanelCells& c, const LogicAppSite& site);

// Pulls the deployed workflow NAME into the project; nothing without a site.
// Unless REPLACE, a workflow.json found on disk when the download is in that
// holds other bytes than the download is kept, and the overwrite
// confirmation is asked for instead.
void pull_workflow(const PanelCells& c, const std::string& name, bool replace);

// Pulls the deployed FILE into the project folder, recorded under KEY;
// nothing without a site. Unless REPLACE, a FILE found on disk is kept and
// the overwrite confirmation is asked for instead: before any download, or,
// when KEY's shown status is in sync, once the download is in and the file
// holds other bytes than it.
void pull_config_file(const PanelCells& c, const std::string& file, const std::string& key, bool replace);

// The wait before the comparison at listing position I.
std::chrono::milliseconds stagger(size_t i);

}  // namespace components::azure_panel
