// The side-panel slots, the log panel slot and the data-connection
// re-detection they trigger.
#include <memory>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "components/azure_link_dialog.h"
#include "components/azure_panel.h"
#include "components/db_panel/db_panel.h"
#include "components/log_panel/log_panel.h"
#include "platform/rt/blocking.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "screens/main_parts.h"
#include "services/connection_diag.h"
#include "services/env_mode.h"
#include "services/sftp_check.h"
#include "services/sql_check.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"
#include "utils/utils.h"

namespace screens {

namespace {

namespace fs = std::filesystem;
namespace wf = services::workflows;
using services::LogLevel;
using services::process::ServiceState;

// Reloads the workflow list after a pull.
rt::Task<void> reload_workflows(session::Runs runs, std::string management_base, fs::path project, bool from_host) {
  // The host branch stores a list only once the host has answered; a failed listing ends here, so
  // the old list and its listing state stay on screen.
  if (from_host) {
    auto listed = co_await wf::list_workflows(management_base);
    if (!listed.ok()) co_return;
    // The host's items can lack a service provider id, so the project's files are scanned to fill
    // the gaps. A failed scan counts as an empty map: the items are still stored, just without the
    // extra ids.
    auto job = rt::blocking_result([project] { return wf::scan_trigger_providers(project); });
    auto answer = co_await std::move(job);
    const auto providers = std::move(answer).value_or({});
    auto items = std::move(listed.value());
    for (auto& item : items) {
      // An id the host reported wins; the one from disk is used only where the item has none.
      if (item.service_provider_id) continue;
      const auto found = providers.find(item.name);
      if (found != providers.end()) item.service_provider_id = found->second;
    }
    // No await separates these two writes, so no other UI task can see the new list with the old
    // listing state. The disk branch below leaves workflow_listing as it was.
    runs.workflows.set(std::move(items));
    runs.workflow_listing.set(wf::WorkflowListing::Listed);
    co_return;
  }
  // The path is captured by value because the job runs on a pool thread. If the scan fails,
  // nothing is written and the previous list remains.
  auto job = rt::blocking_result([project] { return wf::scan_local_workflows(project); });
  auto local = co_await std::move(job);
  if (local) runs.workflows.set(std::move(*local));
}

}  // namespace

// Works on a local value and touches no cells, which is what lets it run off the UI thread;
// store_connections does the publishing afterwards.
ConnectionScan detect_connections(const fs::path& project) {
  ConnectionScan scan;
  scan.sql_workflows = services::sql_check::detect_sql_workflows(project);
  scan.msi_trigger_workflows = services::connection_diag::scan_msi_local_trigger_workflows(project);
  scan.sql_connections = services::sql_check::load_sql_connections(project);
  scan.sftp_connections = services::sftp_check::detect_sftp_connections(project);
  detect_data_connections(scan, project);
  std::tie(scan.sb_namespace, scan.sb_queues) = services::sb_check::detect_sb_queues(project.string());
  scan.sb_namespace_key = services::sb_check::detect_sb_namespace_key(project.string());
  scan.sb_conn_str_key = services::sb_check::detect_sb_conn_str_key(project.string());
  return scan;
}

// Fills three fields and leaves the others at their defaults. Passing a scan filled by this alone
// to store_connections would keep the SFTP cell but empty the SQL and Service Bus ones.
void detect_data_connections(ConnectionScan& scan, const fs::path& project) {
  scan.blob_connections = services::blob_check::detect_blob_connections(project);
  scan.cosmos_connections = services::cosmos_check::detect_cosmos_connections(project);
  scan.webjobs_storage = services::blob_check::read_webjobs_storage(project);
}

// Unlike redetect_connections, which empties the cells on failure, this keeps the last known list.
// The cell is taken by value, so the coroutine holds its own handle across the await.
rt::Task<void> redetect_blob_connections(ui::Signal<std::vector<services::blob_check::BlobConnection>> cell,
                                         fs::path project) {
  auto job = rt::blocking_result([project] { return services::blob_check::detect_blob_connections(project); });
  auto found = co_await std::move(job);
  if (found) cell.set(std::move(*found));
}

// Takes the scan by value so that each field can be moved into its cell. Apart from SFTP every
// cell is overwritten, even with an empty value, so a connection that is gone from the project
// also leaves the panel.
void store_connections(const session::Connections& connections, ConnectionScan scan) {
  connections.sql_workflows.set(std::move(scan.sql_workflows));
  connections.msi_trigger_workflows.set(std::move(scan.msi_trigger_workflows));
  connections.sql_connections.set(std::move(scan.sql_connections));
  // An absent optional and an empty list differ here: with two connections in the cell, nullopt
  // keeps both, while an engaged empty vector clears them.
  if (scan.sftp_connections) connections.sftp_connections.set(std::move(*scan.sftp_connections));
  connections.blob_connections.set(std::move(scan.blob_connections));
  connections.cosmos_connections.set(std::move(scan.cosmos_connections));
  connections.webjobs_storage.set(std::move(scan.webjobs_storage));
  connections.sb_namespace.set(std::move(scan.sb_namespace));
  connections.sb_queues.set(std::move(scan.sb_queues));
  connections.sb_namespace_key.set(std::move(scan.sb_namespace_key));
  connections.sb_conn_str_key.set(std::move(scan.sb_conn_str_key));
}

// The cells are written after the await, in one go on the UI thread, so the panel keeps showing
// the old lists while the scan runs.
rt::Task<void> redetect_connections(session::Connections connections, fs::path project) {
  auto job = rt::blocking_result([project] { return detect_connections(project); });
  auto detected = co_await std::move(job);
  ConnectionScan scan;
  if (detected) {
    scan = std::move(*detected);
  } else {
    // A default scan already holds empty values for the other cells, but its SFTP optional is
    // unset and would leave the old list standing. Engaging it with an empty vector clears that
    // cell too.
    scan.sftp_connections.emplace();
  }
  store_connections(connections, std::move(scan));
}

// The service state is peeked because this runs in a handler, not a render. The choice between
// host and disk is made once, at the moment of the pull; a host that stops afterwards makes the
// listing fail, and the list then stays as it was.
void on_workflow_pulled(session::ProjectSession& ctx, const std::string& project, const std::string& workflow) {
  utils::make_push(ctx.local.log)("⬇ " + workflow + " pulled from Azure", LogLevel::Ok);
  const bool from_host = ctx.local.func_state.peek() == ServiceState::Running;
  ctx.tasks.spawn(reload_workflows(ctx.runs, ctx.endpoints.management_base(), project, from_host));
}

// Each get() below subscribes this component, so a change in one of those cells renders both slots
// again. The callbacks keep a reference to the session, which must therefore outlive the
// component.
ui::Element SidePanelSlots(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  const std::string dir = props.logic_apps_dir;
  // Saved settings: the warning line, then every connection list again.
  auto on_saved = ui::use_callback([&ctx, dir](std::string text) {
    utils::make_push(ctx.local.log)(std::move(text), LogLevel::Warn);
    ui::spawn(redetect_connections(ctx.connections, dir));
  });
  auto on_env_changed = ui::use_callback([&ctx, dir] {
    // Two independent tasks that may finish in either order. A failed Blob job keeps the old list,
    // whereas a failed mode job writes Unknown.
    ui::spawn(redetect_blob_connections(ctx.connections.blob_connections, dir));
    ui::spawn([mode = ctx.connections.env_mode, dir]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir] { return services::env_mode::detect_mode(dir); });
      auto answer = co_await std::move(job);
      mode.set(std::move(answer).value_or(services::env_mode::EnvMode::Unknown));
    });
  });
  components::db_panel::DbPanelProps panel;
  panel.logic_apps_dir = dir;
  panel.sql_connections = ctx.connections.sql_connections.get();
  panel.sftp_connections = ctx.connections.sftp_connections.get();
  panel.blob_connections = ctx.connections.blob_connections.get();
  panel.webjobs_storage = ctx.connections.webjobs_storage.get();
  panel.cosmos_connections = ctx.connections.cosmos_connections.get();
  panel.sb_namespace = ctx.connections.sb_namespace.get();
  panel.sb_namespace_key = ctx.connections.sb_namespace_key.get();
  panel.sb_conn_str_key = ctx.connections.sb_conn_str_key.get();
  panel.sb_queues = ctx.connections.sb_queues.get();
  panel.env_mode = ctx.connections.env_mode.get();
  panel.azurite_running = ctx.local.azurite_state.get() == ServiceState::Running;
  panel.panel_open = ctx.view.connectors_open;
  panel.az_login = ctx.azure.az_login;
  panel.on_saved = on_saved;
  panel.on_env_changed = on_env_changed;
  auto on_pulled = ui::use_callback([&ctx, dir](std::string workflow) { on_workflow_pulled(ctx, dir, workflow); });
  components::AzurePanelProps azure{dir, ctx.azure.azure_diffs, ctx.azure.link, ctx.view.azure_open, on_pulled};
  // Both panels stay mounted whether or not they are open; only the "open" class follows the cell,
  // so closing a panel does not discard its component state.
  return ui::fragment({ui::div().id("az-panel-slot").cls("open", ctx.view.azure_open.get())(
                           ui::component(components::AzurePanel, std::move(azure))),
                       ui::div().id("db-panel-slot").cls("open", ctx.view.connectors_open.get())(
                           ui::component(components::db_panel::DbPanel, std::move(panel)))});
}

ui::Element LinkDialogSlot(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  // The callback hook comes before the early return below, so the same hooks run in the same order
  // whether the dialog is open or closed.
  auto on_linked = ui::use_callback([&ctx, project = props.logic_apps_dir](std::string message) {
    on_project_linked(ctx, project, message);
  });
  if (!ctx.view.link_dialog_open.get()) return ui::nothing();
  return ui::component(components::AzureLinkDialog,
                       components::AzureLinkDialogProps{props.logic_apps_dir, ctx.view.link_dialog_open, on_linked});
}

ui::Element LogPanelSlot(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  // Clears the console log alone; the Azurite, Service Bus, Java and SQL lines have their own
  // cells and are kept. The panel receives cells rather than their contents, so a new log line
  // does not render this slot again.
  auto on_clear = ui::use_callback([log = ctx.local.log] { log.set({}); });
  return ui::component(components::LogPanel,
                       components::LogPanelProps{ctx.local.log, ctx.local.azurite_lines, ctx.local.sb_lines,
                                                 ctx.local.java_lines, ctx.local.sql_lines, on_clear,
                                                 props.logic_apps_dir, ctx.endpoints.azurite_log()});
}

}  // namespace screens
