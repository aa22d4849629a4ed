// Read-only scans of how a project's workflows use the service-provider
// connections of connections.json and the settings of local.settings.json,
// reporting what will go wrong when the workflows run locally.
//
// All scans are synchronous, keep no state, write nothing and never fail:
// what cannot be read contributes nothing. They may run on any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace services::connection_diag {

// (connection name, setting name).
using EndpointGap = std::pair<std::string, std::string>;
// (workflow folder name, messages).
using StartupRisk = std::pair<std::string, std::vector<std::string>>;

// Appends the names of the settings VALUE references as whole strings
// "@appsetting('NAME')"; arrays and objects are walked in order.
void collect_appsetting_refs(const Json& value, std::vector<std::string>& out);

// The workflow's connections whose endpoint setting is missing or empty, at
// most one per connection, sorted by connection then setting.
std::vector<EndpointGap> missing_endpoints_for_workflow(const std::filesystem::path& project,
                                                        std::string_view workflow);

// For every workflow, the connection problems that break the host's start or
// the first run; only workflows with messages, sorted by name.
std::vector<StartupRisk> scan_startup_risks(const std::filesystem::path& project);

// Workflows whose trigger uses a managed-identity connection whose endpoint
// setting points at a local emulator.
std::set<std::string> scan_msi_local_trigger_workflows(const std::filesystem::path& project);

namespace detail {
// The connection names a workflow document uses ("connectionName": "…"),
// searched in TEXT.
std::set<std::string> used_connections(std::string_view text);
// The setting a connection parameter names: the name inside a whole
// "@appsetting('…')" reference, else the string itself.
std::string setting_name_of(const std::string& parameter);
}  // namespace detail

}  // namespace services::connection_diag
