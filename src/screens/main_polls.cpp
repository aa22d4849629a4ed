#include "screens/main_polls.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handlers/run_follow.h"
#include "handlers/workflow_select.h"
#include "platform/rt/time.h"
#include "services/workflows.h"
#include "utils/utils.h"

namespace screens::polls {

namespace {

using namespace std::chrono_literals;
namespace wf = services::workflows;

std::optional<std::string> mark_of(const session::Runs& runs, const std::string& workflow) {
  const auto& marks = runs.runs_since.peek();
  const auto found = marks.find(workflow);
  if (found == marks.end()) return std::nullopt;
  return found->second;
}

// The poll may write for WORKFLOW: still selected and not followed.
bool still_current(const session::Runs& runs, const std::string& workflow) {
  return runs.selected_workflow.peek() == workflow && !runs.running_workflows.peek().contains(workflow);
}

// The run whose actions the poll shows: the one the user chose while it is
// still listed, else the newest. SHOWN is not empty.
std::string run_to_refresh(const session::Runs& runs, const std::vector<services::workflows::RunItem>& shown) {
  const auto chosen = handlers::workflow_select::chosen_run(runs);
  if (chosen) {
    for (const auto& run : shown) {
      if (run.name == *chosen) return run.name;
    }
  }
  return shown.front().name;
}

// Polls mostly find what the cells already hold; an equal value is not
// written, so nothing downstream re-renders or patches the page.
template <class T>
void set_if_changed(const ui::Signal<T>& cell, T value) {
  if (cell.peek() != value) cell.set(std::move(value));
}

}  // namespace

bool is_running_status(std::string_view status) {
  constexpr std::string_view kRunning = "running";
  if (status.size() != kRunning.size()) return false;
  for (size_t i = 0; i < status.size(); ++i) {
    char c = status[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRunning[i]) return false;
  }
  return true;
}

std::optional<std::string> polled_workflow(const session::Runs& runs) {
  const auto& selected = runs.selected_workflow.get();
  if (!selected || runs.running_workflows.get().contains(*selected)) return std::nullopt;
  return selected;
}

rt::Task<void> poll_selected(session::Runs runs, std::string management_base) {
  for (;;) {
    co_await rt::sleep(2s);
    const auto selected = runs.selected_workflow.peek();
    if (!selected || runs.running_workflows.peek().contains(*selected)) continue;
    const std::string workflow = *selected;
    auto listed = co_await rt::timeout(5s, wf::list_runs(management_base, workflow));
    if (!listed || !listed->ok() || !still_current(runs, workflow)) continue;
    auto shown = utils::filter_cleared(std::move(listed->value()), mark_of(runs, workflow));
    if (!shown.empty()) {
      const std::string run = run_to_refresh(runs, shown);
      auto actions = co_await wf::list_actions(management_base, workflow, run);
      if (!still_current(runs, workflow)) continue;
      // A run chosen while the answer was on its way is the user's to load.
      if (actions.ok() && run_to_refresh(runs, shown) == run) {
        set_if_changed(runs.actions, std::move(actions.value()));
        set_if_changed(runs.actions_run, std::optional<std::string>(run));
      }
    }
    set_if_changed(runs.runs, std::move(shown));
  }
}

rt::Task<void> poll_running_marks(session::Runs runs, std::string management_base) {
  std::map<std::string, handlers::workflow_run::RunningHold> held;
  // A host that answers nothing (stopped, or still starting) is asked ever
  // less often, up to four periods apart; one answer brings the period back.
  int refused_polls = 0;
  for (;;) {
    co_await rt::sleep(3s * (1 << std::min(refused_polls, 2)));
    std::vector<std::string> names;
    for (const auto& item : runs.workflows.peek()) names.push_back(item.name);
    if (names.empty()) continue;
    // Only the newest run decides (a cleared newest run means older ones are
    // cleared too), so the host is asked for that one alone.
    auto newest = co_await wf::list_newest_runs(management_base, names);
    const bool answered = std::any_of(newest.begin(), newest.end(), [](const auto& listed) { return listed.ok(); });
    refused_polls = answered ? 0 : refused_polls + 1;
    for (std::size_t i = 0; i < newest.size(); ++i) {
      const std::string& name = names[i];
      auto& listed = newest[i];
      if (!listed.ok()) continue;
      const auto shown = utils::filter_cleared(std::move(listed.value()), mark_of(runs, name));
      const bool running = !shown.empty() && is_running_status(shown.front().properties.status);
      if (running) {
        if (!runs.running_workflows.peek().contains(name)) {
          held.insert_or_assign(name, handlers::workflow_run::RunningHold(runs.running_workflows, name));
        }
      } else {
        held.erase(name);
      }
    }
  }
}

}  // namespace screens::polls
