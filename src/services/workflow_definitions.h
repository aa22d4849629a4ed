// The workflow.json files of the open projects, shared by every reader in
// the process. Each file is read and parsed once per change on disk (its
// device, inode, size, modification or change time differ) for a small
// summary of what the project-wide scans ask (the list's item, connector
// kinds, trigger details, the maps its actions name), kept for every
// workflow; that pass reads the compact tree. A scan of the whole project
// reads summaries; a caller that needs the document gets it from
// load_definition, which builds the ordered document (parsing the file again
// unless the store still holds it) and keeps it only while the documents
// kept fit the store's budget. A file changed moments before it was read is
// compared with its text on each use until its time stamps can tell a later
// change apart.
//
// What the store holds: a summary per workflow (a few hundred bytes and the
// names it quotes), documents within the budget, counted by what they
// allocate, and the text of files changed within the last seconds.
//
// Thread-safe; the loads block on disk I/O and parsing, so call them on the
// blocking pool. What they hand out is immutable and stays valid for as long
// as the caller holds it, whatever the store keeps.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "services/workflow_scan.h"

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

// A document past this many bytes in memory is refused (its text alone may
// be within the read bound): "JSON error: the document would hold more than
// 256 MiB".
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

// What one parse of a definition says for the scans of the whole project.
struct DefinitionSummary {
  bool parsed = false;
  std::string error;  // when not parsed, as Definition::error
  WorkflowItem item;  // named after its folder, with its first trigger
  std::vector<ConnectorKind> connectors;  // in declaration order
  std::optional<std::string> trigger_provider;
  std::optional<BlobTriggerInfo> blob_trigger;
  std::vector<std::string> trigger_connections;  // each trigger's connectionName
  std::vector<std::string> maps;  // Liquid maps then XSLT maps its actions name
};

// The summary of the definition in FILE, named NAME; never null. The file is
// parsed only when it changed since the store last saw it.
std::shared_ptr<const DefinitionSummary> load_summary(const std::filesystem::path& file, const std::string& name);

// One workflow folder of a project.
struct ProjectWorkflow {
  std::string name;  // the folder's name, lossy UTF-8
  std::filesystem::path file;  // its workflow.json
  std::shared_ptr<const DefinitionSummary> summary;
};
// The entries of the project's logic apps folder (resolve_logic_apps_dir)
// that hold a workflow.json, in the order the folder lists them, with their
// summaries (files read by a few threads). An unreadable folder gives nothing.
std::vector<ProjectWorkflow> project_workflows(const std::filesystem::path& project);

// Calls VISIT with each workflow of the project and its definition, in the
// order the folder lists them, one document held at a time.
void for_each_definition(const std::filesystem::path& project,
                         const std::function<void(const std::string& name, const Definition&)>& visit);

// The type of the trigger named TRIGGER in the workflow's definition, as
// written ("Request", "Recurrence", …); nothing when the file cannot be read
// or parsed, has no such trigger, or WORKFLOW is not a plain folder name.
std::optional<std::string> definition_trigger_type(const std::filesystem::path& project, std::string_view workflow,
                                                   std::string_view trigger);

// How much the store holds, for the tests and the bench: the documents kept
// and their bytes in memory (with their texts), the summaries and theirs.
struct DefinitionStoreSize {
  std::size_t entries = 0;
  std::size_t bytes = 0;
  std::size_t summaries = 0;
  std::size_t summary_bytes = 0;
};
DefinitionStoreSize definition_store_size();

// Empties the store, summaries too, as if no file had been read: the bench's
// cold opens.
void forget_definitions();

// The calls of load_definition and load_summary so far in this process (a
// project's load counts each of its files), for the tests that count a road's reads.
std::size_t definition_loads();

// The parses of a workflow.json so far in this process.
std::size_t definition_parses();

// The document bytes the store keeps at most; the least recently used
// documents leave first (their summaries stay). Returns the previous bound.
std::size_t set_definition_store_budget(std::size_t bytes);

}  // namespace services::workflows
