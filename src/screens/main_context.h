// The per-project state of the main screen: the cells that the workflow
// handlers, the run road and the panels read and write. The main screen builds
// one MainContext when it mounts and provides it to its subtree; handlers take
// it (or the cells they need) as parameters. UI thread only, like every cell.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/rt/scope.h"
#include "platform/ui/reactive.h"
#include "services/log_line.h"
#include "services/mock/runtime.h"
#include "services/process.h"
#include "services/recorder.h"
#include "services/run_readiness.h"
#include "services/workflow_records.h"
#include "services/workflow_scan.h"

namespace screens {

// What the run dialog was opened with.
struct RunDialogValues {
  std::string workflow;
  std::string trigger_name;
  std::string trigger_type;
  std::string initial_body;
  std::optional<std::string> blob_container;
  std::optional<std::string> input_queue;
  bool operator==(const RunDialogValues&) const = default;
};

struct MainContext {
  ui::Signal<std::vector<services::LogLine>> log;  // the console
  // Run states, one per local service; each written only by its handlers.
  ui::Signal<services::process::ServiceState> func_state;
  ui::Signal<services::process::ServiceState> azurite_state;
  ui::Signal<services::process::ServiceState> java_state;
  ui::Signal<services::process::ServiceState> sb_state;
  ui::Signal<services::process::ServiceState> sql_state;
  ui::Signal<services::process::ServiceState> cosmos_state;
  ui::Signal<services::process::ServiceState> mock_state;
  // The children of the local services, shared with their handlers' tasks
  // (SQL Edge and Cosmos DB run as detached containers and hold none). The
  // last copy of the context going stops what they still hold.
  services::process::SharedProcess func_process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess azurite_process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess java_process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess sb_process = std::make_shared<services::process::ManagedProcess>();
  // The running mock server of this project, put in by its start handler
  // and taken out by its stop handler.
  services::mock::MockHandle mock_runtime = services::mock::new_handle();
  // Service output kept apart from the console, newest last.
  ui::Signal<std::vector<std::string>> azurite_lines;  // the Azurite debug-log tail
  ui::Signal<std::vector<std::string>> sb_lines;
  ui::Signal<std::vector<std::string>> java_lines;
  ui::Signal<std::vector<std::string>> sql_lines;
  ui::Signal<std::vector<services::workflows::WorkflowItem>> workflows;
  ui::Signal<std::vector<services::workflows::RunItem>> runs;        // of the selected workflow
  ui::Signal<std::vector<services::workflows::ActionItem>> actions;  // of the selected run
  ui::Signal<std::optional<std::string>> selected_workflow;
  ui::Signal<std::string> workflow_source;  // the selected workflow's workflow.json
  // Workflows whose triggered run is being followed; the main screen's own
  // run poll leaves them alone.
  ui::Signal<std::set<std::string>> running_workflows;
  ui::Signal<std::set<std::string>> workflows_with_runs;
  // Workflow → RFC 3339 cleared or trigger time; older runs are hidden.
  ui::Signal<std::map<std::string, std::string>> runs_since;
  // Workflow → seconds since the Unix epoch of its last trigger.
  ui::Signal<std::map<std::string, uint64_t>> trigger_epochs;
  ui::Signal<std::map<std::string, std::vector<services::workflows::ConnectorKind>>> connectors;
  ui::Signal<std::set<std::string>> sql_workflows;
  ui::Signal<std::set<std::string>> msi_trigger_workflows;
  ui::Signal<std::optional<RunDialogValues>> run_dialog;
  ui::Signal<std::optional<services::run_readiness::RunReadiness>> run_gate;
  ui::Signal<std::string> detail_tab;
  ui::Signal<services::recorder::RecorderState> recorder;
  // The window's theme cells, shared with the main screen.
  ui::Signal<bool> light_theme;
  ui::Signal<bool> theme_chosen;
  std::string project_dir;
  // The main screen's own task scope, for work that must outlive the
  // component that started it (a run's trigger task outlives its dialog).
  // Shared by the copies of the context; its tasks are cancelled when the
  // last copy goes, i.e. with the main screen. Emptied: such tasks go to the
  // current owner instead.
  std::shared_ptr<rt::Scope> tasks = std::make_shared<rt::Scope>();
};

}  // namespace screens
