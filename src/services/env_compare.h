// The sources of the environment comparison: the Azure DevOps project behind a
// project folder's git remote, the variable groups of a DevOps project and
// the application settings of a Function App. It only reads and keeps no state.
//
// Threading: detect_ado_url, list_ado_variable_groups and
// fetch_azure_app_settings block until their child process has ended; call
// them on the blocking pool. The parsers are pure.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "services/azure_cli.h"

namespace services::env_compare {

using azure_cli::AzError;
using azure_cli::AzResult;

// One DevOps variable group. A secret variable's value is empty.
struct VarGroup {
  std::string name;                                // never empty
  std::map<std::string, std::string> variables;    // ascending byte order
  bool operator==(const VarGroup&) const = default;
};

// The application settings of a Function App, in the order az printed them.
using AppSettings = nlohmann::ordered_map<std::string, std::string>;

// The resource id az uses for the DevOps service.
inline constexpr std::string_view kDevOpsResource = "499b84ac-1321-427f-aa17-267ca6975798";

// Replaces "%20", "%21", "%40" and "%26", in that order; nothing else.
std::string url_decode(std::string_view text);

// The DevOps project URL named by a git remote (SSH or HTTPS form), or none.
std::optional<std::string> ado_url_from_remote(std::string_view remote);

// The project URL of FOLDER's "origin" remote, or none (no git, no
// repository, no origin, not a DevOps remote). Blocking, bounded.
std::optional<std::string> detect_ado_url(const std::filesystem::path& folder);

// The organisation and the project of a DevOps project URL, checked.
struct AdoProject {
  std::string organisation;  // letters, digits and "-"
  std::string project;       // decoded: no "/", "\", "?", "#" or control character
  bool operator==(const AdoProject&) const = default;
};

// The message of every URL that names no DevOps project.
std::string invalid_url_message();

// Parses a typed or detected URL (blanks around it and trailing "/" allowed,
// "/_git/…" or "/_apis/…" after the project ignored); the invalid_url_message
// otherwise.
Result<AdoProject> parse_ado_url(std::string_view url);

// The variable-group listing URL of a project (the project percent-encoded).
std::string variable_groups_url(const AdoProject& project);

// The groups of a listing response: nameless ones skipped, variables and
// groups in byte order.
std::vector<VarGroup> parse_variable_groups(const Json& response);

// Lists the variable groups of the project at URL through `az rest`; a
// message for the user on failure.
Result<std::vector<VarGroup>> list_ado_variable_groups(std::string_view url);

// The settings of an `az webapp config appsettings list` output: elements
// with a string name and value; a repeated name keeps its first place and the
// later value. Output that is no JSON array is an error.
AzResult<AppSettings> parse_app_settings(std::string_view output);

// Reads the application settings of a Function App.
AzResult<AppSettings> fetch_azure_app_settings(const std::string& subscription, const std::string& resource_group,
                                               const std::string& app_name);

}  // namespace services::env_compare
