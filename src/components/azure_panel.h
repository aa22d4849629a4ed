// The main screen's "☁  Azure Workflows" panel: the workflows of the Logic
// App site the project is linked to, with their health and whether each
// matches the local copy, the same for parameters.json and connections.json,
// and pulls of deployed files into the project.
//
// UI thread only. The panel lives as long as the main screen, shown or not;
// every opening reloads the site's listing, and comparisons already held in
// `diff_cache` are not run again. Azure and file work runs on the blocking
// pool in tasks of the panel, dropped when the panel goes (a call already
// running finishes without its result being used).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/azure_cli.h"
#include "services/azure_compare.h"
#include "services/workspace_link.h"

namespace components {

struct AzurePanelProps {
  std::string logic_apps_dir;
  ui::Signal<std::map<std::string, services::azure_sync::DiffStatus>> diff_cache;
  // The project's link, kept current by the main screen; a change shows its
  // site and, while the panel is open, loads it.
  ui::Signal<std::optional<services::config::WorkspaceLink>> link;
  ui::Signal<bool> open;
  ui::Callback<std::string> on_pulled;  // with the name of a workflow just pulled
  bool operator==(const AzurePanelProps&) const = default;
};

ui::Element AzurePanel(const AzurePanelProps& props);

// The status-line text of an `az` failure.
std::string fmt_az_error(const services::azure_cli::AzError& error);

}  // namespace components
