#include "services/workflow_project_scan.h"

#include <algorithm>
#include <utility>

#include "services/connection_diag.h"
#include "services/workflow_definitions.h"
#include "services/workflow_folder.h"

namespace services::workflows {

ProjectScan scan_project(const std::filesystem::path& project) {
  ProjectScan scan;
  const std::set<std::string> msi_local = connection_diag::msi_local_connections(project);
  std::vector<BrokenWorkflow> broken;
  for (auto& file : load_project_definitions(project)) {
    if (!file.definition->doc) {
      broken.push_back({std::move(file.name), file.definition->error});
      continue;
    }
    const Json& doc = *file.definition->doc;
    std::set<ConnectorKind> kinds;
    collect_connectors(doc, kinds);
    if (kinds.contains(ConnectorKind::Sql)) scan.sql_workflows.insert(file.name);
    scan.connectors[file.name] = std::vector<ConnectorKind>(kinds.begin(), kinds.end());
    if (!msi_local.empty() && connection_diag::triggers_use_connection(doc, msi_local)) {
      scan.msi_trigger_workflows.insert(file.name);
    }
    if (auto provider = trigger_provider(doc)) scan.trigger_providers[file.name] = std::move(*provider);
    if (auto blob = blob_trigger_info(doc)) scan.blob_triggers.push_back({file.name, std::move(blob->container_path)});
    scan.workflows.push_back(workflow_item(std::move(file.name), doc));
  }
  // The order the separate scans give: healthy items by name, then the
  // broken ones byte by byte, merged stably by lower-cased name.
  sort_by_name(scan.workflows);
  std::stable_sort(broken.begin(), broken.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& b : broken) {
    WorkflowItem item;
    item.health_error = broken_health_error({b.name, definition_file_label(project, b.name), b.message});
    item.name = std::move(b.name);
    scan.workflows.push_back(std::move(item));
  }
  sort_by_name(scan.workflows);
  std::stable_sort(scan.blob_triggers.begin(), scan.blob_triggers.end(),
                   [](const auto& a, const auto& b) { return a.workflow < b.workflow; });
  return scan;
}

}  // namespace services::workflows
