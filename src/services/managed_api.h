// Managed-API connections (the cloud's own connectors, with no local
// emulator) of a project and the workflows that reference them: an
// unhealthy workflow that uses one is expected offline.
//
// Pure functions over texts, and blocking readers of one file each; files
// that cannot be read or parsed count as empty. Any thread.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::managed_api {

// The member names of "managedApiConnections" in a connections.json text.
std::set<std::string> managed_api_names(std::string_view connections_json);
// managed_api_names of FOLDER/connections.json.
std::set<std::string> managed_api_names_in(const std::filesystem::path& folder);

// The NAMES a workflow.json text references through "referenceName", once each, sorted.
std::vector<std::string> referenced_managed_apis(std::string_view workflow_json, const std::set<std::string>& names);
// referenced_managed_apis of FOLDER/WORKFLOW/workflow.json.
std::vector<std::string> workflow_managed_apis(const std::filesystem::path& folder, std::string_view workflow,
                                               const std::set<std::string>& names);

// Adds to OUT each object's "referenceName" text found in VALUE that is one of NAMES.
void collect_reference_names(const Json& value, const std::set<std::string>& names, std::set<std::string>& out);

}  // namespace services::managed_api
