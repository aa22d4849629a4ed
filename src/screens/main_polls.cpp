#include "screens/main_polls.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "handlers/run_follow.h"
#include "platform/rt/time.h"
#include "services/workflows.h"
#include "utils/utils.h"

namespace screens::polls {

namespace {

using namespace std::chrono_literals;
namespace wf = services::workflows;

std::optional<std::string> mark_of(const MainContext& ctx, const std::string& workflow) {
  const auto& marks = ctx.runs_since.peek();
  const auto found = marks.find(workflow);
  if (found == marks.end()) return std::nullopt;
  return found->second;
}

// The poll may write for WORKFLOW: still selected and not followed.
bool still_current(const MainContext& ctx, const std::string& workflow) {
  return ctx.selected_workflow.peek() == workflow && !ctx.running_workflows.peek().contains(workflow);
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

rt::Task<void> poll_selected(MainContext ctx) {
  for (;;) {
    co_await rt::sleep(2s);
    const auto selected = ctx.selected_workflow.peek();
    if (!selected || ctx.running_workflows.peek().contains(*selected)) continue;
    const std::string workflow = *selected;
    auto listed = co_await rt::timeout(5s, wf::list_runs(workflow));
    if (!listed || !listed->ok() || !still_current(ctx, workflow)) continue;
    auto shown = utils::filter_cleared(std::move(listed->value()), mark_of(ctx, workflow));
    if (!shown.empty()) {
      auto actions = co_await wf::list_actions(workflow, shown.front().name);
      if (!still_current(ctx, workflow)) continue;
      if (actions.ok()) {
        ctx.actions.set(std::move(actions.value()));
        ctx.actions_run.set(shown.front().name);
      }
    }
    ctx.runs.set(std::move(shown));
  }
}

rt::Task<void> poll_running_marks(MainContext ctx) {
  std::map<std::string, handlers::workflow_run::RunningHold> held;
  for (;;) {
    co_await rt::sleep(3s);
    std::vector<std::string> names;
    for (const auto& item : ctx.workflows.peek()) names.push_back(item.name);
    for (const auto& name : names) {
      auto listed = co_await wf::list_runs(name);
      if (!listed.ok()) continue;
      const auto shown = utils::filter_cleared(std::move(listed.value()), mark_of(ctx, name));
      const bool running = !shown.empty() && is_running_status(shown.front().properties.status);
      if (running) {
        if (!ctx.running_workflows.peek().contains(name)) {
          held.insert_or_assign(name, handlers::workflow_run::RunningHold(ctx.running_workflows, name));
        }
      } else {
        held.erase(name);
      }
    }
  }
}

}  // namespace screens::polls
