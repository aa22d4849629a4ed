/*
 * Draws the DevOps panel and connects its cells to the flows. On each render derive() turns the
 * cells into lists ready to show, and the trimmed organisation and project become the target that
 * this render's handlers pass on. A click writes cells or starts a flow, the flow writes cells
 * when its job ends, and that brings the next render. Effects read the saved link, start the
 * automatic listing and reset a dialog's cells when it opens. One Jobs object lives across the
 * renders and holds the generation counters by which a flow sees that it is outdated.
 */
#include "components/devops_panel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "components/devops_panel_parts.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "services/cloud_domains.h"

namespace components {

namespace devops_panel_detail {

// Looks each label up among the groups so far, so pipelines with the same label join one group
// even when they are apart in the list. Groups stand in the order of their first pipeline, which
// is folder order once sort_pipelines has run.
std::vector<std::pair<std::string, std::vector<dv::Pipeline>>> group_pipelines(
    const std::vector<dv::Pipeline>& pipelines) {
  std::vector<std::pair<std::string, std::vector<dv::Pipeline>>> groups;
  for (const auto& p : pipelines) {
    std::string label;
    if (p.folder.empty() || p.folder == "\\") {
      label = "General";
    } else {
      // Strips the backslashes at both ends and keeps the inner ones: \Backend\Nightly becomes
      // Backend\Nightly. A folder \General ends up in the same group as the root pipelines.
      std::string_view folder = p.folder;
      while (folder.starts_with('\\')) folder.remove_prefix(1);
      while (folder.ends_with('\\')) folder.remove_suffix(1);
      label = std::string(folder);
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == label; });
    if (group == groups.end()) {
      groups.emplace_back(std::move(label), std::vector<dv::Pipeline>{p});
    } else {
      group->second.push_back(p);
    }
  }
  return groups;
}

Derived derive(const Cells& cells) {
  Derived d;
  // The runs are copied first because visible_runs points into this vector; adding to it or
  // reordering it after the loop below would leave those pointers wrong. A copy of a Derived would
  // still point into its source, so pass it by reference.
  d.runs = cells.runs.get();
  for (const auto& stage : cells.stages.get()) d.stage_names.push_back(stage.name);
  for (const auto& [stage, release] : cells.stage_releases.get()) {
    // A stage whose release has not arrived yet is missing from both containers, so with the
    // filter on, more runs can appear as the releases come in.
    d.deployed_by_stage.emplace(stage, release.artifact.build_number);
    d.deployed_builds.insert(release.artifact.build_number);
  }
  const bool deployed_only = cells.deployed_only.get();
  for (const auto& run : d.runs) {
    // With the filter on, runs of builds 101, 102 and 103 and a release of 102 on some stage leave
    // just 102.
    if (!deployed_only || d.deployed_builds.contains(run.buildNumber)) d.visible_runs.push_back(&run);
  }
  const auto& pipelines = cells.pipelines.get();
  d.pipeline_groups = group_pipelines(pipelines);
  if (const auto& chosen = cells.selected_pipeline.get()) {
    for (const auto& p : pipelines) {
      if (p.id == *chosen) {
        d.selected_pipeline_name = p.name;
        break;
      }
    }
  }
  return d;
}

namespace {

std::string org_placeholder() { return std::string(services::cloud_domains::kDevOpsBaseUrl) + "ORG"; }

ui::Element status_line(const std::string& text, bool is_error) {
  if (text.empty()) return ui::nothing();
  return ui::div().cls(is_error ? "settings-status error" : "settings-status ok")(text);
}

ui::Element header(const Panel& panel, const Target& rendered) {
  const Cells& c = panel.cells;
  const bool loading = c.loading_pipelines.get();
  return ui::div().cls("settings-header")(
      ui::h2()("DevOps"),
      ui::div().attr("style", "display:flex; gap:8px; align-items:center; flex:1; margin-left:16px")(
          ui::input()
              .cls("settings-cfg-val")
              .attr("style", "flex:2; min-width:160px")
              .attr("placeholder", org_placeholder())
              .value(c.org.get())
              .on_input([org = c.org](const ui::Event& e) { org.set(e.value); }),
          ui::input()
              .cls("settings-cfg-val")
              .attr("style", "flex:1; min-width:120px")
              .attr("placeholder", "Project name")
              .value(c.project.get())
              .on_input([project = c.project](const ui::Event& e) { project.set(e.value); }),
          ui::button()
              .cls("btn btn-run btn-small")
              .disabled(loading)
              .on_click([panel, rendered] { on_load(panel, rendered); })(loading ? "Loading…" : "Load")));
}

ui::Element runs_toolbar(const Panel& panel, const Derived& d) {
  const Cells& c = panel.cells;
  const std::string& def_name = c.release_def_name.get();
  // Stays an empty element while the runs load, so the hint about a missing release pipeline does
  // not show before the lookup has ended.
  ui::Element release_label;
  if (!def_name.empty()) {
    release_label = ui::span().attr("style", "font-size:10px; color:var(--text3)")("→ " + def_name);
  } else if (!c.loading_runs.get() && !d.runs.empty()) {
    release_label = ui::span().attr("style", "font-size:10px; color:var(--text3); font-style:italic")(
        "no linked release pipeline found");
  }
  const std::optional<std::uint64_t> chosen = c.selected_pipeline.get();
  QueueDialog dialog;
  // The dialog value is made at render time with the branches known now. When the branches cell
  // changes, the panel renders again and the button gets a newer copy.
  if (chosen) dialog = QueueDialog{*chosen, d.selected_pipeline_name.value_or(""), c.branches.get()};
  return ui::div().cls("devops-runs-toolbar")(
      ui::div().attr("style", "flex:1; min-width:0; display:flex; align-items:center; gap:8px; flex-wrap:wrap")(
          ui::span().cls("settings-group-label").attr("style", "border:none; padding:0")(
              d.selected_pipeline_name.value_or("")),
          std::move(release_label),
          ui::label().cls("dv-filter-label")(
              ui::input()
                  .attr("type", "checkbox")
                  .checked(c.deployed_only.get())
                  .on_change([only = c.deployed_only](const ui::Event& e) { only.set(e.checked); }),
              "Deployed only")),
      ui::button()
          .cls("btn btn-run btn-small")
          .title("Trigger a new build")
          .on_click([cell = c.queue_dialog, chosen, dialog] {
            if (chosen) cell.set(dialog);
          })("▶ Build"));
}

ui::Element runs_area(const Panel& panel, const Derived& d) {
  const Cells& c = panel.cells;
  // Loading is tested first because select_pipeline empties the runs, which would otherwise show
  // as "No runs found." The last text is reached when there are runs but the filter hides them
  // all.
  if (c.loading_runs.get()) return ui::div().cls("devops-empty")("Loading runs…");
  if (!d.visible_runs.empty()) return run_table(panel, d);
  if (d.runs.empty()) return ui::div().cls("devops-empty")("No runs found.");
  return ui::div().cls("devops-empty")("No deployed builds. Uncheck 'Deployed only' to see all.");
}

}  // namespace

}  // namespace devops_panel_detail

using namespace devops_panel_detail;

ui::Element DevOpsPanel(const DevOpsPanelProps& props) {
  // The list fills Cells by position, and many cells share a type, so two swapped lines would
  // still compile and mix up their values. Keep it in step with the field order of Cells.
  Cells c{
      ui::use_signal(std::string()),
      ui::use_signal(std::string()),
      ui::use_signal(std::string()),
      ui::use_signal(false),
      ui::use_signal(std::vector<dv::Pipeline>{}),
      ui::use_signal(std::optional<std::uint64_t>{}),
      ui::use_signal(false),
      ui::use_signal(std::vector<dv::PipelineRun>{}),
      ui::use_signal(false),
      ui::use_signal(std::vector<dv::EnvInfo>{}),
      ui::use_signal(std::unordered_map<std::string, StageRelease>{}),
      ui::use_signal(std::string()),
      ui::use_signal(std::optional<std::uint64_t>{}),
      ui::use_signal(std::string()),
      ui::use_signal(std::optional<QueueDialog>{}),
      ui::use_signal(std::optional<ReleaseDialog>{}),
      ui::use_signal(false),
      ui::use_signal(std::vector<std::string>{}),
      ui::use_signal(false),
      ui::use_signal(std::string()),
      ui::use_signal(false),
      ui::use_signal(std::string()),
      ui::use_signal(false),
      ui::use_signal(std::string()),
      ui::use_signal(false),
  };
  // The signal serves to keep one Jobs object across renders; peek() reads it without making the
  // render depend on it.
  auto jobs = ui::use_signal([] { return std::make_shared<Jobs>(); }).peek();
  // The folder's saved link arrives from a pool job; the automatic listing
  // waits for it.
  auto link_read = ui::use_signal(false);
  const Panel panel{c, jobs, props.logic_apps_dir};

  ui::use_effect([panel, link_read] {
    read_link(panel, link_read);
    ui::on_cleanup([jobs = panel.jobs] { jobs->scope.cancel(); });
  });
  // The automatic listing: at once when the link is read, then after each
  // edit of the organisation or project once both have been still a while.
  ui::use_effect([panel, link_read] {
    Target now{trimmed(panel.cells.org.get()), trimmed(panel.cells.project.get())};
    // link_read is tracked, so the effect runs again when read_link sets it. Going on before that
    // would spend the first listing, the one without a pause, on fields that are still empty.
    if (!link_read.get()) return;
    auto_load_pipelines(panel, now);
  });
  // Opening a dialog clears its working cells.
  ui::use_effect([c] {
    if (!c.release_dialog.get()) return;
    ui::batch([&] {
      c.releasing.set(false);
      c.release_message.set("");
      c.release_message_is_error.set(false);
    });
  });
  ui::use_effect([c] {
    const auto& dialog = c.queue_dialog.get();
    if (!dialog) return;
    // The list is empty when the branch listing failed or had not ended as the dialog opened; main
    // is then the proposed branch.
    std::string first = dialog->branches.empty() ? std::string("main") : dialog->branches.front();
    ui::batch([&] {
      c.queue_branch.set(std::move(first));
      c.queuing.set(false);
      c.queue_message.set("");
      c.queue_message_is_error.set(false);
    });
  });

  const Derived d = derive(c);
  const Target rendered{trimmed(c.org.get()), trimmed(c.project.get())};

  ui::Element left_placeholder;
  if (c.loading_pipelines.get()) {
    left_placeholder = ui::div().cls("devops-empty")("Loading…");
  } else if (c.pipelines.get().empty()) {
    left_placeholder = ui::div().cls("devops-empty")("Enter org & project, then Load.");
  }
  ui::Element right;
  if (!c.selected_pipeline.get()) {
    right = ui::div().cls("devops-empty")("← Select a build pipeline");
  } else {
    right = ui::fragment({runs_toolbar(panel, d), runs_area(panel, d)});
  }

  return ui::fragment({
      ui::div().id("settings-panel").cls("devops-panel")(
          header(panel, rendered), status_line(c.status_text.get(), c.status_is_error.get()),
          ui::div().cls("devops-body")(ui::div().cls("devops-left")(std::move(left_placeholder), pipeline_tree(panel, d)),
                                       ui::div().cls("devops-right")(std::move(right)))),
      release_dialog_slot(panel, d),
      queue_dialog_slot(panel),
  });
}

std::string short_date(std::string_view text) {
  constexpr size_t kCut = 16;
  if (text.size() < kCut) return std::string(text);
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it would split one: é
  // is C3 A9, and A9 & C0 gives 80. The size test comes first because a text of exactly 16 bytes
  // has no byte at that index.
  if (text.size() > kCut && (static_cast<unsigned char>(text[kCut]) & 0xC0) == 0x80) return std::string(text);
  std::string out(text.substr(0, kCut));
  for (char& ch : out) {
    if (ch == 'T') ch = ' ';
  }
  return out;
}

std::string run_icon(const services::devops_cli::PipelineRun& run) {
  if (run.state == "inProgress" || run.state == "canceling") return "⏳";
  if (run.state != "completed") return "⬜";
  // A completed run without a result, or with one not named below, falls through to the cross.
  const std::string result = run.result.value_or("");
  if (result == "succeeded") return "✅";
  if (result == "canceled") return "🚫";
  if (result == "partiallySucceeded") return "⚠\xEF\xB8\x8F";
  return "❌";
}

}  // namespace components
