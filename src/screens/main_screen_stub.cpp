/*
 * Draws one project's screen from a MainContext, a bundle of signals made at the first render and
 * kept in a holder signal. An effect spawns a folder scan on the blocking pool and writes its four
 * results into the context; the render reads them with get(), so the workflow list follows. User
 * actions go the other way: callbacks reach the context through the holder and pass it, with the
 * project folder, to the handlers. Each dialog hangs on an optional signal: it shows while the
 * signal holds a value and closes when that is reset. The scan's scope is cancelled on unmount.
 */
#include "screens/main_screen_stub.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "components/run_dialog.h"
#include "components/run_gate_dialog.h"
#include "components/workflow_list.h"
#include "handlers/workflow_run.h"
#include "handlers/workflow_select.h"
#include "main/startup.h"
#include "platform/rt/blocking.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "screens/main_context.h"
#include "services/azurite_health.h"
#include "services/connection_diag.h"
#include "services/detail/setup_io.h"
#include "services/emulator_credentials.h"
#include "services/workflow_scan.h"
#include "utils/utils.h"

namespace screens {

namespace {

namespace fs = std::filesystem;
namespace wf = services::workflows;
using services::LogLevel;

// What the project folder says about its workflows.
struct ProjectScan {
  // Parsed and broken definitions together, in name order.
  std::vector<wf::WorkflowItem> workflows;
  std::map<std::string, std::vector<wf::ConnectorKind>> connectors;
  // Derived from connectors: the names whose list holds at least one Sql entry.
  std::set<std::string> sql_workflows;
  std::set<std::string> msi_trigger_workflows;
};

// Runs on the blocking pool, so it fills a local ProjectScan and touches no signal; load_project
// publishes the result.
ProjectScan scan_project(const fs::path& project) {
  ProjectScan scan;
  scan.workflows = wf::scan_local_workflows(project);
  // A definition that does not parse is listed too, as unhealthy.
  for (auto& broken : wf::scan_broken_workflows(project)) {
    // Just the name and the error are filled in; the other fields keep their defaults.
    wf::WorkflowItem item;
    item.name = broken.name;
    item.health_error = broken.message;
    scan.workflows.push_back(std::move(item));
  }
  // Sorted after both scans are merged, so a broken definition stands at its place by name and not
  // at the end.
  wf::sort_by_name(scan.workflows);
  scan.connectors = wf::scan_all_connectors(project);
  for (const auto& [name, kinds] : scan.connectors) {
    for (auto kind : kinds) {
      // A workflow with two Sql connectors still gives one name, because the target is a set.
      if (kind == wf::ConnectorKind::Sql) scan.sql_workflows.insert(name);
    }
  }
  scan.msi_trigger_workflows = services::connection_diag::scan_msi_local_trigger_workflows(project);
  return scan;
}

// Takes the context by value: the coroutine is suspended during the scan and must own the signals
// it writes afterwards.
rt::Task<void> load_project(MainContext ctx) {
  fs::path project = ctx.project_dir;
  auto job = rt::blocking([project] { return scan_project(project); });
  ProjectScan scan = co_await std::move(job);
  ctx.workflows.set(std::move(scan.workflows));
  ctx.connectors.set(std::move(scan.connectors));
  ctx.sql_workflows.set(std::move(scan.sql_workflows));
  ctx.msi_trigger_workflows.set(std::move(scan.msi_trigger_workflows));
}

using services::detail::join;

// Pushes one line for each group that has entries, then one per error. The filled, redirected and
// error texts pass through mask_key_material before they reach the console.
void report_fixes(const utils::Pusher& push, const services::run_readiness::FixReport& report,
                  const std::string& workflow) {
  using services::emulator_credentials::mask_key_material;
  if (!report.filled.empty()) push("🔧 Filled local defaults: " + mask_key_material(join(report.filled, ", ")), LogLevel::Ok);
  if (!report.redirected.empty()) {
    push("🔧 Redirected to local targets: " + mask_key_material(join(report.redirected, ", ")), LogLevel::Ok);
  }
  if (report.override_file) push("🔧 Local overrides: " + *report.override_file, LogLevel::Info);
  for (const auto& error : report.errors) push("❌ " + mask_key_material(error), LogLevel::Error);
  // Depends on the errors alone: a report that changed nothing and failed nowhere still gives this
  // line.
  if (report.errors.empty()) push("✅ Local files set up — run '" + workflow + "' again.", LogLevel::Ok);
}

// The match is exact and case-sensitive; an empty or unlisted status, "succeeded" for instance,
// gets the neutral class.
std::string status_class(const std::string& status) {
  if (status == "Succeeded") return "run-status ok";
  if (status == "Failed" || status == "Cancelled" || status == "TimedOut") return "run-status error";
  if (status == "Running" || status == "Waiting") return "run-status running";
  return "run-status";
}

ui::Element detail_pane(MainContext& ctx) {
  const auto selected = ctx.selected_workflow.get();
  // The click handlers run after this render has returned, so they capture a copy of the context
  // and not the reference.
  auto c = ctx;
  if (!selected) {
    return ui::div().cls("main-detail-empty")(ui::div()("Select a workflow to see its runs."),
                                              ui::div().cls("dialog-dim")("▶ on a row opens the run dialog."));
  }
  std::vector<ui::Element> runs;
  for (const auto& run : ctx.runs.get()) {
    const std::string name = run.name;
    runs.push_back(ui::div().key(name).cls("run-row").on_click([c, name]() mutable {
      handlers::workflow_select::handle_select_run(c, name);
    })(ui::span().cls(status_class(run.properties.status))(run.properties.status),
       ui::span().cls("run-name")(name),
       ui::span().cls("run-time")(utils::fmt_utc_as_local(run.properties.startTime.value_or("")))));
  }
  // Keeps the pane from being blank when a workflow is selected but has no runs.
  if (runs.empty()) runs.push_back(ui::div().key("none").cls("empty-state")("No runs yet."));
  const std::string project = ctx.project_dir;
  return ui::div().cls("main-detail-head")(
      ui::div().cls("main-detail-title-row")(
          ui::h2().cls("main-detail-title")(*selected),
          ui::button().id("detail-trigger").cls("btn btn-run btn-small").on_click([c, project]() mutable {
            handlers::workflow_select::handle_trigger_from_detail(c, project);
          })("▶  Run"),
          ui::button().id("detail-refresh").cls("btn btn-small").title("Reload runs").on_click([c]() mutable {
            handlers::workflow_select::handle_refresh(c);
          })("⟳")),
      ui::div().cls("main-detail-runs")(std::move(runs)));
}

}  // namespace

ui::Element MainScreenWithContext(const MainScreenProps& props) {
  std::filesystem::path p(props.logic_apps_dir);
  // A trailing separator leaves the path without a filename: "/work/shop/" first becomes
  // "/work/shop", and the name is then "shop". For "/" the name stays empty.
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  const std::string name = p.filename().string();

  // The initializer runs at the first render; later renders get the same context back, so what the
  // signals hold survives a redraw.
  auto holder = ui::use_signal([&] {
    auto ctx = std::make_shared<MainContext>();
    ctx->project_dir = props.logic_apps_dir;
    ctx->light_theme = props.light_theme;
    ctx->theme_chosen = props.theme_chosen;
    return ctx;
  });
  MainContext& ctx = *holder.peek();
  ui::provide_context(ctx);

  // Uses peek on the holder, so the effect does not subscribe to it and the scan is not restarted
  // through it.
  ui::use_effect([name, holder] {
    MainContext c = *holder.peek();
    std::string title(shell::kWindowTitle);
    title.append(" — ").append(name);
    ui::set_title(std::move(title));
    auto push = utils::make_push(c.log);
    for (auto& note : services::azurite_health::take_startup_notes()) push(std::move(note), LogLevel::Warn);
    // Registered before the scan is spawned. The lambda holds its own pointer to the scope, so it
    // can still cancel when the component goes away.
    ui::on_cleanup([tasks = c.tasks] { tasks->cancel(); });
    MainContext cells = c;
    cells.tasks.reset();  // the scope runs this task; the task must not keep the scope alive
    // Spawned through c, because the scope pointer in cells has just been cleared.
    c.tasks->spawn(load_project(std::move(cells)));
  });

  const std::string project = ctx.project_dir;
  // The callbacks capture the holder and look the context up when called, rather than keeping a
  // reference from one render.
  auto on_select = ui::use_callback([holder, project](std::string workflow) {
    handlers::workflow_select::handle_select(*holder.peek(), workflow, project);
  });
  auto on_run = ui::use_callback([holder, project](std::string workflow, std::string trigger, std::string type) {
    handlers::workflow_select::handle_open_dialog(*holder.peek(), workflow, trigger, type, project);
  });
  auto on_dialog_cancel = ui::use_callback([holder] { holder.peek()->run_dialog.set(std::nullopt); });
  auto on_dialog_run = ui::use_callback([holder, project](std::string queue, std::string body) {
    MainContext& c = *holder.peek();
    // A copy of the values, so the strings passed on stay valid even if the dialog signal is reset
    // during the call. With the dialog already closed there is nothing to run.
    const auto values = c.run_dialog.peek();
    if (!values) return;
    handlers::workflow_run::handle_run(c, values->workflow, values->trigger_name, values->trigger_type, queue, body,
                                       project);
  });
  auto on_gate_cancel = ui::use_callback([holder] { holder.peek()->run_gate.set(std::nullopt); });
  auto on_gate_fix = ui::use_callback([holder, project] {
    MainContext& c = *holder.peek();
    // Copied for the same reason: the fixes and the report still read the gate before the signal
    // is reset below.
    const auto gate = c.run_gate.peek();
    if (!gate) return;
    report_fixes(utils::make_push(c.log), services::run_readiness::apply_fixes(project, *gate), gate->workflow);
    // The dialog closes whether or not the fixes reported errors; those are in the console by
    // then.
    c.run_gate.set(std::nullopt);
  });

  components::WorkflowListProps list;
  list.workflows = ctx.workflows.get();
  list.selected = ctx.selected_workflow.get();
  list.workflows_with_runs = ctx.workflows_with_runs.get();
  list.running_workflows = ctx.running_workflows.get();
  list.sql_workflows = ctx.sql_workflows.get();
  list.msi_trigger_workflows = ctx.msi_trigger_workflows.get();
  list.connectors = ctx.connectors.get();
  list.trigger_epochs = ctx.trigger_epochs.get();
  list.on_select = on_select;
  list.on_run = on_run;

  ui::Element run_dialog = ui::nothing();
  if (const auto& values = ctx.run_dialog.get()) {
    run_dialog = ui::component(components::RunDialog,
                               components::RunDialogProps{values->workflow, values->trigger_type, values->initial_body,
                                                          values->blob_container, values->input_queue,
                                                          on_dialog_cancel, on_dialog_run});
  }
  ui::Element gate_dialog = ui::nothing();
  if (const auto& gate = ctx.run_gate.get()) {
    gate_dialog = ui::component(components::RunGateDialog, components::RunGateDialogProps{*gate, on_gate_fix, on_gate_cancel});
  }

  std::vector<ui::Element> lines;
  for (const auto& line : ctx.log.get()) {
    lines.push_back(ui::div().cls("log-line")(ui::span().cls("log-time")(line.time),
                                              ui::span().cls(services::log_level_class(line.level))(line.msg)));
  }
  auto light = props.light_theme;
  auto chosen = props.theme_chosen;
  auto on_back = props.on_back;
  return ui::div().cls("main-screen")(
      ui::div().cls("toolbar")(
          ui::button().id("main-back").cls("btn btn-secondary").on_click([on_back] { on_back(); })("‹ Back"),
          ui::span().cls("toolbar-project")(name),
          ui::button().id("theme-toggle").cls("btn btn-icon").title("Toggle light/dark theme").on_click([light, chosen] {
            // Read at click time, not at render time. From dark, next is true: the signal, the
            // body class and the icon turn to light, and theme_chosen records that the user picked
            // it.
            const bool next = !light.peek();
            light.set(next);
            chosen.set(true);
            ui::run_script(next ? "document.body.className = 'light';" : "document.body.className = '';");
          })(light.get() ? "🌙" : "☀")),
      ui::div().cls("main-body")(ui::component(components::WorkflowList, std::move(list)),
                                 ui::div().cls("main-detail")(detail_pane(ctx), ui::div().cls("log-panel")(std::move(lines)))),
      std::move(run_dialog), std::move(gate_dialog));
}

}  // namespace screens
