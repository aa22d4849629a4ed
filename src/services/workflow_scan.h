// What the program knows about a project's workflows without asking the
// Functions host: where they live, their first triggers, broken definitions,
// connector kinds, action names and blob-trigger containers.
//
// Every function is synchronous, keeps no state and may run on any thread;
// the folder scans belong on the blocking pool. Nothing fails to the caller:
// an unreadable folder gives an empty result, and unreadable or invalid files
// are skipped, except by scan_broken_workflows, which reports them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/view.h"
#include "services/workflow_records.h"

namespace services::workflows {

// Connector kinds a definition uses; the declaration order is the order in
// which a workflow's kinds are listed.
enum class ConnectorKind { ServiceBus, Blob, Cosmos, Sql, Sftp, EventGrid, Http };

struct BrokenWorkflow {
  std::string name;
  std::string message;  // "cannot read: …" or "JSON error at line N: …"
  bool operator==(const BrokenWorkflow&) const = default;
};

struct BlobTriggerInfo {
  std::string container_path;
  std::string connection_name;
  bool operator==(const BlobTriggerInfo&) const = default;
};

struct BlobTriggerEntry {
  std::string workflow;
  std::string container_path;
  bool operator==(const BlobTriggerEntry&) const = default;
};

// The folder holding one sub-folder per workflow: PROJECT/logic_apps when it
// exists (as any kind of entry), else PROJECT/logic-apps, else PROJECT.
std::filesystem::path resolve_logic_apps_dir(const std::filesystem::path& project);

// What one parsed definition says: its item with the first trigger, the
// first trigger's blob container and service provider.
WorkflowItem workflow_item(std::string name, jsonio::View doc);
std::optional<BlobTriggerInfo> blob_trigger_info(jsonio::View doc);
std::optional<std::string> trigger_provider(jsonio::View doc);
// The connectionName of each trigger's service provider configuration.
std::vector<std::string> trigger_connections(jsonio::View doc);

// Workflows with their first trigger, stably sorted by lower-cased name.
std::vector<WorkflowItem> scan_local_workflows(const std::filesystem::path& project);

// Definitions that cannot be read or parsed, sorted by name byte by byte.
std::vector<BrokenWorkflow> scan_broken_workflows(const std::filesystem::path& project);

// Adds the connector kinds found anywhere in VALUE to KINDS.
void collect_connectors(jsonio::View value, std::set<ConnectorKind>& kinds);

// Workflow name → its connector kinds in declaration order.
std::map<std::string, std::vector<ConnectorKind>> scan_all_connectors(const std::filesystem::path& project);

// Adds the names of ACTIONS (an object of actions) and of the actions nested
// in their branches, cases and defaults.
void collect_action_names(const Json& actions, std::set<std::string>& names);

// The action names of one workflow; nothing when its file cannot be read or
// parsed, when its definition has no "actions", or when WORKFLOW is not a
// plain folder name.
std::optional<std::set<std::string>> definition_action_names(const std::filesystem::path& project,
                                                             std::string_view workflow);

// Names of the workflows that define ACTION, sorted byte by byte.
std::vector<std::string> workflows_containing_action(const std::filesystem::path& project,
                                                     std::string_view action);

// The first trigger's container path and connection (default "AzureBlob").
std::optional<BlobTriggerInfo> read_blob_trigger_info(std::string_view workflow_json);

// (workflow, container path) of every blob-triggered workflow, sorted by workflow.
std::vector<BlobTriggerEntry> scan_all_blob_triggers(const std::filesystem::path& project);

// Workflow name → its first trigger's service provider id, when it has one.
std::map<std::string, std::string> scan_trigger_providers(const std::filesystem::path& project);

// Every literal blob container a definition names, distinct, in no defined
// order; none from a text that does not parse.
std::vector<std::string> all_blob_containers(const Json& doc);
std::vector<std::string> extract_all_blob_containers(std::string_view workflow_json);

// END minus START in whole milliseconds (truncated toward zero); nothing when
// either is missing or not an RFC 3339 time stamp with an offset.
std::optional<std::int64_t> duration_ms(const std::optional<std::string>& start,
                                        const std::optional<std::string>& end);

}  // namespace services::workflows
