// Read-only scans of how a project's workflows use the service-provider
// connections of connections.json and the settings of local.settings.json,
// reporting what will go wrong when the workflows run locally.
//
// All scans are synchronous, keep no state, write nothing and never fail:
// what cannot be read contributes nothing. They may run on any thread.
#pragma once

#include <compare>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace services::connection_diag {

// (connection name, setting name).
using EndpointGap = std::pair<std::string, std::string>;

// An endpoint parameter that names no setting, so no setting can make it local.
enum class EndpointProblemKind {
  CloudLiteral,  // a literal value that points at a cloud service
  Expression,    // an expression other than a whole "@appsetting('…')"
};
struct EndpointProblem {
  std::string connection;
  std::string parameter;
  EndpointProblemKind kind = EndpointProblemKind::CloudLiteral;
  auto operator<=>(const EndpointProblem&) const = default;
};
// (workflow folder name, messages).
using StartupRisk = std::pair<std::string, std::vector<std::string>>;

// Appends the names of the settings VALUE references as whole strings
// "@appsetting('NAME')"; arrays and objects are walked in order.
void collect_appsetting_refs(const Json& value, std::vector<std::string>& out);

// The files one workflow's checks read, each read once: the definition's text
// (none when unreadable, empty or not a plain folder name) and its parsed
// document (null when it does not parse), both from the shared store, and the
// project's connections.json and local.settings.json (JSON null when
// unreadable or invalid).
struct WorkflowFiles {
  std::optional<std::string> text;
  std::shared_ptr<const Json> doc;
  Json connections;
  Json settings;
};
WorkflowFiles read_workflow_files(const std::filesystem::path& project, std::string_view workflow);

// The workflow's connections whose endpoint setting is missing or empty, at
// most one per connection, sorted by connection then setting. Only endpoint
// parameters that reference a setting count: a literal value is a value.
std::vector<EndpointGap> missing_endpoints_for_workflow(const std::filesystem::path& project,
                                                        std::string_view workflow);
std::vector<EndpointGap> missing_endpoints_for_workflow(const WorkflowFiles& files);

// The workflow's endpoint parameters that hold a cloud literal or an
// expression other than a setting reference, sorted.
std::vector<EndpointProblem> endpoint_problems_for_workflow(const std::filesystem::path& project,
                                                            std::string_view workflow);
std::vector<EndpointProblem> endpoint_problems_for_workflow(const WorkflowFiles& files);

// For every workflow, the connection problems that break the host's start or
// the first run; only workflows with messages, sorted by name.
std::vector<StartupRisk> scan_startup_risks(const std::filesystem::path& project);

// Workflows whose trigger uses a managed-identity connection whose endpoint
// setting points at a local emulator.
std::set<std::string> scan_msi_local_trigger_workflows(const std::filesystem::path& project);
// Its two halves: the project's managed-identity connections whose endpoint
// points at a local emulator, and whether a workflow's trigger connections
// (DefinitionSummary::trigger_connections) name one.
std::set<std::string> msi_local_connections(const std::filesystem::path& project);
bool uses_connection(const std::vector<std::string>& used, const std::set<std::string>& connections);

namespace detail {
// The connection names a workflow document uses ("connectionName": "…"),
// searched in TEXT.
std::set<std::string> used_connections(std::string_view text);
// What a connection parameter's text is.
enum class ParameterKind {
  Setting,     // a whole "@appsetting('NAME')" (or its braced form)
  Literal,     // a plain value (an "@@" start escapes the "@")
  Expression,  // any other expression
};
ParameterKind parameter_kind(std::string_view parameter);
// The setting a parameter of kind Setting names; nothing for the other kinds.
std::optional<std::string> setting_name_of(std::string_view parameter);
// Whether the host reads PARAMETER of CONNECTION (a serviceProviderConnections
// member): a connection on the "connectionString" parameter set reads only
// its connectionString, so the endpoint parameters it kept from its
// managed-identity form (the local patch leaves them) need no value.
bool parameter_in_use(const Json& connection, std::string_view parameter);
}  // namespace detail

}  // namespace services::connection_diag
