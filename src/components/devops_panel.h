// The "DevOps" view: the Azure DevOps organisation and project linked to the
// opened folder, its build pipelines grouped by folder, the last runs of the
// chosen pipeline with one column per stage of the classic release
// definition linked to it, and two dialogs that queue a build and create a
// release (deploy, re-deploy, roll back).
//
// Every `az` call runs through services::devops_cli on the blocking pool;
// the panel's cells are written on the UI thread only. Each Load and each
// pipeline choice starts a new generation: results of an older one are
// dropped, so a slow earlier pipeline never lands under a later one.
// Unmounting cancels the panel's tasks; jobs already on the pool run to their
// end and their results are dropped. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/element.h"
#include "services/devops_cli.h"

namespace components {

struct DevOpsPanelProps {
  // The project folder as the main screen was opened on it: the key of the
  // folder's link in the user configuration.
  std::string logic_apps_dir;
  bool operator==(const DevOpsPanelProps&) const = default;
};

ui::Element DevOpsPanel(const DevOpsPanelProps& props);

// The display form of a run's time stamp: its first 16 bytes with "T" as a
// blank (2024-05-17T09:41:27Z gives 2024-05-17 09:41); a shorter text, or
// one whose byte 16 is inside a character, unchanged.
std::string short_date(std::string_view text);

// The status symbol of a run from its state and result.
std::string run_icon(const services::devops_cli::PipelineRun& run);

// The shown message of a failed call: the expired sign-in text for
// NotLoggedIn, "Error: {}" with the text otherwise.
std::string devops_error_text(const services::azure_cli::AzError& error);

}  // namespace components
