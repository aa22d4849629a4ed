// Whether a workflow can run against local services as the project stands,
// and the fixes the run-gate dialog applies. The program never runs a
// workflow against the cloud: the run road triggers only a ready workflow.
//
// `check` and `apply_fixes` are synchronous file reads and writes (small
// files): call them on the blocking pool. The classifiers, and `check` of
// files already read, are pure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "services/connection_diag.h"

namespace services::run_readiness {

struct Fill {
  std::string connection;
  std::string key;
  std::string value;  // the local default
  bool operator==(const Fill&) const = default;
};

struct Redirect {
  std::string key;
  std::string cloud_value;
  std::string local_value;
  auto operator<=>(const Redirect&) const = default;
};

// A setting referenced by a connection of a known kind whose value cannot be
// that kind's (a SQL string for Service Bus, a bare word for a connection
// string): it is replaced by the kind's local value.
struct Misfit {
  std::string connection;
  std::string key;
  std::string value;
  std::string local_value;
  auto operator<=>(const Misfit&) const = default;
};

enum class UnresolvedKind {
  Setting,       // KEY is a setting of local.settings.json
  CloudLiteral,  // KEY is a parameter of connections.json holding a cloud value
  Expression,    // KEY is a parameter of connections.json holding another expression
};

// What the run needs that no fix can supply: a setting that is empty with no
// local default or holds a cloud value with no local stand-in, or an endpoint
// parameter of connections.json that names no setting and is not local.
struct Unresolved {
  std::string connection;
  std::string key;
  UnresolvedKind kind = UnresolvedKind::Setting;
  bool operator==(const Unresolved&) const = default;
};

struct RunReadiness {
  std::string workflow;
  std::vector<Fill> fills;                       // endpoint scan order
  std::vector<Redirect> redirects;               // sorted
  std::vector<Misfit> misfits;                   // sorted by connection, then key
  std::vector<Unresolved> unresolved;            // by connection, then key
  std::vector<std::string> missing_connections;  // distinct, sorted

  bool ready() const {
    return fills.empty() && redirects.empty() && misfits.empty() && unresolved.empty() && missing_connections.empty();
  }
  RunReadiness clone() const { return *this; }
  bool operator==(const RunReadiness&) const = default;
};

struct FixReport {
  std::vector<std::string> filled;      // sorted
  std::vector<std::string> redirected;  // sorted
  std::vector<std::string> replaced;    // the misfits' keys, sorted
  std::vector<std::string> errors;      // step order
  std::optional<std::string> override_file;
  bool operator==(const FixReport&) const = default;
};

// The readiness of WORKFLOW (its folder name). Never fails; reads afresh.
// A setting of a connection whose kind is known (its service provider) is
// filled with that kind's local value, not by its name: the name rules of
// setup_manager::smart_default_for apply only to connections of unknown kind.
RunReadiness check(const std::filesystem::path& project, std::string_view workflow);
// The same of the workflow's files as read (connection_diag::read_workflow_files).
RunReadiness check(const connection_diag::WorkflowFiles& files, std::string_view workflow);

// Writes the fills, redirects and misfits' local values into local.settings.json and makes sure
// connections.local.json exists. Continues after a failed step.
FixReport apply_fixes(const std::filesystem::path& project, const RunReadiness& readiness);

// True when VALUE points at a public cloud service.
bool is_cloud_value(std::string_view value);

// The local value that replaces the cloud VALUE of KEY; SETTINGS is the
// parsed local.settings.json (null when none). Empty when no local service
// stands in for it (Key Vault, App Service, any other https host): such a
// value is not redirected, and `check` lists it as unresolved.
std::string local_target_for(std::string_view key, std::string_view value, const Json& settings);

// The local value that replaces the cloud VALUE of KEY, by the kind of the
// connection that references it: the kind's local value for that parameter
// (a storage endpoint gets the local blob endpoint, a storage connection
// string the development storage), CONNECTION (a serviceProviderConnections
// name; empty for none) first, else the first connection of known kind in
// CONNECTIONS (the parsed connections.json); local_target_for when no
// connection of known kind has a local value for it.
std::string redirect_target(const Json& connections, std::string_view key, std::string_view value,
                            const Json& settings, std::string_view connection = {});

// For KEY "P_connectionString", the trimmed non-blank text of "P_databaseName".
std::optional<std::string> sibling_database(std::string_view key, const Json& settings);

// Whole-string "@appsetting('…')" references of VALUE, appended in order.
void collect_appsetting_refs(const Json& value, std::vector<std::string>& out);

// The scans of `check` that give `redirects` and `missing_connections`.
std::vector<Redirect> cloud_pointing_for(const std::filesystem::path& project, std::string_view workflow);
std::vector<std::string> missing_connections_for(const std::filesystem::path& project, std::string_view workflow);

}  // namespace services::run_readiness
