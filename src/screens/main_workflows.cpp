// The Workflows view and the run dialogs of the main screen.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/run_detail/run_detail.h"
#include "components/run_dialog.h"
#include "components/run_gate_dialog.h"
#include "components/workflow_list.h"
#include "handlers/workflow_run.h"
#include "handlers/workflow_select.h"
#include "platform/rt/blocking.h"
#include "platform/text/strings.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "screens/main_parts.h"
#include "services/detail/setup_io.h"
#include "services/emulator_credentials.h"
#include "services/payload.h"
#include "services/workflow_scan.h"
#include "utils/utils.h"

namespace screens {

namespace {

namespace fs = std::filesystem;
using services::LogLevel;
using services::process::ServiceState;
using text::join;

// Equality covers both callbacks, so two sets of props compare equal only when neither callback
// differs; WorkflowsView fills them from use_callback.
struct WorkflowListSlotProps {
  ui::Callback<std::string> on_select;
  ui::Callback<std::string, std::string, std::string> on_run;
  bool operator==(const WorkflowListSlotProps&) const = default;
};

// The list reads its cells in a component of its own: what the detail pane
// shows (a selection, its runs and source) re-renders the view, and the
// list's copies of every workflow stay out of that.
ui::Element WorkflowListSlot(const WorkflowListSlotProps& props) {
  session::ProjectSession& ctx = use_session();
  components::WorkflowListProps lp;
  lp.workflows = ctx.runs.workflows.get();
  // Assigned without the get() its neighbours use, so this function does not itself read the
  // selection; WorkflowsView does that with its own get().
  lp.selected = ctx.runs.selected_workflow;
  lp.workflows_with_runs = ctx.runs.workflows_with_runs.get();
  lp.running_workflows = ctx.runs.running_workflows.get();
  lp.sql_workflows = ctx.connections.sql_workflows.get();
  lp.msi_trigger_workflows = ctx.connections.msi_trigger_workflows.get();
  lp.connectors = ctx.runs.connectors.get();
  lp.trigger_epochs = ctx.runs.trigger_epochs.get();
  lp.host_state = ctx.local.func_state.get();
  lp.listing = ctx.runs.workflow_listing.get();
  // The detail pane's hint reads the same states.
  lp.services_ready =
      ctx.local.azurite_state.get() == ServiceState::Running && lp.host_state == ServiceState::Running;
  lp.on_select = props.on_select;
  lp.on_run = props.on_run;
  return ui::component(components::WorkflowList, std::move(lp));
}

}  // namespace

// Filters the log down to the selected workflow by a case-sensitive substring test on each
// message, keeping log order. With no selection the result is empty, not the whole log. A message
// that does not mention the name is dropped even if that workflow caused it.
std::vector<services::LogLine> lines_for(const std::vector<services::LogLine>& log,
                                         const std::optional<std::string>& selected) {
  std::vector<services::LogLine> kept;
  if (!selected) return kept;
  for (const auto& line : log) {
    if (line.msg.find(*selected) != std::string::npos) kept.push_back(line);
  }
  return kept;
}

// Builds the path from the resolved project folder: if that resolves to /p, the selection Orders
// gives /p/Orders/workflow.json. The file is not checked for existence, and no selection gives no
// path.
std::optional<std::string> workflow_path(const std::string& logic_apps_dir,
                                         const std::optional<std::string>& selected) {
  if (!selected) return std::nullopt;
  const fs::path path = services::workflows::resolve_logic_apps_dir(logic_apps_dir) / *selected / "workflow.json";
  return text::lossy_utf8(path.string());
}

// Empties the run cells the detail pane shows, then forgets the selected workflow's history
// marker. The clearing happens even without a selection; the per-workflow bookkeeping after it
// needs a name and is skipped without one.
void flush_runs(const session::Runs& runs) {
  runs.runs.set({});
  runs.actions.set({});
  runs.actions_run.set(std::nullopt);
  handlers::workflow_select::forget_chosen_run(runs);
  const auto selected = runs.selected_workflow.peek();
  if (!selected) return;
  // Only the selected workflow leaves the set, so the others keep their place in what the list
  // receives.
  runs.workflows_with_runs.update([&](std::set<std::string>& set) { set.erase(*selected); });
  const std::string now = text::format_rfc3339(std::chrono::system_clock::now());
  // The mark is the flush time in RFC 3339. A second flush of the same workflow overwrites the
  // earlier mark, so the map holds at most one per name.
  runs.runs_since.update([&](std::map<std::string, std::string>& marks) { marks[*selected] = now; });
}

// Applies the gate's fixes off the UI thread, reports each kind of change to the log, then closes
// the gate. The parameters are taken by value because on_gate_fix spawns this coroutine and
// returns, so references to its locals would dangle across the co_await.
rt::Task<void> fix_run_gate(utils::Console log, session::Runs runs, fs::path project,
                            services::run_readiness::RunReadiness readiness) {
  auto job = rt::blocking_result([project, readiness] { return services::run_readiness::apply_fixes(project, readiness); });
  auto fixed = co_await std::move(job);
  std::optional<services::run_readiness::FixReport> report;
  if (fixed) {
    report = std::move(*fixed);
  } else {
    // A job that could not run becomes a report holding just that error, so the code below handles
    // a single shape: the change lists stay empty and the message is logged with the other errors.
    report.emplace().errors.push_back(fixed.error());
  }
  auto push = utils::make_push(log);
  if (!report->filled.empty()) {
    // The joined entries pass through the masking step before they reach the log, as do the two
    // lists below and the error texts.
    push("🔧 Filled local defaults in local.settings.json: " + services::emulator_credentials::mask_key_material(join(report->filled, ", ")), LogLevel::Ok);
  }
  if (!report->redirected.empty()) {
    push("🔧 Redirected cloud endpoints → local: " + services::emulator_credentials::mask_key_material(join(report->redirected, ", ")), LogLevel::Ok);
  }
  if (!report->replaced.empty()) {
    push("🔧 Replaced values that can't serve their connection → local: " +
             services::emulator_credentials::mask_key_material(join(report->replaced, ", ")),
         LogLevel::Ok);
  }
  if (report->override_file) push("🔧 Ensured connections.local.json exists: " + *report->override_file, LogLevel::Ok);
  // This tests the readiness found before the fixes, since these items need input from the user.
  // At most one closing message appears: with one unresolved setting it is the warning, with
  // nothing unresolved and no errors the success line, and with nothing unresolved but an error
  // neither, leaving the error lines to speak.
  if (!readiness.unresolved.empty() || !readiness.missing_connections.empty()) {
    push("⚠ Some settings need real values only you can provide — see the list, edit local.settings.json / "
         "connections.local.json, then restart func.",
         LogLevel::Warn);
  } else if (report->errors.empty()) {
    push("✅ Local files updated. Restart func (⏹ then ▶) so it reloads the new connection config, then run the "
         "workflow again.",
         LogLevel::Ok);
  }
  for (const auto& error : report->errors) push("❌ " + services::emulator_credentials::mask_key_material(error), LogLevel::Error);
  // The gate closes on failure as well; the outcome is then found in the log.
  runs.run_gate.set(std::nullopt);
}

// Lays out the workflow list, the drag handle and the detail pane. It reads most session cells
// here and hands the detail pane their values, so a change in one of them renders this view again,
// while the list does its own reading in WorkflowListSlot.
ui::Element WorkflowsView(const WorkflowsViewProps& props) {
  session::ProjectSession& ctx = use_session();
  const std::string project = props.logic_apps_dir;

  // The suggested payload of the selected workflow, read on the pool once per selection.
  auto suggested = ui::use_signal(std::pair<std::string, std::string>{});
  // The get() on the selection makes the effect run again when the selection changes. The
  // suggestion is only peeked at, so storing an answer does not start the effect again.
  ui::use_effect([&ctx, suggested, project] {
    const auto selected = ctx.runs.selected_workflow.get();
    // The pair's first half names the workflow its payload belongs to; a match means the answer is
    // already here.
    if (!selected || suggested.peek().first == *selected) return;
    const std::string name = *selected;
    ui::spawn([suggested, project, name]() -> rt::Task<void> {
      auto job = rt::blocking_result([project, name] { return services::payload::suggest_payload(project, name); });
      auto answer = co_await std::move(job);
      // A failed job counts as an empty payload and is still stored under the name.
      std::string payload = std::move(answer).value_or({});
      suggested.set({name, std::move(payload)});
    });
  });

  auto on_select = ui::use_callback([&ctx, project](std::string workflow) {
    handlers::workflow_select::handle_select(ctx.runs, ctx.local.log, ctx.tasks, ctx.endpoints, workflow, project);
  });
  auto on_run = ui::use_callback([&ctx, project](std::string workflow, std::string trigger, std::string type) {
    handlers::workflow_select::handle_open_dialog(ctx.runs, ctx.view, ctx.tasks, workflow, trigger, type, project);
  });

  ui::Element list;
  // Until the project has been scanned a placeholder with a spinner dot stands in for the list, so
  // an unread project is not taken for one without workflows.
  if (props.scanned) {
    list = ui::component(WorkflowListSlot, WorkflowListSlotProps{on_select, on_run});
  } else {
    list = ui::div().id("workflows").cls("wf-loading")(ui::div().cls("wf-loading-inner")(
        ui::span().cls("dot starting"), ui::span()("Reading the project's workflows…")));
  }

  auto on_trigger = ui::use_callback(
      [&ctx, project] { handlers::workflow_select::handle_trigger_from_detail(ctx.runs, ctx.tasks, project); });
  auto on_refresh = ui::use_callback(
      [&ctx] { handlers::workflow_select::handle_refresh(ctx.runs, ctx.local.log, ctx.tasks, ctx.endpoints); });
  auto on_clear_runs = ui::use_callback([runs = ctx.runs] { flush_runs(runs); });
  auto on_select_run = ui::use_callback([&ctx](std::string run) {
    handlers::workflow_select::handle_select_run(ctx.runs, ctx.local.log, ctx.tasks, ctx.endpoints, run);
  });
  // The service handlers are wired at the moment of the click, not on each render.
  auto on_start_azurite = ui::use_callback([&ctx, project] { wire_services(ctx, project).azurite.on_start(); });
  auto on_start_func = ui::use_callback([&ctx, project] { wire_services(ctx, project).func.on_start(); });

  components::run_detail::RunDetailProps detail;
  detail.workflow = ctx.runs.selected_workflow.get();
  detail.source = ctx.runs.workflow_source;
  detail.runs = ctx.runs.runs.get();
  detail.actions = ctx.runs.actions.get();
  detail.runs_unreachable = ctx.runs.runs_unreachable.get();
  // Without a selection this is false, and the set is not looked at.
  detail.live = detail.workflow && ctx.runs.running_workflows.get().contains(*detail.workflow);
  detail.detail_tab = ctx.view.detail_tab;
  const auto& workflows = ctx.runs.workflows.get();
  if (detail.workflow) {
    // The health error keeps its default when no listed workflow has the selected name, for
    // example when the list is still empty.
    for (const auto& item : workflows) {
      if (item.name == *detail.workflow) detail.health_error = item.health_error;
    }
    // The name check keeps the previous workflow's payload from showing while the new one is still
    // being read.
    if (suggested.get().first == *detail.workflow) detail.suggested_payload = suggested.get().second;
  }
  detail.log_lines = lines_for(ctx.local.log.get(), detail.workflow);
  detail.azurite_lines = ctx.local.azurite_lines;
  // The analysis is optional; without it the detail pane keeps its default.
  if (props.analysis) detail.analysis = props.analysis->get();
  detail.sproc_exists = ctx.connections.sproc_exists;
  detail.source_path = workflow_path(project, detail.workflow);
  detail.on_run = on_trigger;
  detail.on_refresh = on_refresh;
  detail.on_clear_runs = on_clear_runs;
  detail.on_select_run = on_select_run;
  detail.azurite_state = ctx.local.azurite_state.get();
  detail.func_state = ctx.local.func_state.get();
  detail.services_ready = detail.azurite_state == ServiceState::Running && detail.func_state == ServiceState::Running;
  detail.workflow_count = workflows.size();
  detail.listing = ctx.runs.workflow_listing.get();
  detail.on_start_azurite = on_start_azurite;
  detail.on_start_func = on_start_func;
  detail.management_base = ctx.endpoints.management_base();
  detail.actions_run = ctx.runs.actions_run.get();

  return ui::fragment({std::move(list), ui::div().id("wf-resize-handle").on_mousedown([](const ui::Event& e) {
                         start_list_drag(e);
                       }),
                       ui::component(components::run_detail::RunDetail, std::move(detail))});
}

// Shows the run dialog and the gate dialog, each from its own cell: a filled cell shows its
// dialog, and emptying the cell closes it. The two are independent, so neither branch rules out
// the other.
ui::Element RunDialogs(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  const std::string project = props.logic_apps_dir;
  auto on_cancel = ui::use_callback([&ctx] { ctx.runs.run_dialog.set(std::nullopt); });
  auto on_run = ui::use_callback([&ctx, project](services::run_request::RunRequest request) {
    // A run that arrives after the dialog was closed is ignored.
    if (!ctx.runs.run_dialog.peek()) return;
    handlers::workflow_run::handle_run(ctx, std::move(request), project);
  });
  auto on_keep_runs = ui::use_callback([&ctx, project] {
    const auto& request = ctx.runs.run_dialog.peek();
    if (request) handlers::workflow_run::handle_keep_runs(ctx, request->workflow, project);
  });
  auto on_gate_cancel = ui::use_callback([&ctx] { ctx.runs.run_gate.set(std::nullopt); });
  auto on_gate_fix = ui::use_callback([&ctx, project] {
    // Held as a copy, because fix_run_gate empties this cell when it finishes.
    const auto gate = ctx.runs.run_gate.peek();
    if (!gate) return;
    ui::spawn(fix_run_gate(ctx.local.log, ctx.runs, project, *gate));
  });

  ui::Element run_dialog = ui::nothing();
  if (const auto& request = ctx.runs.run_dialog.get()) {
    run_dialog = ui::component(components::RunDialog, components::RunDialogProps{*request, on_cancel, on_run, on_keep_runs});
  }
  ui::Element gate_dialog = ui::nothing();
  if (const auto& gate = ctx.runs.run_gate.get()) {
    gate_dialog =
        ui::component(components::RunGateDialog, components::RunGateDialogProps{*gate, on_gate_fix, on_gate_cancel});
  }
  return ui::fragment({std::move(run_dialog), std::move(gate_dialog)});
}

}  // namespace screens
