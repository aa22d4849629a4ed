// After the Functions host has been launched: waits until its management API
// lists the workflows, then reports how many it loaded, which workflows on
// disk it did not register, which are unhealthy and why, and which have no
// runtime state in Azurite; replaces the workflow list with the host's and
// refreshes the run-history marks. A host that never answers gets a scan for
// broken workflow.json files instead, and its listing is Failed. The host's state is never touched.
//
// UI thread; a follower of the host's process (func_start.h), so a stop or
// the next start cancels it quietly. Scans run on the blocking pool.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/local_endpoints.h"
#include "services/workflow_records.h"
#include "utils/utils.h"

namespace handlers::func_readiness {

// Seconds the host gets to list its workflows (polled every 5 s).
inline constexpr int kWaitSeconds = 120;
// Missing names listed per provisioning line.
inline constexpr std::size_t kListedNames = 5;

struct WatchInputs {
  std::filesystem::path project;
  std::filesystem::path app;  // the folder holding host.json
  utils::Console log;
  ui::Signal<std::vector<services::workflows::WorkflowItem>> workflows;
  ui::Signal<std::set<std::string>> workflows_with_runs;
  ui::Signal<std::map<std::string, std::string>> runs_since;
  services::LocalEndpoints endpoints;  // the management API and Azurite's data folder
  // Set to Listed or Failed when the wait ends (the start set it Waiting).
  ui::Signal<services::workflows::WorkflowListing> listing;
};

rt::Task<void> watch(WatchInputs in);

}  // namespace handlers::func_readiness
