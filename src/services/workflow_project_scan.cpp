/*
 * Folds the per-workflow summaries of one project into a single ProjectScan in one pass over
 * project_workflows. A definition that did not parse goes to a side list and ends up only as an
 * unhealthy item; the others fill the sets, the maps keyed by workflow name and the item list.
 * Sorting waits until the loop is done, because rows arrive in whatever order project_workflows
 * gives.
 */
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
  for (auto& workflow : project_workflows(project)) {
    const DefinitionSummary& summary = *workflow.summary;
    if (!summary.parsed) {
      broken.push_back({std::move(workflow.name), summary.error});
      continue;
    }
    if (std::ranges::find(summary.connectors, ConnectorKind::Sql) != summary.connectors.end()) {
      scan.sql_workflows.insert(workflow.name);
    }
    scan.connectors[workflow.name] = summary.connectors;
    if (connection_diag::uses_connection(summary.trigger_connections, msi_local)) {
      scan.msi_trigger_workflows.insert(workflow.name);
    }
    // No entry is made without a provider, so a missing key means "none known", not an empty text.
    if (summary.trigger_provider) scan.trigger_providers[workflow.name] = *summary.trigger_provider;
    if (summary.blob_trigger) scan.blob_triggers.push_back({workflow.name, summary.blob_trigger->container_path});
    scan.workflows.push_back(summary.item);
  }
  // The order the separate scans give: healthy items by name, then the
  // broken ones byte by byte, merged stably by lower-cased name.
  sort_by_name(scan.workflows);
  std::stable_sort(broken.begin(), broken.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& b : broken) {
    WorkflowItem item;
    // Needs b.name for the label and the text, so it has to run before the next line moves the
    // name away.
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
