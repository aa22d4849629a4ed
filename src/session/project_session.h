// The state of one opened project, in slices: the local services, the runs,
// the data connections, the Azure side, the view and the setup checks. The
// main screen makes one session when it mounts and keeps it for its life;
// handlers and panels take the slices they read and write. Copies of a slice
// share its cells. UI thread only, like every cell.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/rt/scope.h"
#include "platform/ui/callback.h"
#include "platform/ui/reactive.h"
#include "services/azure_cli.h"
#include "services/azure_compare.h"
#include "services/blob_check.h"
#include "services/config.h"
#include "services/cosmos_check.h"
#include "services/env_mode.h"
#include "services/line_list.h"
#include "services/local_endpoints.h"
#include "services/log_line.h"
#include "services/mock/runtime.h"
#include "services/process.h"
#include "services/recorder.h"
#include "services/run_readiness.h"
#include "services/run_request.h"
#include "services/sb_check.h"
#include "services/setup_manager.h"
#include "services/sftp_check.h"
#include "services/sql_check.h"
#include "services/system_check.h"
#include "services/workflow_records.h"
#include "services/workflow_scan.h"

namespace session {

// The Azure sign-in state: the signed-in account's name, or why not.
using AzLogin = services::azure_cli::AzResult<std::string>;

// A Stop or Reset of a service that other windows of this program started
// or use: it stops the service for them too, so it is asked first.
struct SharedStop {
  std::string service;                 // its name, as its block shows it
  std::vector<std::string> projects;  // the other windows' projects
  bool reset = false;
  ui::Callback<> proceed;  // what a yes does
  bool operator==(const SharedStop&) const = default;
};

// The local services: their run states, their children, the mock server and
// what they print.
struct LocalServices {
  // Run states, one per local service; each written only by its handlers.
  ui::Signal<services::process::ServiceState> azurite_state;
  ui::Signal<services::process::ServiceState> func_state;
  ui::Signal<services::process::ServiceState> java_state;
  ui::Signal<services::process::ServiceState> sb_state;
  ui::Signal<services::process::ServiceState> cosmos_state;
  ui::Signal<services::process::ServiceState> sql_state;
  ui::Signal<services::process::ServiceState> mock_state;
  // The children of the local services, shared with their handlers' tasks
  // (SQL Edge and Cosmos DB run as detached containers and hold none). The
  // last copy going stops what they still hold.
  services::process::SharedProcess func_process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess azurite_process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess java_process = std::make_shared<services::process::ManagedProcess>();
  services::process::SharedProcess sb_process = std::make_shared<services::process::ManagedProcess>();
  // The running mock server of this project, put in by its start handler
  // and taken out by its stop handler.
  services::mock::MockHandle mock_runtime = services::mock::new_handle();
  ui::Signal<std::vector<services::LogLine>> log;  // the console
  // Service output kept apart from the console, newest last; every writer
  // appends with LineList::append and the list's cap (services/line_list.h).
  ui::Signal<services::LineList> azurite_lines;  // the Azurite debug-log tail, kAzuriteLinesCap
  ui::Signal<services::LineList> sb_lines;       // kServiceLinesCap
  ui::Signal<services::LineList> java_lines;     // kServiceLinesCap
  ui::Signal<services::LineList> sql_lines;      // kSqlLinesCap
  // Lives as long as this session: what its window started detached or uses
  // of another window's services counts while it does
  // (services/service_record.h).
  std::shared_ptr<const int> window_mark = std::make_shared<const int>(0);
  // A Stop or Reset waiting for its confirmation, because other windows
  // started or use the service; none otherwise.
  ui::Signal<std::optional<SharedStop>> shared_stop;
};

// The newest request for the run list and for the action list of a Runs
// slice: an answer applies only while its request is still the newest.
// Beside them, the run the user chose in the run list.
struct RunRequests {
  uint64_t runs = 0;
  uint64_t actions = 0;
  std::optional<std::string> chosen_run;
};

// The workflows, their runs and actions, the selection, the run dialog and
// what is being recorded.
struct Runs {
  ui::Signal<std::vector<services::workflows::WorkflowItem>> workflows;
  // How far the host's listing of `workflows` has got since its last start.
  ui::Signal<services::workflows::WorkflowListing> workflow_listing{services::workflows::WorkflowListing::Waiting};
  ui::Signal<std::vector<services::workflows::RunItem>> runs;  // of the selected workflow
  // The last listing of the selected workflow's runs failed: the host is not answering.
  ui::Signal<bool> runs_unreachable;
  ui::Signal<std::vector<services::workflows::ActionItem>> actions;  // of the selected run
  // The run `actions` belong to; every writer of `actions` sets it too.
  ui::Signal<std::optional<std::string>> actions_run;
  ui::Signal<std::optional<std::string>> selected_workflow;
  ui::Signal<std::string> workflow_source;  // the selected workflow's workflow.json
  // Workflows with a run in progress: a triggered run being followed, or a
  // newest run seen running. The selected-workflow poll leaves them alone.
  ui::Signal<std::set<std::string>> running_workflows;
  ui::Signal<std::set<std::string>> workflows_with_runs;
  // Workflow → RFC 3339 cleared or trigger time; older runs are hidden.
  ui::Signal<std::map<std::string, std::string>> runs_since;
  // Workflow → seconds since the Unix epoch of its last trigger.
  ui::Signal<std::map<std::string, uint64_t>> trigger_epochs;
  ui::Signal<std::map<std::string, std::vector<services::workflows::ConnectorKind>>> connectors;
  // The request the run dialog was opened with; its body is the initial one.
  ui::Signal<std::optional<services::run_request::RunRequest>> run_dialog;
  ui::Signal<std::optional<services::run_readiness::RunReadiness>> run_gate;
  ui::Signal<bool> auto_trigger{true};
  // The scenario being recorded; manual runs, sent messages and queries
  // become its steps.
  ui::Signal<services::recorder::RecorderState> recorder;
  // The selection handlers' requests for `runs` and `actions`, shared by the
  // copies of the slice like its cells.
  std::shared_ptr<RunRequests> requests = std::make_shared<RunRequests>();
};

// The project's data connections as its files name them, and the storage mode.
struct Connections {
  ui::Signal<std::set<std::string>> sql_workflows;
  ui::Signal<std::set<std::string>> msi_trigger_workflows;
  ui::Signal<std::vector<services::sql_check::SqlConnection>> sql_connections;
  ui::Signal<std::vector<services::sftp_check::SftpConnection>> sftp_connections;
  ui::Signal<std::vector<services::blob_check::BlobConnection>> blob_connections;
  ui::Signal<std::vector<services::cosmos_check::CosmosConnection>> cosmos_connections;
  ui::Signal<std::string> webjobs_storage;  // the "AzureWebJobsStorage" setting
  ui::Signal<std::string> sb_namespace;
  ui::Signal<std::vector<services::sb_check::SbQueueInfo>> sb_queues;
  ui::Signal<std::optional<std::string>> sb_namespace_key;
  ui::Signal<std::optional<std::pair<std::string, std::string>>> sb_conn_str_key;
  ui::Signal<services::env_mode::EnvMode> env_mode{services::env_mode::EnvMode::Local};
  // Stored procedure (as the definition writes it) → exists locally; none
  // while no answer has arrived.
  ui::Signal<std::map<std::string, std::optional<bool>>> sproc_exists;
};

// The Azure side: the user configuration with its links, the sign-in and the
// comparisons.
struct Azure {
  // The session's copy of the user configuration and the project's link in
  // it; both follow every save of this process.
  ui::Signal<services::config::AppConfig> config;
  ui::Signal<std::optional<services::config::WorkspaceLink>> link;
  // Comparison state per deployed workflow or project file, kept across the
  // Azure panel's loads.
  ui::Signal<std::map<std::string, services::azure_sync::DiffStatus>> azure_diffs;
  ui::Signal<std::optional<AzLogin>> az_login;  // none: being checked
  ui::Signal<std::optional<std::string>> az_tenant;
};

// What the screen shows: the view, the tabs, the open panels and dialogs,
// and the window's theme.
struct View {
  ui::Signal<std::string> active_view{std::string("Workflows")};
  ui::Signal<std::string> detail_tab{std::string("Source")};
  // Views opened at least once; they stay mounted. Keys are never removed.
  ui::Signal<std::set<std::string>> opened_views{std::set<std::string>{"Workflows"}};
  ui::Signal<bool> connectors_open{false};
  ui::Signal<bool> azure_open{false};
  ui::Signal<bool> link_dialog_open{false};
  // Presses and clicks anywhere on the main screen, counted as they bubble up
  // to it (after the control's own handler; a press bubbles even where the
  // control stops its click); an armed confirm disarms on the next one that
  // is not its own.
  ui::Signal<std::uint64_t> screen_clicks{std::uint64_t{0}};
  ui::Signal<bool> tool_banner_flag{false};  // the tool banner was dismissed
  // The window's theme cells, shared with the window.
  ui::Signal<bool> light_theme;
  ui::Signal<bool> theme_chosen;
};

// What the checks of the project found: its settings set-up and the outside tools.
struct Setup {
  ui::Signal<services::setup_manager::SetupStatus> setup_status;
  ui::Signal<std::vector<services::system_check::ToolStatus>> tool_statuses;
};

// The session of one project. It is not copied: the screen holds it and hands
// out references or slices, whose cells are shared handles.
struct ProjectSession {
  // A session of no project: fresh cells, no configuration read.
  ProjectSession() = default;
  // The session of PROJECT_DIR with the window's two theme cells and
  // ENDPOINTS; loads the user configuration (a blocking read of one small
  // file) and watches this process's later saves of it. UI thread.
  ProjectSession(std::string project_dir, ui::Signal<bool> light_theme, ui::Signal<bool> theme_chosen,
                 services::LocalEndpoints endpoints);
  // Cancels the session's tasks.
  ~ProjectSession();
  ProjectSession(const ProjectSession&) = delete;
  ProjectSession& operator=(const ProjectSession&) = delete;

  std::string project_dir;
  // Where the local services listen and keep their data.
  services::LocalEndpoints endpoints;
  LocalServices local;
  Runs runs;
  Connections connections;
  Azure azure;
  View view;
  Setup setup;
  // The session's task scope, for work that must outlive the component that
  // started it (a run's trigger task outlives its dialog). Its tasks end with
  // the session, i.e. with the main screen.
  rt::Scope tasks;
  // Keeps `azure.config` and `azure.link` following the saves.
  std::shared_ptr<const void> config_watch;
};

// The link the configuration holds under exactly LOGIC_APPS_DIR, if any.
std::optional<services::config::WorkspaceLink> link_of(const services::config::AppConfig& config,
                                                       const std::string& logic_apps_dir);

}  // namespace session
