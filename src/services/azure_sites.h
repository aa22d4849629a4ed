// Reads of the deployed side of a project: the Logic Apps Standard sites the
// account can see, the workflows of one site with their health, the deployed
// definition of one workflow and one file of the site's content folder.
//
// Every call blocks on `az` (download_workflow also waits between throttled
// attempts, up to 150 s): call them on the blocking pool. Names that become
// path segments of the Resource Manager address are percent-encoded, so a
// "?", "#" or "/" in a name cannot change which resource is read; a segment
// that is "." or ".." is refused.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/azure_cli.h"

namespace services::azure_sync {

using azure_cli::AzError;
using azure_cli::AzResult;

// One Logic Apps Standard site.
struct LogicAppSite {
  std::string name;  // never empty
  std::string resource_group;
  std::string subscription_id;  // the third piece of the resource id, never empty
  bool operator==(const LogicAppSite&) const = default;
};

// One workflow of a deployed site.
struct AzureWorkflow {
  std::string name;  // without the "site/" prefix
  bool healthy = false;  // health state exactly "Healthy"
  bool operator==(const AzureWorkflow&) const = default;
};

// The sites of a subscription (az's current one when none is given), sorted
// by lower-cased name; output that is not a JSON array gives an empty list.
AzResult<std::vector<LogicAppSite>> list_logic_app_sites(const std::optional<std::string>& subscription_id);

// The sites of one resource group, sorted as above.
AzResult<std::vector<LogicAppSite>> list_logic_app_sites_in_rg(const std::string& subscription_id,
                                                               const std::string& resource_group);

// The workflows of a site, sorted by lower-cased name. Output that is not
// JSON: Other "parse error: {}"; no "value" array: an empty list.
AzResult<std::vector<AzureWorkflow>> list_azure_workflows(const std::string& subscription_id,
                                                          const std::string& resource_group,
                                                          const std::string& site_name);

// Waits between throttled attempts; the default sleeps the calling thread.
using ThrottleWait = std::function<void(std::chrono::seconds)>;

// The deployed workflow as the text of a project's workflow.json:
// {"definition": …, "kind": …} ("Stateful" when none), two-space indented.
// A throttled answer ("429" / "Too Many Requests" on stderr) is retried after
// 10, 20, 30, 40 and 50 s; a sixth gives Other "Still throttled after retries
// — try again in a minute". No definition: Other "No definition in Azure response".
AzResult<std::string> download_workflow(const std::string& subscription_id, const std::string& resource_group,
                                        const std::string& site_name, const std::string& workflow_name,
                                        const ThrottleWait& wait = {});

// One file of the site's content folder ("parameters.json", …), exactly as
// received (untrimmed).
AzResult<std::string> download_la_file(const std::string& subscription_id, const std::string& resource_group,
                                       const std::string& site_name, const std::string& file_path);

namespace detail {
// "/subscriptions/{}/resourceGroups/{}/providers/Microsoft.Web/sites/{}" on
// the Resource Manager address, each name percent-encoded; Other when a
// name is "." or "..".
AzResult<std::string> site_address(const std::string& subscription_id, const std::string& resource_group,
                                   const std::string& site_name);
}  // namespace detail

}  // namespace services::azure_sync
