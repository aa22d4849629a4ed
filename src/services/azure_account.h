// Sign-in, sign-out and the account questions asked before reaching for Azure
// resources: the active tenant, the visible subscriptions, the subscription of
// a project folder or of a resource group.
//
// Sign-in is interactive and happens in `az` itself; these calls only start
// it (`open_login`, `launch_az_login`) and later callers ask again.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "services/azure_cli.h"
#include "services/workspace_link.h"

namespace services::azure_cli {

// One subscription the account can see; the name may be empty.
struct SubscriptionEntry {
  std::string id;
  std::string name;
  bool operator==(const SubscriptionEntry&) const = default;
};

// Starts `az login` (with "--tenant" when TENANT is given and not empty, and
// the Resource Manager's default scope) and returns without waiting; its
// output goes to this process's own output. Fails with a message naming the
// remedy when az is not installed, or "Failed to start 'az login': {}".
// Any thread; never blocks.
Result<void> open_login(const std::optional<std::string>& tenant_id);

// The same sign-in, waited for (the browser sign-in may take minutes): its
// output, or why it ended without an account ("Azure CLI not found…" when az
// is not installed). Blocking.
AzResult<std::string> run_login(const std::optional<std::string>& tenant_id);

// Opens a terminal window that runs the interactive `az login`, then
// `az account set` for the subscription when one is given, then a closing
// note. The ids travel as positional parameters of `sh -c`, never inside the
// command text, and are checked first: the tenant must be a GUID or a domain
// name, the subscription a GUID; otherwise nothing runs and the message says
// which id is wrong. With none of the known terminal programs installed it
// fails with a message that names the command to run by hand. A terminal
// that cannot be started is not reported.
// Any thread; never blocks.
Result<void> launch_az_login(const std::optional<std::string>& subscription_id,
                             const std::optional<std::string>& tenant_id);

// Starts `az logout` without waiting; failures are ignored. Any thread.
void logout();

// The active account's tenant id (`az account show`). Blocking.
AzResult<std::string> get_active_tenant();

// The subscriptions in the order az prints them. Signed out (az lists
// nothing and warns to run "az login"): NotLoggedIn. Blocking.
AzResult<std::vector<SubscriptionEntry>> list_subscriptions();

// The subscription of a project folder: "WORKFLOWS_SUBSCRIPTION_ID" of the
// folder's own local.settings.json when it is a non-empty string, else the
// subscription id of the link stored for the folder's text in
// WORKSPACE_LINKS (the user configuration's map; empty ids included), else
// none. Reads files only. Blocking (file read).
std::optional<std::string> detect_subscription(
    const std::filesystem::path& project_folder,
    const std::map<std::string, config::WorkspaceLink>& workspace_links);

// The subscription id of a resource group, from its resource id. Blocking.
AzResult<std::string> get_subscription_id_by_group(const std::string& resource_group);

namespace detail {

// A tenant id az accepts: a GUID or a domain name (letters, digits, dots and
// hyphens, starting with a letter or digit).
bool is_valid_tenant_id(std::string_view id);
// A subscription GUID (8-4-4-4-12 hex digits).
bool is_guid(std::string_view id);

// The argv run in the terminal window: {"sh", "-c", script, "sh", tenant,
// subscription}. The script is fixed text choosing only which steps run; the
// ids reach az as "$1" and "$2".
std::vector<std::string> login_shell_argv(const std::string& tenant_id, const std::string& subscription_id);

// The terminal program and its option to run a command, from the settings
// or the first known terminal on PATH; empty when none is found.
std::vector<std::string> terminal_prefix();

}  // namespace detail

}  // namespace services::azure_cli
