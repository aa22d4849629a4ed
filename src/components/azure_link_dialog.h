// The modal that links the open project folder to its deployed Logic App
// site: it lists the sites of the active subscription, and picking one (or
// the only one) stores the folder's WorkspaceLink and fills the project's
// local settings from Azure.
//
// UI thread only, except `link_and_fill`. The dialog is created afresh each
// time it is shown; closed while linking, it drops the task (the link is
// still stored, `on_linked` is not called).
#pragma once

#include <string>

#include "platform/base/result.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/azure_sites.h"

namespace components {

struct AzureLinkDialogProps {
  std::string logic_apps_dir;
  ui::Signal<bool> open;                // set false to close
  ui::Callback<std::string> on_linked;  // with the message of link_and_fill
  bool operator==(const AzureLinkDialogProps&) const = default;
};

ui::Element AzureLinkDialog(const AzureLinkDialogProps& props);

// Stores FOLDER's link to SITE (with the active tenant when az names one,
// keeping an earlier link's DevOps organisation and project) and fills the
// local settings; returns the summary of what was filled. Fails without
// filling anything when the link could not be saved. Blocking (az, files):
// call it on the blocking pool.
Result<std::string> link_and_fill(const std::string& folder, const services::azure_sync::LogicAppSite& site);

}  // namespace components
