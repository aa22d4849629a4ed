// The workflow.json files of the open projects, as text and parsed, shared by
// every reader in the process: the start-up scan, the connector and trigger
// scans, the map usages, the analysis and the run check each ask here, and a
// file is read and parsed again only when it changed on disk (its device,
// inode, size, modification or change time differ) or after it left the
// store. A file changed moments before it was read is compared with its text
// on each use until its time stamps can tell a later change apart.
//
// Thread-safe; load_definition blocks on disk I/O and parsing, so call it on
// the blocking pool. The documents handed out are immutable and stay valid for
// as long as the caller holds them, whatever the store keeps.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::workflows {

// One workflow.json as read at one moment.
struct Definition {
  std::shared_ptr<const Json> doc;  // null when the file cannot be read or parsed
  std::string error;                // then: "cannot read: …" or "JSON error at line N, column M: …"
  std::string text;                 // the file's text; empty when it cannot be read
};

// The definition in FILE; never null. A file that cannot be read is not kept,
// so it is tried again on the next call.
std::shared_ptr<const Definition> load_definition(const std::filesystem::path& file);

// One workflow folder of a project with its definition.
struct ProjectDefinition {
  std::string name;  // the folder's name, lossy UTF-8
  std::shared_ptr<const Definition> definition;
};
// The entries of the project's logic apps folder (resolve_logic_apps_dir)
// that hold a workflow.json, in the order the folder lists them, their files
// read by a few threads. An unreadable folder gives nothing.
std::vector<ProjectDefinition> load_project_definitions(const std::filesystem::path& project);

// The type of the trigger named TRIGGER in the workflow's definition, as
// written ("Request", "Recurrence", …); nothing when the file cannot be read
// or parsed, has no such trigger, or WORKFLOW is not a plain folder name.
std::optional<std::string> definition_trigger_type(const std::filesystem::path& project, std::string_view workflow,
                                                   std::string_view trigger);

// How much the store holds, for the tests and the bench: entries, and the
// estimated bytes of their documents.
struct DefinitionStoreSize {
  std::size_t entries = 0;
  std::size_t bytes = 0;
};
DefinitionStoreSize definition_store_size();

// The calls of load_definition so far in this process (a project's load
// counts each of its files), for the tests that count a road's reads.
std::size_t definition_loads();

// The estimated document bytes the store keeps at most; the least recently
// used entries leave first. Returns the previous bound.
std::size_t set_definition_store_budget(std::size_t bytes);

}  // namespace services::workflows
