// What a folder is to the workbench before anything is written to it:
// whether it is a workflow project at all, and which of its workflow
// definitions cannot be read or parsed, each named by its file as the user
// finds it from the folder.
//
// Blocking (they read the file system): call them on the blocking pool. They
// keep no state and never fail to the caller.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace services::workflows {

// Whether PROJECT's logic apps folder holds host.json or a workflow folder
// (a sub-folder holding workflow.json); false only for a folder that could be
// listed to the end (a missing or unreadable one tells nothing).
bool is_workflow_project(const std::filesystem::path& project);

// A sub-folder of the logic apps folder that holds no workflow.json itself
// but whose own sub-folders do: the host loads none of those workflows.
struct NestedWorkflows {
  std::string folder;  // relative to the project, with a final "/" ("workflows/")
  std::size_t count = 0;
  bool operator==(const NestedWorkflows&) const = default;
};
// PROJECT's such folders (one level down), sorted by folder.
std::vector<NestedWorkflows> scan_nested_workflows(const std::filesystem::path& project);

// The workflow.json of the workflow NAME, relative to PROJECT
// ("logic_apps/orders/workflow.json").
std::string definition_file_label(const std::filesystem::path& project, const std::string& name);

// A definition that cannot be read or parsed.
struct BrokenDefinition {
  std::string name;
  std::string file;     // definition_file_label
  std::string message;  // "cannot read: …" or "JSON error at line N, column M: …"
  bool operator==(const BrokenDefinition&) const = default;
};
// PROJECT's broken definitions, sorted by name byte by byte.
std::vector<BrokenDefinition> scan_broken_definitions(const std::filesystem::path& project);

// What the workflow list says of such a definition: its file and the error
// ("logic_apps/orders/workflow.json: JSON error at line 3, column 17: …").
std::string broken_health_error(const BrokenDefinition& broken);

}  // namespace services::workflows
