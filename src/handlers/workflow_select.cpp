/*
 * Moves the selection between workflows and runs and fills the cells that depend on it. A handler
 * first changes the selection and, for runs and actions, raises the shared counters in
 * Runs::requests, then spawns a task that carries the new counter values. After its file read or
 * management API call the task compares them with the current state and drops an outdated answer.
 * The set of workflows with runs is the exception: it is updated even after the selection has
 * moved. Selection and counters must therefore change before the task is spawned.
 */
#include "handlers/workflow_select.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/rt/blocking.h"
#include "services/config.h"
#include "services/detail/definition_io.h"
#include "services/payload.h"
#include "services/run_request.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"
#include "utils/utils.h"

namespace handlers::workflow_select {

namespace {

namespace fs = std::filesystem;
using services::LogLevel;
using services::workflows::ActionItem;
using services::workflows::RunItem;

// False when nothing is selected, since an empty optional equals no string. Tasks ask this after
// waiting, because the user may have moved on meanwhile.
bool still_selected(const session::Runs& runs, const std::string& workflow) {
  return runs.selected_workflow.peek() == workflow;
}

// Returns a copy, so a runs task filters by the mark as it stood when the request began, even if
// the map changes during the call.
std::optional<std::string> mark_of(const session::Runs& runs, const std::string& workflow) {
  const auto& marks = runs.runs_since.peek();
  auto found = marks.find(workflow);
  if (found == marks.end()) return std::nullopt;
  return found->second;
}

// Everything the run dialog opens with that comes from files.
struct DialogInputs {
  // Stays empty when the source was not asked for; open_dialog_task then leaves the source cell
  // alone.
  std::string source;
  services::run_request::RunRequest request;
};

DialogInputs read_dialog_inputs(const fs::path& project, const std::string& workflow, const std::string& trigger_name,
                                const std::string& trigger_type, bool with_source) {
  DialogInputs in;
  if (with_source) in.source = workflow_source(project, workflow);
  in.request = services::run_request::read_run_request(project, workflow, trigger_name, trigger_type);
  // The configuration is only read here; the run handler remembers payloads.
  auto remembered = services::config::load().get_last_payload(project.string(), workflow);
  // A remembered payload wins, even for a chat request. Without one, a chat request gets the fixed
  // sample and anything else a body suggested from the project. Whatever body read_run_request
  // left is replaced in each case.
  if (remembered) {
    in.request.body = std::move(*remembered);
  } else if (in.request.chat) {
    in.request.body = services::run_request::kChatSampleBody;
  } else {
    in.request.body = services::payload::suggest_payload(project, workflow);
  }
  return in;
}

// The parameters are values because the coroutine runs on after its handler has returned, when
// references to the handler's arguments could dangle. Source and request come from one job, so a
// single selection check covers both.
rt::Task<void> open_dialog_task(session::Runs runs, std::string workflow, std::string trigger_name,
                                std::string trigger_type, fs::path project, bool with_source) {
  auto job = rt::blocking([project, workflow, trigger_name, trigger_type, with_source] {
    return read_dialog_inputs(project, workflow, trigger_name, trigger_type, with_source);
  });
  DialogInputs in = co_await std::move(job);
  if (!still_selected(runs, workflow)) co_return;
  if (with_source) runs.workflow_source.set(std::move(in.source));
  runs.run_dialog.set(std::move(in.request));
}

rt::Task<void> source_task(session::Runs runs, std::string workflow, fs::path project) {
  auto job = rt::blocking([project, workflow] { return workflow_source(project, workflow); });
  std::string source = co_await std::move(job);
  if (still_selected(runs, workflow)) runs.workflow_source.set(std::move(source));
}

void set_has_runs(const session::Runs& runs, const std::string& workflow, bool has_runs) {
  // Every write re-renders the list's readers; most answers change nothing.
  if (runs.workflows_with_runs.peek().contains(workflow) == has_runs) return;
  runs.workflows_with_runs.update([&](std::set<std::string>& names) {
    if (has_runs) {
      names.insert(workflow);
    } else {
      names.erase(workflow);
    }
  });
}

// Select also updates the has-runs set and stays silent when only the actions fail; Refresh leaves
// that set alone and reports the failure.
enum class ListKind { Select, Refresh };

// Lists the runs, then the first run's actions, and publishes the run list last. Each wait can
// outlive the selection, so the checks are repeated after it instead of being stored.
rt::Task<void> runs_task(session::Runs runs, utils::Console log, std::string base, std::string workflow,
                         std::optional<std::string> mark, uint64_t runs_request, uint64_t actions_request,
                         ListKind kind) {
  auto push = utils::make_push(log);
  auto listed = co_await services::workflows::list_runs(base, workflow);
  // The two counters are tested apart because choosing a run raises only the actions one. If this
  // task holds runs 3 and actions 5 and the user picks a run, the counters read 3 and 6: the run
  // list is still delivered, but the first run's actions no longer replace those of the picked
  // run.
  const auto current_runs = [&] { return still_selected(runs, workflow) && runs.requests->runs == runs_request; };
  const auto current_actions = [&] {
    return still_selected(runs, workflow) && runs.requests->actions == actions_request;
  };
  if (!listed) {
    if (current_runs()) {
      push((kind == ListKind::Select ? "Runs error: " : "Refresh failed: ") + listed.error(), LogLevel::Error);
      runs.runs_unreachable.set(true);
    }
    co_return;
  }
  // Any answer clears the flag, even an empty list: the API was reached.
  if (current_runs()) runs.runs_unreachable.set(false);
  std::vector<RunItem> filtered = utils::filter_cleared(std::move(*listed), mark);
  // Whether a workflow has history is true of that workflow whoever is selected.
  if (kind == ListKind::Select) set_has_runs(runs, workflow, !filtered.empty());
  if (!current_runs()) co_return;

  if (filtered.empty()) {
    if (current_actions()) {
      runs.actions.set({});
      runs.actions_run.set(std::nullopt);
    }
  } else {
    // The list is not empty here, so front() is valid. A failed call does not end the task: the
    // actions cells keep what they held and the run list is still published.
    auto actions = co_await services::workflows::list_actions(base, workflow, filtered.front().name);
    if (actions) {
      if (current_actions()) {
        runs.actions.set(std::move(*actions));
        runs.actions_run.set(filtered.front().name);
      }
    } else if (kind == ListKind::Refresh && current_actions()) {
      push("Actions error: " + actions.error(), LogLevel::Error);
    }
  }
  if (current_runs()) runs.runs.set(std::move(filtered));
}

// On failure the actions shown before stay in place, together with the run name they belong to, so
// the two cells keep matching.
rt::Task<void> actions_task(session::Runs runs, utils::Console log, std::string base, std::string workflow,
                            std::string run, uint64_t request) {
  auto actions = co_await services::workflows::list_actions(base, workflow, run);
  if (!still_selected(runs, workflow) || runs.requests->actions != request) co_return;
  if (actions) {
    runs.actions.set(std::move(*actions));
    runs.actions_run.set(run);
  } else {
    utils::make_push(log)("Actions error: " + actions.error(), LogLevel::Error);
  }
}

struct RunsRequest {
  uint64_t runs = 0;
  uint64_t actions = 0;
};

// Starts over the runs and actions shown: the actions go at once, and
// answers still on their way are dropped.
RunsRequest renew_runs(const session::Runs& runs) {
  session::RunRequests& requests = *runs.requests;
  runs.actions.set({});
  runs.actions_run.set(std::nullopt);
  requests.chosen_run.reset();
  return {++requests.runs, ++requests.actions};
}

// Moves the selection to WORKFLOW; another workflow's runs go at once.
// Whether the selection moved.
bool select(const session::Runs& runs, const std::string& workflow) {
  const bool changed = runs.selected_workflow.peek() != workflow;
  runs.selected_workflow.set(workflow);
  if (changed) runs.runs.set({});
  return changed;
}

}  // namespace

// Failures come back as text in place of the source, so callers show the result without a separate
// error path. The name is checked before anything is read; a rejected one appears only in the
// message.
std::string workflow_source(const fs::path& project_dir, const std::string& workflow) {
  const fs::path file = services::workflows::resolve_logic_apps_dir(project_dir) / workflow / "workflow.json";
  if (!services::detail::is_safe_segment(workflow)) {
    return "// could not read " + file.string() + ": not a workflow folder name";
  }
  auto text = services::detail::read_text(file);
  if (!text) return "// could not read " + file.string() + ": " + text.error();
  return std::move(*text);
}

// Reopening the dialog for the workflow already selected keeps its actions and chosen run. After a
// change they are cleared, but this handler does not load the new workflow's runs.
void handle_open_dialog(const session::Runs& runs, const session::View& view, rt::Scope& tasks,
                        const std::string& workflow, const std::string& trigger_name, const std::string& trigger_type,
                        const fs::path& project_dir) {
  if (select(runs, workflow)) renew_runs(runs);
  view.detail_tab.set("Run");
  tasks.spawn(open_dialog_task(runs, workflow, trigger_name, trigger_type, project_dir, true));
}

// The trigger's name and type come from the workflow list, and the source is not read again.
void handle_trigger_from_detail(const session::Runs& runs, rt::Scope& tasks, const fs::path& project_dir) {
  const auto selected = runs.selected_workflow.peek();
  if (!selected) return;
  for (const auto& item : runs.workflows.peek()) {
    if (item.name != *selected) continue;
    tasks.spawn(open_dialog_task(runs, item.name, item.trigger_name, item.trigger_type, project_dir, false));
    return;
  }
}

// The counters are renewed even when the same workflow is chosen again: its actions go at once,
// while its old run list stays until the new answer arrives.
void handle_select(const session::Runs& runs, const utils::Console& log, rt::Scope& tasks,
                   const services::LocalEndpoints& endpoints, const std::string& workflow,
                   const fs::path& project_dir) {
  select(runs, workflow);
  const RunsRequest request = renew_runs(runs);
  tasks.spawn(source_task(runs, workflow, project_dir));
  tasks.spawn(runs_task(runs, log, endpoints.management_base(), workflow, mark_of(runs, workflow), request.runs,
                        request.actions, ListKind::Select));
}

// Unlike renew_runs, this keeps the shown actions until the new ones arrive, so a failed refresh
// does not blank the view.
void handle_refresh(const session::Runs& runs, const utils::Console& log, rt::Scope& tasks,
                    const services::LocalEndpoints& endpoints) {
  const auto selected = runs.selected_workflow.peek();
  if (!selected) return;
  runs.requests->chosen_run.reset();
  session::RunRequests& requests = *runs.requests;
  const uint64_t runs_request = ++requests.runs;
  const uint64_t actions_request = ++requests.actions;
  tasks.spawn(runs_task(runs, log, endpoints.management_base(), *selected, mark_of(runs, *selected), runs_request,
                        actions_request, ListKind::Refresh));
}

std::optional<std::string> chosen_run(const session::Runs& runs) { return runs.requests->chosen_run; }

void forget_chosen_run(const session::Runs& runs) { runs.requests->chosen_run.reset(); }

void handle_select_run(const session::Runs& runs, const utils::Console& log, rt::Scope& tasks,
                       const services::LocalEndpoints& endpoints, const std::string& run) {
  const auto selected = runs.selected_workflow.peek();
  if (!selected) return;
  runs.requests->chosen_run = run;
  // Only the actions counter is raised, so a run listing still on its way can deliver its list.
  const uint64_t request = ++runs.requests->actions;
  tasks.spawn(actions_task(runs, log, endpoints.management_base(), *selected, run, request));
}

}  // namespace handlers::workflow_select
