// Everything the main screen learns from a project's workflow folders when it
// opens: the workflows (broken definitions included, as unhealthy items), the
// connector kinds of each, the SQL and managed-identity trigger sets, the
// trigger service providers and the blob-trigger containers — derived from
// one read and one parse of each workflow.json.
//
// Blocking (reads every definition): call it on the blocking pool. Never
// fails: an unreadable folder gives an empty scan.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/workflow_records.h"
#include "services/workflow_scan.h"

namespace services::workflows {

struct ProjectScan {
  // By lower-cased name; a definition that cannot be read or parsed is an
  // item with its health error.
  std::vector<WorkflowItem> workflows;
  std::map<std::string, std::vector<ConnectorKind>> connectors;
  std::set<std::string> sql_workflows;  // workflows using a SQL connector
  std::set<std::string> msi_trigger_workflows;
  std::map<std::string, std::string> trigger_providers;
  std::vector<BlobTriggerEntry> blob_triggers;  // sorted by workflow
  bool operator==(const ProjectScan&) const = default;
};

ProjectScan scan_project(const std::filesystem::path& project);

}  // namespace services::workflows
