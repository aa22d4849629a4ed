// The DevOps panel's flows: the link, the pipeline listings, a pipeline's
// runs, branches and release stages, and the queue-build and release actions.
// Every `az` call is a blocking job; cells are written on the UI thread when
// it ends, and only while the flow's generation is still the newest.
#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include "components/devops_panel.h"
#include "components/devops_panel_parts.h"
#include "platform/rt/blocking.h"
#include "platform/rt/channel.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/reactive.h"
#include "platform/web/clipboard.h"
#include "services/config.h"
#include "services/detail/az_job.h"

namespace components {

namespace devops_panel_detail {

namespace {

namespace config = services::config;
using services::azure_cli::AzError;
using services::detail::az_job;
using std::chrono::milliseconds;

constexpr milliseconds kAutoListPause{500};
constexpr milliseconds kDialogClosePause{2000};

// Starts TASK in the panel's scope at once; its value arrives on the receiver.
template <class R>
rt::Receiver<R> start(Jobs& jobs, rt::Task<R> task) {
  // The task runs while the caller does other work and awaits the receiver later, which lets
  // select_pipeline_load overlap its calls. Callers test the received value before use, since a
  // task cancelled before send() delivers none.
  auto [tx, rx] = rt::oneshot<R>();
  // The task and the sender are parameters, not captures: parameters live in the coroutine frame,
  // while the lambda object is gone after this statement.
  jobs.scope.spawn([](rt::Task<R> t, rt::OneshotSender<R> out) -> rt::Task<void> {
    R value = co_await std::move(t);
    out.send(std::move(value));
  }(std::move(task), std::move(tx)));
  return std::move(rx);
}

rt::Task<void> save_devops_link(std::string folder, std::string org, std::string project) {
  auto job = rt::blocking_result([folder, org, project] {
    config::update([&](config::AppConfig& c) {
      auto& link = c.workspace_links[folder];
      link.devops_org = org;
      link.devops_project = project;
    });
  });
  (void)co_await std::move(job);
}

rt::Task<void> load_pipelines(Panel panel, Target scope, std::uint64_t gen) {
  auto job = az_job([scope] { return dv::list_pipelines(scope.org, scope.project); });
  auto listed = co_await std::move(job);
  const Cells& c = panel.cells;
  // Tested before the loading flag is touched: once a newer Load has begun, the flag belongs to
  // it, and clearing it here would enable the button too early.
  if (gen != panel.jobs->load_gen) co_return;
  ui::batch([&] {
    c.loading_pipelines.set(false);
    if (listed) {
      // group_pipelines keeps the list order, so the list is sorted before it is stored.
      sort_pipelines(*listed);
      c.pipelines.set(std::move(*listed));
    } else {
      c.status_text.set(devops_error_text(listed.failure()));
      c.status_is_error.set(true);
    }
  });
}

rt::Task<void> auto_list(Panel panel, Target scope, std::uint64_t gen, std::uint64_t load_gen, bool pause) {
  const Cells& c = panel.cells;
  if (pause) {
    co_await rt::sleep(kAutoListPause);
    // Each edit raises auto_gen. If three quick edits start tasks 2, 3 and 4, just task 4 still
    // matches after its pause and calls `az`. A Load during the pause raises load_gen and stops
    // the task too.
    if (gen != panel.jobs->auto_gen || load_gen != panel.jobs->load_gen) co_return;
    c.loading_pipelines.set(true);
  }
  auto job = az_job([scope] { return dv::list_pipelines(scope.org, scope.project); });
  auto listed = co_await std::move(job);
  // A Load since then owns the flag and the list.
  if (load_gen != panel.jobs->load_gen) co_return;
  ui::batch([&] {
    c.loading_pipelines.set(false);
    // A failed automatic listing ends without a message, unlike one started by Load.
    if (!listed) return;
    // The fields may have changed while the call ran; a list for the former target is dropped.
    if (trimmed(c.org.peek()) != scope.org || trimmed(c.project.peek()) != scope.project) return;
    sort_pipelines(*listed);
    c.pipelines.set(std::move(*listed));
  });
}

rt::Task<void> load_stage_release(Panel panel, Target scope, std::string stage, std::uint64_t release_id,
                                  std::uint64_t gen) {
  auto job = az_job([scope, release_id] { return dv::get_release_artifact(scope.org, scope.project, release_id); });
  auto release = co_await std::move(job);
  // A stage whose release could not be read, or came too late for the current choice, gets no
  // entry; the other stages are not affected.
  if (gen != panel.jobs->select_gen || !release) co_return;
  // The map is changed in place because the loads of several stages end one by one and each adds
  // its own entry.
  panel.cells.stage_releases.update([&](std::unordered_map<std::string, StageRelease>& map) {
    std::string name = release->release_name;
    map[stage] = StageRelease{std::move(name), std::move(*release)};
  });
}

rt::Task<void> select_pipeline_load(Panel panel, Target scope, std::uint64_t pipeline_id, std::uint64_t gen) {
  Jobs& jobs = *panel.jobs;
  const Cells& c = panel.cells;
  // Three calls are started before the first await, so they can overlap: with free pool threads,
  // calls of 2, 3 and 1 s take about 3 s together, not 6.
  auto runs_rx = start(jobs, az_job([scope, pipeline_id] {
                         return dv::list_runs(scope.org, scope.project, pipeline_id);
                       }));
  auto defs_rx = start(jobs, az_job([scope, pipeline_id] {
                         return dv::find_release_defs_for_pipeline(scope.org, scope.project, pipeline_id);
                       }));
  auto branches_rx = start(jobs, az_job([scope, pipeline_id] {
                             return dv::list_pipeline_branches(scope.org, scope.project, pipeline_id);
                           }));
  auto runs = co_await runs_rx.recv();
  auto defs = co_await defs_rx.recv();
  auto branches = co_await branches_rx.recv();
  if (!runs || !defs || !branches || gen != jobs.select_gen) co_return;

  std::optional<dv::ReleaseDefinition> linked;
  ui::batch([&] {
    c.loading_runs.set(false);
    if (runs->ok()) {
      c.runs.set(std::move(runs->value()));
    } else {
      c.status_text.set(devops_error_text(runs->failure()));
      c.status_is_error.set(true);
    }
    if (branches->ok()) c.branches.set(std::move(branches->value()));
    // Leaves the batch, not the coroutine: linked stays empty and the flow ends below with the
    // runs already stored. A failed lookup is treated like one that found nothing.
    if (!defs->ok() || defs->value().empty()) return;
    linked = defs->value().front();
    c.release_def_name.set(linked->name);
    c.release_def_id.set(linked->id);
  });
  if (!linked) co_return;

  const std::uint64_t def_id = linked->id;
  auto alias_rx = start(jobs, az_job([scope, def_id] {
                          return dv::get_release_def_artifact_alias(scope.org, scope.project, def_id);
                        }));
  auto envs_rx = start(jobs, az_job([scope, def_id] {
                         return dv::get_release_definition_envs(scope.org, scope.project, def_id);
                       }));
  auto envs = co_await envs_rx.recv();
  // During each await the user can choose another pipeline, so the generation is tested again
  // before cells are written.
  if (!envs || gen != jobs.select_gen) co_return;
  if (envs->ok()) {
    for (const auto& env : envs->value()) {
      // An id of 0 counts as no current release: the stage is still listed but gets no release
      // entry.
      if (env.current_release_id == 0) continue;
      jobs.scope.spawn(load_stage_release(panel, scope, env.name, env.current_release_id, gen));
    }
    c.stages.set(std::move(envs->value()));
  }
  auto alias = co_await alias_rx.recv();
  if (!alias || gen != jobs.select_gen) co_return;
  if (alias->ok()) c.artifact_alias.set(std::move(alias->value()));
}

rt::Task<void> release_build(Panel panel, Target scope, std::uint64_t definition_id, ReleaseDialog dialog) {
  const Cells& c = panel.cells;
  auto job = az_job([scope, definition_id, alias = dialog.alias, build_id = dialog.build_id] {
    return dv::create_release(scope.org, scope.project, definition_id, alias, build_id);
  });
  auto created = co_await std::move(job);
  c.releasing.set(false);
  if (!created) {
    c.release_message.set(devops_error_text(created.failure()));
    c.release_message_is_error.set(true);
    co_return;
  }
  // The answer "Release created" is shown as it is; another answer is taken as a name, so
  // Release-12 gives "✅ Release-12 created".
  c.release_message.set(*created == "Release created" ? std::string("✅ Release created") : "✅ " + *created + " created");
  c.release_message_is_error.set(false);
  co_await rt::sleep(kDialogClosePause);
  // Compared by value: a different dialog opened during the pause is left open.
  if (c.release_dialog.peek() == dialog) c.release_dialog.set(std::nullopt);
}

rt::Task<void> queue_build(Panel panel, Target scope, QueueDialog dialog, std::string branch) {
  const Cells& c = panel.cells;
  const std::uint64_t pipeline_id = dialog.pipeline_id;
  auto job = az_job([scope, pipeline_id, branch] {
    return dv::trigger_build(scope.org, scope.project, pipeline_id, branch);
  });
  auto queued = co_await std::move(job);
  c.queuing.set(false);
  if (!queued) {
    c.queue_message.set(devops_error_text(queued.failure()));
    c.queue_message_is_error.set(true);
    co_return;
  }
  c.queue_message.set(*queued == "queued" ? std::string("✅ Build queued") : "✅ Queued #" + *queued);
  c.queue_message_is_error.set(false);
  co_await rt::sleep(kDialogClosePause);
  if (c.queue_dialog.peek() == dialog) c.queue_dialog.set(std::nullopt);

  // The new run shows among the last runs while its pipeline is still chosen.
  if (c.selected_pipeline.peek() != pipeline_id) co_return;
  const Target now{trimmed(c.org.peek()), trimmed(c.project.peek())};
  // The reload takes the current generation without raising it, so loads still running for the
  // same choice, such as the stage releases, stay valid, while a later choice or Load makes this
  // reload outdated.
  const std::uint64_t gen = panel.jobs->select_gen;
  c.loading_runs.set(true);
  auto reload = az_job([now, pipeline_id] { return dv::list_runs(now.org, now.project, pipeline_id); });
  auto runs = co_await std::move(reload);
  if (gen != panel.jobs->select_gen || c.selected_pipeline.peek() != pipeline_id) co_return;
  ui::batch([&] {
    c.loading_runs.set(false);
    if (runs) c.runs.set(std::move(*runs));
  });
}

}  // namespace

std::string trimmed(const std::string& text) { return std::string(text::trim_white_space(text)); }

void sort_pipelines(std::vector<dv::Pipeline>& pipelines) {
  std::stable_sort(pipelines.begin(), pipelines.end(), [](const dv::Pipeline& a, const dv::Pipeline& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return a.name < b.name;
  });
}

void read_link(const Panel& panel, ui::Signal<bool> link_read) {
  panel.jobs->scope.spawn([](Panel p, ui::Signal<bool> done) -> rt::Task<void> {
    auto job = rt::blocking_result([dir = p.logic_apps_dir]() -> std::optional<services::config::WorkspaceLink> {
      auto loaded = config::load();
      const auto found = loaded.workspace_links.find(dir);
      if (found == loaded.workspace_links.end()) return std::nullopt;
      return found->second;
    });
    auto answer = co_await std::move(job);
    // A failed job counts as a folder without a link, so link_read is still set and the automatic
    // listing does not wait for ever.
    const auto link = std::move(answer).value_or(std::nullopt);
    // What the user typed meanwhile stays.
    const Cells& c = p.cells;
    ui::batch([&] {
      // Both fields must be empty: text in either one keeps the saved pair out, so a typed
      // organisation is not joined with the saved project.
      if (link && c.org.peek().empty() && c.project.peek().empty()) {
        c.org.set(link->devops_org.value_or(""));
        c.project.set(link->devops_project.value_or(""));
      }
      // Set in one batch with the texts, so the panel's effect finds the fields filled when
      // link_read turns true.
      done.set(true);
    });
  }(panel, std::move(link_read)));
}

void auto_load_pipelines(const Panel& panel, const Target& scope) {
  Jobs& jobs = *panel.jobs;
  // Raised even when the function returns below, so emptying a field also stops a listing that is
  // still in its pause.
  const std::uint64_t gen = ++jobs.auto_gen;
  const bool first = !jobs.auto_listed_once;
  jobs.auto_listed_once = true;
  // A list already on screen blocks the automatic listing; another target then needs a Load.
  // peek() keeps the calling effect from depending on the pipelines.
  if (scope.org.empty() || scope.project.empty() || !panel.cells.pipelines.peek().empty()) return;
  if (first) panel.cells.loading_pipelines.set(true);
  jobs.scope.spawn(auto_list(panel, scope, gen, jobs.load_gen, !first));
}

void on_load(const Panel& panel, const Target& rendered) {
  const Cells& c = panel.cells;
  if (rendered.org.empty() || rendered.project.empty()) {
    c.status_text.set("Enter org URL and project name.");
    c.status_is_error.set(true);
    return;
  }
  Jobs& jobs = *panel.jobs;
  jobs.scope.spawn(save_devops_link(panel.logic_apps_dir, rendered.org, rendered.project));
  ui::batch([&] {
    c.pipelines.set({});
    c.selected_pipeline.set(std::nullopt);
    c.runs.set({});
    c.stages.set({});
    c.stage_releases.set({});
    c.release_def_name.set("");
    c.release_def_id.set(std::nullopt);
    c.loading_pipelines.set(true);
    c.status_text.set("");
    c.status_is_error.set(false);
  });
  const std::uint64_t gen = ++jobs.load_gen;
  // Runs and stages of the former pipeline may still be loading; raising this counter as well
  // keeps them out of the cells just cleared.
  ++jobs.select_gen;
  jobs.scope.spawn(load_pipelines(panel, rendered, gen));
}

void select_pipeline(const Panel& panel, const Target& rendered, std::uint64_t pipeline_id) {
  const Cells& c = panel.cells;
  ui::batch([&] {
    c.selected_pipeline.set(pipeline_id);
    c.runs.set({});
    c.stages.set({});
    c.stage_releases.set({});
    c.branches.set({});
    c.release_def_name.set("");
    c.release_def_id.set(std::nullopt);
    c.artifact_alias.set("");
    c.loading_runs.set(true);
    c.status_text.set("");
    c.status_is_error.set(false);
  });
  // Raised before the new task starts: tasks of the former choice now fail their generation test,
  // and the new one carries the current number.
  const std::uint64_t gen = ++panel.jobs->select_gen;
  panel.jobs->scope.spawn(select_pipeline_load(panel, rendered, pipeline_id, gen));
}

void start_release(const Panel& panel, const Target& rendered, std::optional<std::uint64_t> definition_id,
                   const ReleaseDialog& dialog) {
  // Without a linked release definition there is nothing to create a release from, so the call has
  // no effect.
  if (!definition_id) return;
  const Cells& c = panel.cells;
  c.releasing.set(true);
  c.release_message.set("");
  panel.jobs->scope.spawn(release_build(panel, rendered, *definition_id, dialog));
}

void start_queue(const Panel& panel, const Target& rendered, const QueueDialog& dialog) {
  const Cells& c = panel.cells;
  // Read when the build is started, so it is the branch as last edited. A blank name starts
  // nothing and leaves the dialog as it is.
  std::string branch = trimmed(c.queue_branch.peek());
  if (branch.empty()) return;
  c.queuing.set(true);
  c.queue_message.set("");
  panel.jobs->scope.spawn(queue_build(panel, rendered, dialog, std::move(branch)));
}

void copy_branch(const std::string& branch) { web::clipboard_write(branch); }

}  // namespace devops_panel_detail

std::string devops_error_text(const services::azure_cli::AzError& error) {
  // Tested first, so an expired sign-in shows what to do next in place of the error's own text.
  if (error.is_not_logged_in()) return devops_panel_detail::kExpiredSignIn;
  return "Error: " + error.text;
}

}  // namespace components
