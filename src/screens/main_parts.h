// The pieces of the main screen's frame, each a component that takes the
// project's session from the component context and re-renders only when
// the cells it reads change:
//   main_toolbar.cpp   service blocks, resets, bundle cache, auto-trigger,
//                      the setup button and the recording indicator
//   main_signin.cpp    the Azure sign-in widget, the panel buttons, the
//                      storage-mode badge
//   main_banners.cpp   the setup banner and the tool banner
//   main_workflows.cpp the Workflows view, the run and run-gate dialogs
//   main_panels.cpp    the side-panel slots, the log panel slot and the
//                      data-connection re-detection
//
// UI thread only. Handlers return at once; file, process and `az` work runs on
// the blocking pool in tasks of the screen, cancelled when it goes.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/event.h"
#include "services/workflow_analysis.h"
#include "services/workspace_link.h"
#include "session/project_session.h"
#include "utils/utils.h"

namespace screens {

// The session the screen provides (provide_session). A hook of the pieces.
session::ProjectSession& use_session();

// What every piece needs of the screen beside the session.
struct ProjectProps {
  std::string logic_apps_dir;  // the project folder as the user opened it
  std::optional<services::config::WorkspaceLink> link;  // read at the screen's render
  bool operator==(const ProjectProps&) const = default;
};

// Opens the view KEY as the view buttons do: marks it opened, then shows it.
void open_view(const session::View& view, const std::string& key);

// Starts the workflow list's width drag from PRESS (its handle's mousedown).
void start_list_drag(const ui::Event& press);
// After a successful link: the dialog's message as an Ok line, then a fresh
// setup status (checked on the pool).
void on_project_linked(session::ProjectSession& ctx, const std::string& project, const std::string& message);

// ── Toolbar (main_toolbar.cpp) ──
// What one service's toolbar items do; an empty member makes its click do
// nothing. on_reset runs after the reset's confirmation.
struct ServiceWiring {
  ui::Callback<> on_start;
  ui::Callback<> on_stop;
  ui::Callback<> on_reset;
};
// Every service's operations, one member per service, wired to its handlers
// (the one place a service's handlers join the toolbar). The run detail's
// "start Azurite" and "start func" are azurite.on_start and func.on_start.
struct ServiceWirings {
  ServiceWiring azurite;
  ServiceWiring sb;
  ServiceWiring sql;
  ServiceWiring cosmos;
  ServiceWiring mock;
  ServiceWiring func;
};
ServiceWirings wire_services(session::ProjectSession& ctx, const std::string& logic_apps_dir);
// Items from the Azurite block to the auto-trigger toggle.
ui::Element ServiceControls(const ProjectProps& props);
// The "⚙" setup button and, while recording, the recording indicator.
ui::Element SetupControls(const ProjectProps& props);

// ── Azure and connections (main_signin.cpp) ──
ui::Element AzLoginWidget(const ProjectProps& props);
ui::Element EnvBadge();
// "🔌 Connectors" and "☁ Azure".
ui::Element PanelButtons(const ProjectProps& props);

// Whether the signed-in tenant and the link's tenant disagree: neither of
// the first eight characters of one begins the other. Never with a missing
// or empty configured tenant or without a signed-in tenant.
bool tenant_mismatch(const std::optional<std::string>& active, const std::optional<std::string>& configured);

// The sign-in check: the account name (`az account show`), then its tenant.
struct SignInCheck {
  session::AzLogin account = services::azure_cli::AzError::other("check failed");
  std::optional<std::string> tenant;
};
// Blocking (two `az` runs): call it on the pool.
SignInCheck check_sign_in();
// Runs the check on the pool and writes both cells; a job that fails writes
// Other("check failed") and no tenant. Cancelled with its owner.
rt::Task<void> refresh_sign_in(session::Azure azure);

// ── Banners (main_banners.cpp) ──
ui::Element SetupBanner(const ProjectProps& props);
ui::Element ToolBanner();
// "<data folder>/tool-check.log" as text.
std::string tool_check_log_path();

// ── Workflows (main_workflows.cpp) ──
struct WorkflowsViewProps {
  std::string logic_apps_dir;
  bool scanned = false;  // the first scan of the project has answered
  // The main screen's analysis of the selected definition.
  std::optional<ui::Memo<services::workflow_analysis::WorkflowAnalysis>> analysis;
  bool operator==(const WorkflowsViewProps&) const = default;
};
ui::Element WorkflowsView(const WorkflowsViewProps& props);
// The run dialog and the run-gate dialog, each while its cell holds values.
ui::Element RunDialogs(const ProjectProps& props);
// The run detail's "⊘ Flush": empties the lists and hides older runs of the
// selected workflow from every later listing.
void flush_runs(const session::Runs& runs);
// Applies the run-gate fixes on the pool, reports them, closes the gate.
rt::Task<void> fix_run_gate(utils::Console log, session::Runs runs, std::filesystem::path project,
                            services::run_readiness::RunReadiness readiness);
// The console lines whose message contains SELECTED (case-sensitive).
std::vector<services::LogLine> lines_for(const std::vector<services::LogLine>& log,
                                         const std::optional<std::string>& selected);
// The selected workflow's workflow.json path as text (invalid UTF-8 replaced).
std::optional<std::string> workflow_path(const std::string& logic_apps_dir,
                                         const std::optional<std::string>& selected);

// ── Panels (main_panels.cpp) ──
// The Azure panel slot and the Connectors panel slot.
ui::Element SidePanelSlots(const ProjectProps& props);
// The link dialog, while View::link_dialog_open holds.
ui::Element LinkDialogSlot(const ProjectProps& props);
ui::Element LogPanelSlot(const ProjectProps& props);

// What the data-connection re-detection finds, in the order it is stored.
struct ConnectionScan {
  std::set<std::string> sql_workflows;
  std::set<std::string> msi_trigger_workflows;
  std::vector<services::sql_check::SqlConnection> sql_connections;
  // Only the re-detection looks for SFTP connections; none leaves the cell.
  std::optional<std::vector<services::sftp_check::SftpConnection>> sftp_connections;
  std::vector<services::blob_check::BlobConnection> blob_connections;
  std::vector<services::cosmos_check::CosmosConnection> cosmos_connections;
  std::string webjobs_storage;
  // The Service Bus namespace and queues the project's files name.
  std::string sb_namespace;
  std::vector<services::sb_check::SbQueueInfo> sb_queues;
  // The settings keys of the namespace and of the connection string (with its value).
  std::optional<std::string> sb_namespace_key;
  std::optional<std::pair<std::string, std::string>> sb_conn_str_key;
};
// Blocking: call it on the pool.
ConnectionScan detect_connections(const std::filesystem::path& project);
// The Blob, Cosmos DB and storage-setting part of SCAN, in detection order.
// Blocking.
void detect_data_connections(ConnectionScan& scan, const std::filesystem::path& project);
// Detects the Blob connections alone on the pool and stores them; a failed
// job leaves the cell.
rt::Task<void> redetect_blob_connections(ui::Signal<std::vector<services::blob_check::BlobConnection>> cell,
                                         std::filesystem::path project);
// Writes SCAN into its cells in order.
void store_connections(const session::Connections& connections, ConnectionScan scan);
// The re-detection of the Connectors button and the panel's save: the scan
// on the pool, then its cells; a failed job empties them.
rt::Task<void> redetect_connections(session::Connections connections, std::filesystem::path project);
// The Azure panel's pull handler: logs the pull and reloads the workflows,
// from the host while it runs, else from disk.
void on_workflow_pulled(session::ProjectSession& ctx, const std::string& project, const std::string& workflow);

}  // namespace screens
