#include "services/workflow_project_scan.h"

#include <utility>

#include "services/connection_diag.h"

namespace services::workflows {

ProjectScan scan_project(const std::filesystem::path& project) {
  ProjectScan scan;
  scan.workflows = scan_local_workflows(project);
  for (auto& broken : scan_broken_workflows(project)) {
    WorkflowItem item;
    item.name = broken.name;
    item.health_error = broken.message;
    scan.workflows.push_back(std::move(item));
  }
  sort_by_name(scan.workflows);
  scan.connectors = scan_all_connectors(project);
  for (const auto& [name, kinds] : scan.connectors) {
    for (auto kind : kinds) {
      if (kind == ConnectorKind::Sql) scan.sql_workflows.insert(name);
    }
  }
  scan.msi_trigger_workflows = connection_diag::scan_msi_local_trigger_workflows(project);
  scan.trigger_providers = scan_trigger_providers(project);
  scan.blob_triggers = scan_all_blob_triggers(project);
  return scan;
}

}  // namespace services::workflows
