// The DevOps panel's pipeline tree, run table and its two dialogs.
#include <functional>
#include <utility>

#include "components/devops_panel.h"
#include "components/devops_panel_parts.h"
#include "components/modal_dialog.h"

namespace components::devops_panel_detail {

namespace {

// Picks one of four looks for a run's cell by comparing the run's build number with the one
// deployed to the stage. Say the stage has build 20: run 20 gets a badge without a click, run 19 a
// dash that opens the release dialog. If the stage has no deployment, the cell is a clickable plus
// when a release definition is set and an inert dash when not.
ui::Element stage_cell(const Panel& panel, const Derived& d, const dv::PipelineRun& run, const std::string& stage,
                       const std::string& branch) {
  const Cells& c = panel.cells;
  const auto deployed = d.deployed_by_stage.find(stage);
  if (deployed != d.deployed_by_stage.end() && deployed->second == run.buildNumber) {
    return ui::td().cls("dv-td dv-td-env")(
        ui::div().cls("dv-env-cell dv-env-current-ok").title("Currently deployed to " + stage)(
            ui::span().cls("dv-env-build")("#" + run.buildNumber)));
  }
  const bool has_definition = c.release_def_id.get().has_value();
  // Without a definition only a stage that already has a deployment goes on to a clickable cell.
  // Its dialog does open, but release_dialog_slot keeps the Deploy button disabled until there is
  // a definition.
  if (deployed == d.deployed_by_stage.end() && !has_definition) {
    return ui::td().cls("dv-td dv-td-env dv-skip")("—");
  }
  // The dialog's data is gathered at render time and captured by copy, so the click needs neither
  // run nor d to be alive. Setting the cell is enough to open the dialog, as release_dialog_slot
  // draws one whenever the cell holds a value.
  ReleaseDialog dialog{run.buildNumber, std::to_string(run.id), c.artifact_alias.get(), stage, branch};
  auto open = [cell = c.release_dialog, dialog] { cell.set(dialog); };
  if (deployed != d.deployed_by_stage.end()) {
    return ui::td().cls("dv-td dv-td-env")(ui::div()
                                               .cls("dv-env-cell dv-env-past dv-env-redeploy")
                                               .title("Re-deploy #" + run.buildNumber + " to " + stage)
                                               .on_click(open)("—"));
  }
  return ui::td().cls("dv-td dv-td-env")(
      ui::div().cls("dv-env-cell dv-env-none").title("Deploy #" + run.buildNumber + " to " + stage).on_click(open)("+"));
}

// The order of the cells must match the header in run_table: five fixed columns, then one cell for
// each entry of d.stage_names in that order. A cell added here without its header would push the
// stage cells under the wrong names.
ui::Element run_row(const Panel& panel, const Derived& d, const dv::PipelineRun& run) {
  const std::string branch = dv::strip_heads(run.sourceBranch);
  std::vector<ui::Element> cells;
  cells.push_back(ui::td().cls("dv-td dv-td-build")(ui::span().cls("dv-build-num")("#" + run.buildNumber)));
  cells.push_back(ui::td().cls("dv-td dv-td-status")(run_icon(run)));
  cells.push_back(ui::td().cls("dv-td dv-td-branch")(ui::span().title(branch)(branch)));
  cells.push_back(
      ui::td().cls("dv-td dv-td-commit")(ui::span().cls("dv-build-num")(dv::short_commit(run.sourceVersion))));
  cells.push_back(ui::td().cls("dv-td dv-td-date")(short_date(run.queueTime)));
  for (const auto& stage : d.stage_names) cells.push_back(stage_cell(panel, d, run, stage, branch));
  return ui::tr().cls("dv-row").key(std::to_string(run.id))(std::move(cells));
}

// The frame both dialogs share: backdrop, box, header, body, footer. CONFIRM
// is the main button; ACTION, its click while it is enabled, is empty else.
ui::Element dialog_frame(std::function<void()> close, const std::string& title, const std::string& hint,
                         std::vector<ui::Element> body, ui::Element confirm, std::function<void()> action) {
  // Backdrop, ×, Cancel and modal_keys all get the same close, so each way out ends the same. The
  // caller must derive the button's disabled flag and the empty action from one condition, or the
  // button and modal_keys would disagree about whether confirming is possible.
  return ui::div().cls("dialog-layer")(
      ui::div().id("dialog-backdrop").on_click([close] { close(); }),
      modal_keys(ui::div().id("run-dialog").cls("devops-dialog").attr("role", "dialog").attr("aria-modal", "true"),
                 close, std::move(action))(
          ui::div().id("run-dialog-header")(
              ui::div().cls("run-dialog-titles")(ui::h3()(title), ui::span().cls("dialog-hint")(hint)),
              ui::button().cls("btn-icon").title("Close").on_click([close] { close(); })("×")),
          ui::div().id("run-dialog-body")(std::move(body)),
          ui::div().id("run-dialog-footer")(ui::button().cls("btn btn-small").on_click([close] { close(); })("Cancel"),
                                            std::move(confirm))));
}

// An empty text means there is no result yet and gives no visible line, so both dialogs can push
// this into their body without a check of their own.
ui::Element result_line(const std::string& text, bool is_error) {
  if (text.empty()) return ui::nothing();
  return ui::div()
      .cls(is_error ? "settings-status error" : "settings-status ok")
      .attr("style", "margin-top:6px")(text);
}

}  // namespace

ui::Element pipeline_tree(const Panel& panel, const Derived& d) {
  const Cells& c = panel.cells;
  const std::optional<std::uint64_t> chosen = c.selected_pipeline.get();
  // Org and project as they stood when the tree was drawn. Each row click hands them on with the
  // id, so select_pipeline learns which target the clicked row belonged to, even if the fields
  // have changed since.
  const Target rendered{trimmed(c.org.get()), trimmed(c.project.get())};
  std::vector<ui::Element> groups;
  for (const auto& [label, pipelines] : d.pipeline_groups) {
    std::vector<ui::Element> rows;
    rows.push_back(ui::div().cls("settings-group-label")(label));
    for (const auto& p : pipelines) {
      const std::uint64_t id = p.id;
      // An empty chosen is unequal to every id, so without a selection no row is marked.
      rows.push_back(ui::div()
                         .key(std::to_string(id))
                         .cls(chosen == id ? "devops-pipeline-row selected" : "devops-pipeline-row")
                         .on_click([panel, rendered, id] { select_pipeline(panel, rendered, id); })(p.name));
    }
    groups.push_back(ui::div().cls("settings-group").key(label)(std::move(rows)));
  }
  return ui::fragment(std::move(groups));
}

ui::Element run_table(const Panel& panel, const Derived& d) {
  std::vector<ui::Element> head = {
      ui::th().cls("dv-th dv-th-build")("Build"),   ui::th().cls("dv-th dv-th-status"),
      ui::th().cls("dv-th dv-th-branch")("Branch"), ui::th().cls("dv-th dv-th-commit")("Commit"),
      ui::th().cls("dv-th dv-th-date")("Date"),
  };
  for (const auto& stage : d.stage_names) head.push_back(ui::th().cls("dv-th dv-th-env")(stage));
  std::vector<ui::Element> rows;
  rows.reserve(d.visible_runs.size());
  // The pointers are followed unchecked: they must not be null, and their runs must live until the
  // rows are built. The click handlers keep copies of what they need.
  for (const dv::PipelineRun* run : d.visible_runs) rows.push_back(run_row(panel, d, *run));
  return ui::div().cls("dv-scroll-wrap")(
      ui::table().cls("dv-table")(ui::thead()(ui::tr()(std::move(head))), ui::tbody()(std::move(rows))));
}

ui::Element release_dialog_slot(const Panel& panel, const Derived& d) {
  const Cells& c = panel.cells;
  const std::optional<ReleaseDialog>& open = c.release_dialog.get();
  if (!open) return ui::nothing();
  // Copied out of the signal because closing the dialog clears it, while the handlers below still
  // need the build, stage and branch they were made for.
  const ReleaseDialog dialog = *open;
  // This choice affects only the wording. The confirm button calls start_release with the same
  // arguments in both cases.
  const bool redeploy = d.deployed_builds.contains(dialog.build_number);
  const std::string title = redeploy ? "↩ Re-deploy to " + dialog.stage : "🚀 Deploy to " + dialog.stage;
  const std::string hint =
      redeploy ? "Roll back " + dialog.stage + " to build #" + dialog.build_number + " by creating a new release."
               : "Create a new release from build #" + dialog.build_number + " targeting " + dialog.stage + ".";

  std::vector<ui::Element> body;
  body.push_back(ui::div().cls("dialog-blob-info")(ui::span().cls("dialog-label")("Build"),
                                                   ui::span().cls("dialog-blob-container")("#" + dialog.build_number)));
  body.push_back(ui::div().cls("dialog-blob-info")(ui::span().cls("dialog-label")("Target"),
                                                   ui::span().cls("dialog-blob-container")(dialog.stage)));
  // An empty branch drops the whole line, copy button included.
  if (!dialog.branch.empty()) {
    body.push_back(ui::div().cls("dialog-blob-info")(
        ui::span().cls("dialog-label")("Branch"),
        ui::code().attr("style",
                        "flex:1; font-family:monospace; font-size:13px; font-weight:600; color:var(--blue); "
                        "background:var(--bg2); padding:3px 8px; border-radius:4px")(dialog.branch),
        ui::button()
            .cls("btn btn-small")
            .title("Copy branch name")
            .on_click([branch = dialog.branch] { copy_branch(branch); })("📋")));
  }
  body.push_back(result_line(c.release_message.get(), c.release_message_is_error.get()));

  const bool releasing = c.releasing.get();
  const std::optional<std::uint64_t> definition = c.release_def_id.get();
  const Target rendered{trimmed(c.org.get()), trimmed(c.project.get())};
  // One condition drives both the button's disabled flag and the action given to dialog_frame.
  // While releasing is true, or without a definition, neither of them can start a release.
  const bool can_release = !releasing && definition;
  std::function<void()> release = [panel, rendered, definition, dialog] {
    start_release(panel, rendered, definition, dialog);
  };
  ui::Element confirm = ui::button()
                            .cls("btn btn-run btn-small")
                            .disabled(!can_release)
                            .on_click(release)(releasing ? "Creating release…" : "🚀 Deploy");
  return dialog_frame([cell = c.release_dialog] { cell.set(std::nullopt); }, title, hint, std::move(body),
                      std::move(confirm), can_release ? release : nullptr);
}

ui::Element queue_dialog_slot(const Panel& panel) {
  const Cells& c = panel.cells;
  const std::optional<QueueDialog>& open = c.queue_dialog.get();
  if (!open) return ui::nothing();
  const QueueDialog dialog = *open;
  const std::string& branch = c.queue_branch.get();

  std::vector<ui::Element> body;
  body.push_back(ui::label().cls("dialog-label")("Branch"));
  // Known branches are offered as a list; with none, the user types a name. Both controls write to
  // c.queue_branch, which matters because start_queue is not passed the branch as an argument.
  if (!dialog.branches.empty()) {
    std::vector<ui::Element> options;
    for (const auto& name : dialog.branches) {
      // The mark follows c.queue_branch, so if that holds a name outside the list, no option is
      // selected.
      options.push_back(ui::option().key(name).attr("value", name).selected(branch == name)(name));
    }
    body.push_back(ui::select()
                       .attr("style", "width:100%; box-sizing:border-box; max-height:220px")
                       .attr("size", "6")
                       .on_change([cell = c.queue_branch](const ui::Event& e) { cell.set(e.value); })(
                           std::move(options)));
  } else {
    body.push_back(ui::input()
                       .attr("style", "width:100%; box-sizing:border-box")
                       .attr("placeholder", "e.g. main")
                       .value(branch)
                       .on_input([cell = c.queue_branch](const ui::Event& e) { cell.set(e.value); }));
  }
  body.push_back(result_line(c.queue_message.get(), c.queue_message_is_error.get()));

  const bool queuing = c.queuing.get();
  const Target rendered{trimmed(c.org.get()), trimmed(c.project.get())};
  // Org and project are fixed at render time here too, as for a release.
  std::function<void()> queue = [panel, rendered, dialog] { start_queue(panel, rendered, dialog); };
  ui::Element confirm = ui::button()
                            .cls("btn btn-run btn-small")
                            .disabled(queuing)
                            .on_click(queue)(queuing ? "Queuing…" : "▶ Build");
  // While a build is being queued the nullptr turns into an empty std::function, which matches the
  // disabled button. Closing only clears c.queue_dialog; a request already under way is not
  // cancelled here.
  return dialog_frame([cell = c.queue_dialog] { cell.set(std::nullopt); }, "▶ Build — " + dialog.pipeline_name,
                      "Queue a new build on Azure DevOps.", std::move(body), std::move(confirm),
                      queuing ? nullptr : queue);
}

}  // namespace components::devops_panel_detail
