// Inside the DevOps panel: its cells, its job bookkeeping, and the pieces that
// devops_panel*.cpp share. Not for other modules. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/rt/scope.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/devops_cli.h"

namespace components::devops_panel_detail {

namespace dv = services::devops_cli;

inline constexpr char kExpiredSignIn[] =
    "Azure session expired — click ⟳ in the header to re-authenticate, then Load again.";

// The release currently on one stage.
struct StageRelease {
  std::string release_name;
  dv::ReleaseArtifact artifact;
  bool operator==(const StageRelease&) const = default;
};

// The open create-release dialog: what its deploy or re-deploy cell gave.
struct ReleaseDialog {
  std::string build_number;
  std::string build_id;
  std::string alias;
  std::string stage;
  std::string branch;
  bool operator==(const ReleaseDialog&) const = default;
};

// The open queue-build dialog.
struct QueueDialog {
  std::uint64_t pipeline_id = 0;
  std::string pipeline_name;
  std::vector<std::string> branches;  // a copy taken when it opened
  bool operator==(const QueueDialog&) const = default;
};

// The panel's 25 state cells, in the order they are created.
struct Cells {
  ui::Signal<std::string> org;
  ui::Signal<std::string> project;
  ui::Signal<std::string> status_text;
  ui::Signal<bool> status_is_error;
  ui::Signal<std::vector<dv::Pipeline>> pipelines;
  ui::Signal<std::optional<std::uint64_t>> selected_pipeline;
  ui::Signal<bool> loading_pipelines;
  ui::Signal<std::vector<dv::PipelineRun>> runs;
  ui::Signal<bool> loading_runs;
  ui::Signal<std::vector<dv::EnvInfo>> stages;
  ui::Signal<std::unordered_map<std::string, StageRelease>> stage_releases;
  ui::Signal<std::string> release_def_name;
  ui::Signal<std::optional<std::uint64_t>> release_def_id;
  ui::Signal<std::string> artifact_alias;
  ui::Signal<std::optional<QueueDialog>> queue_dialog;
  ui::Signal<std::optional<ReleaseDialog>> release_dialog;
  ui::Signal<bool> deployed_only;
  ui::Signal<std::vector<std::string>> branches;
  ui::Signal<bool> releasing;
  ui::Signal<std::string> release_message;
  ui::Signal<bool> release_message_is_error;
  ui::Signal<std::string> queue_branch;
  ui::Signal<bool> queuing;
  ui::Signal<std::string> queue_message;
  ui::Signal<bool> queue_message_is_error;
};

// What the panel's tasks share besides the cells. The scope owns every task
// the panel starts; the panel cancels it when it unmounts.
struct Jobs {
  rt::Scope scope;
  std::uint64_t load_gen = 0;    // one per Load
  std::uint64_t select_gen = 0;  // one per Load and per pipeline choice
  std::uint64_t auto_gen = 0;    // one per change the automatic listing saw
  bool auto_listed_once = false;
};

// The panel's cells and jobs, copied into handlers and tasks.
struct Panel {
  Cells cells;
  std::shared_ptr<Jobs> jobs;
  std::string logic_apps_dir;
};

// Values worked out afresh on every render.
struct Derived {
  std::vector<dv::PipelineRun> runs;  // the copy the render shows
  std::vector<std::string> stage_names;
  std::unordered_map<std::string, std::string> deployed_by_stage;
  std::unordered_set<std::string> deployed_builds;
  std::vector<const dv::PipelineRun*> visible_runs;  // into `runs`
  std::vector<std::pair<std::string, std::vector<dv::Pipeline>>> pipeline_groups;
  std::optional<std::string> selected_pipeline_name;
};

// The organisation and project as typed, trimmed where they are used.
struct Target {
  std::string org;
  std::string project;
};

std::string trimmed(const std::string& text);

// Reads the cells for one render (tracked).
Derived derive(const Cells& cells);
// The folder groups of PIPELINES in list order.
std::vector<std::pair<std::string, std::vector<dv::Pipeline>>> group_pipelines(const std::vector<dv::Pipeline>& pipelines);
// Stable sort by folder, then name, in byte order.
void sort_pipelines(std::vector<dv::Pipeline>& pipelines);

// ── Markup (devops_panel_view.cpp) ──
ui::Element pipeline_tree(const Panel& panel, const Derived& derived);
ui::Element run_table(const Panel& panel, const Derived& derived);
ui::Element release_dialog_slot(const Panel& panel, const Derived& derived);
ui::Element queue_dialog_slot(const Panel& panel);

// ── Flows (devops_panel_flows.cpp) ──
// Reads the folder's link off the UI thread, fills org and project when the
// user has typed nothing yet, then sets LINK_READ.
void read_link(const Panel& panel, ui::Signal<bool> link_read);
// The automatic listing, called by the panel's effect with the trimmed texts.
void auto_load_pipelines(const Panel& panel, const Target& scope);
void on_load(const Panel& panel, const Target& rendered);
void select_pipeline(const Panel& panel, const Target& rendered, std::uint64_t pipeline_id);
void start_release(const Panel& panel, const Target& rendered, std::optional<std::uint64_t> definition_id,
                   const ReleaseDialog& dialog);
void start_queue(const Panel& panel, const Target& rendered, const QueueDialog& dialog);
void copy_branch(const std::string& branch);

}  // namespace components::devops_panel_detail
