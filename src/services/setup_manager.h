// Whether an opened project can run locally as far as its settings files go,
// and the steps that create or repair them: the setup status, the default and
// template bootstraps, the remote-storage repair, the one semantic writer of
// `Values` entries, local defaults by setting name, key stubbing, the local
// transformation of connections.json and Azure resource auto-detection.
// connections.json is read as this machine uses it (connections_local::effective).
//
// Every function is blocking (file I/O, and `az` for auto-detection) and
// keeps no state: call them on the blocking pool. All project files live in
// the logic-apps folder of the project (workflows::resolve_logic_apps_dir).
// Every write is atomic and keeps the member order of the document.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "services/env_mode.h"

namespace services::setup_manager {

// Unreadable: local.settings.json exists but cannot be read or does not parse.
enum class SetupStatusKind { NoSettings, TemplateAvailable, Unreadable, RemoteStorage, NeedsValues, Ready };

// The setup state of a project. Only NeedsValues carries the two key lists,
// each sorted byte by byte, at least one non-empty.
struct SetupStatus {
  SetupStatusKind kind = SetupStatusKind::NoSettings;
  // Values entries that need a value: empty, TODO, or of a shape their
  // connection's kind cannot use.
  std::vector<std::string> empty_keys;
  std::vector<std::string> missing_keys;  // referenced by connections.json, absent from Values
  // Unreadable: why, naming the file ("local.settings.json: line 3, column 5: …").
  std::string problem;
  // Settings whose value this check replaced (their earlier values stand in
  // the pre-localisation copy), sorted.
  std::vector<std::string> replaced;
  bool operator==(const SetupStatus&) const = default;
};

// The default local.settings.json and package.json texts (no final newline).
extern const std::string_view DEFAULT_LOCAL_SETTINGS;
extern const std::string_view DEFAULT_PACKAGE_JSON;

// Finds app-setting references anywhere in a text; group 1 is the name.
inline constexpr std::string_view APPSETTING_REF_PATTERN = R"re(@\{?appsetting\('([^']+)'\)\}?)re";

// The project's setup status. Never fails. When AzureWebJobsStorage names a
// cloud storage account it first keeps the file in the pre-localisation copy
// (services::detail::keep_original_copy), repairs it with fix_remote_storage
// and computes the status of the rewritten file, listing the setting in
// `replaced`. A settings file that cannot be read or parsed is Unreadable
// and is not written.
SetupStatus check_setup(const std::filesystem::path& project);

// The setup status and the string members of "Values" it was judged on
// (those of the repaired file after a repair; none when the file is missing
// or unreadable): one read for a caller that also wants the storage mode
// (env_mode::mode_of).
struct SetupReading {
  SetupStatus status;
  env_mode::Values values;
};
SetupReading read_setup(const std::filesystem::path& project);

// Points AzureWebJobsStorage in Values at the development storage.
// Failure: the read, parse or write error; nothing is written on read or
// parse errors.
[[nodiscard]] Result<void> fix_remote_storage(const std::filesystem::path& project);

// What a step did for the local form of connections.json. The file itself
// stays as committed: the members its local form changes are kept in the
// override file (connections_local), which the Functions host start applies.
struct ConnectionsUpdate {
  bool recorded = false;   // the override file was written by this step
  bool fixed = false;      // the local form rewrites interpolated @{appsetting(...)} references
  bool patched = false;    // the local form switches managed-identity connections to connection strings
  std::vector<std::string> switched;                   // those connections, in file order
  std::optional<std::filesystem::path> override_file;  // where the local changes are kept; none when there are none
  bool operator==(const ConnectionsUpdate&) const = default;
};

// What UPDATE changed, for a console line: "blob, sb: MSI → connectionString",
// "@{appsetting(...)} → @appsetting(...)", both joined with "; ", or empty.
std::string describe_changes(const ConnectionsUpdate& update);

// Creates the logic-apps folder, local.settings.json and package.json where
// missing, and adds to connections.local.json what connections.json's local
// form changes (members the developer already set there stay theirs);
// connections.json is never written. Stops at the first error: "Cannot
// create {}: {}" for the folder, the override file's message naming it (it
// is invalid or read-only; nothing is written then), else the system's
// error text.
[[nodiscard]] Result<ConnectionsUpdate> initialize_default(const std::filesystem::path& project);

// Copies local.settings.json.template over local.settings.json.
// Failure: "Template not found", "local.settings.json.template: {parse
// error}" (nothing is copied), or the system's error text.
[[nodiscard]] Result<void> initialize_from_template(const std::filesystem::path& project);

// Sets Values entries of local.settings.json: existing names keep their
// place, new names are appended (in the map's order); a missing or null
// Values becomes an object. The file is rewritten pretty-printed even for an
// empty map. Failure: the error of read_local_settings, the parser's text,
// "local.settings.json: the top level is not a JSON object", "local.settings.json:
// Values is not a JSON object", or the error of write_local_settings; the file
// is then unchanged.
[[nodiscard]] Result<void> apply_settings(const std::filesystem::path& project,
                                          std::map<std::string, std::string> values);

// Up to four names joined with ", "; more: the first four, then ", +N more".
std::string summarize_keys(const std::vector<std::string>& keys);

// The local default of a setting name; empty when it has none.
std::string smart_default(std::string_view name);

// smart_default, except that a SQL connection string takes its database from
// the sibling "{prefix}_databaseName" setting of SETTINGS (the parsed
// local.settings.json, null when there is none).
std::string smart_default_for(std::string_view name, const Json& settings);

// Writes the local default of every name (setup_kinds::setting_default, empty
// when none) into Values in one write. Failure: the error of apply_settings.
[[nodiscard]] Result<void> stub_missing_keys(const std::filesystem::path& project,
                                             const std::vector<std::string>& names);

// What stub_keys wrote: the names that took a local default and those
// written empty for having none, each sorted and distinct.
struct StubOutcome {
  std::vector<std::string> defaulted;
  std::vector<std::string> empty;
  bool operator==(const StubOutcome&) const = default;
};
// stub_missing_keys, saying what it wrote.
[[nodiscard]] Result<StubOutcome> stub_keys(const std::filesystem::path& project,
                                            const std::vector<std::string>& names);

// Rewrites every string value that is a whole "@{appsetting(...)}" into
// "@appsetting(...)"; the interpolation inside a longer string stays, as it
// is only an expression there, and keys are never rewritten. Only the
// rewritten strings change: every other byte of TEXT is kept. Text that is
// not JSON comes back unchanged.
std::string fix_connections_json(std::string_view text);

// Switches managed-identity connections of the SQL, Blob, Cosmos DB and
// Service Bus providers to connection-string connections: their
// parameterSetName, connectionString parameter and provider id are set (and
// displayName, null when absent, leads); every other member stays as it was.
// The result is pretty-printed. Text that is not JSON, a top level that is not an object,
// and a document without an object serviceProviderConnections come back
// unchanged.
std::string patch_connections_for_local(std::string_view text);

// fix_connections_json then patch_connections_for_local, with what each did.
struct LocalConnections {
  std::string text;     // the transformed text; ends with a line feed when TEXT did
  bool fixed = false;   // the fix changed the text
  bool patched = false; // the patch changed the document (not only its layout)
  std::vector<std::string> switched;  // connections switched off managed identity, in file order
};
LocalConnections make_connections_local(std::string_view text);

// Fills the Azure identity settings from the given ids, finds the only
// Service Bus namespace of the resource group through `az`, and keeps
// connections.json's local changes in connections.local.json as
// initialize_default does. Returns the summary lines joined with "\n", or
// "No resources found to auto-detect.". Never fails: a failed step is a line.
std::string auto_detect_resources(const std::filesystem::path& project,
                                  const std::optional<std::string>& subscription_id,
                                  const std::string& resource_group,
                                  const std::optional<std::string>& site_name);

namespace detail {
// The names KNOWN_BLOB_CONNECTIONS: their _connectionString and
// _blobStorageEndpoint settings are treated like AzureBlob's.
extern const std::vector<std::string_view> KNOWN_BLOB_CONNECTIONS;
// The SQL Edge connection string for DATABASE with the current sa password.
std::string sql_edge_connection(std::string_view database);
std::string cosmos_emulator_connection();
std::string service_bus_emulator_connection();
}  // namespace detail

}  // namespace services::setup_manager
