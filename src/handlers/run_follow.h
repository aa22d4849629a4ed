// Following a triggered run: waits for the new run of a workflow to show up in
// the host's run list, keeps the main screen's run and action lists on it, and
// when the run and all its actions have finished writes a summary to the
// console, sends one desktop notification and clears the running mark.
//
// UI thread. Every call to the host is bounded and raced against the follow's
// deadline, so following always ends (and the running mark always goes) even
// when the host accepts requests and never answers. Cancelled with the task
// that awaits it: nothing more is written then. The cells are handles and may
// be passed by value; the task keeps them alive.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/workflow_records.h"
#include "session/project_session.h"
#include "utils/utils.h"

namespace handlers::workflow_run {

using RunsCell = ui::Signal<std::vector<services::workflows::RunItem>>;
using ActionsCell = ui::Signal<std::vector<services::workflows::ActionItem>>;
using NameSetCell = ui::Signal<std::set<std::string>>;
using MarksCell = ui::Signal<std::map<std::string, std::string>>;
// The run whose actions the actions cell holds.
using ActionsRunCell = ui::Signal<std::optional<std::string>>;

// One holder of a workflow's running mark. The mark is in the running cell
// while at least one hold on it lives, so of two runs of one workflow followed
// at the same time the later to end clears it. Movable, not copyable; the
// destructor releases. UI thread.
class RunningHold {
 public:
  RunningHold() = default;
  RunningHold(NameSetCell running, std::string workflow);
  RunningHold(RunningHold&& other) noexcept;
  RunningHold& operator=(RunningHold&& other) noexcept;
  RunningHold(const RunningHold&) = delete;
  RunningHold& operator=(const RunningHold&) = delete;
  ~RunningHold();

  // Gives the hold up now; the last one removes the workflow from the cell.
  void release();
  bool held() const { return running_.has_value(); }

 private:
  std::optional<NameSetCell> running_;
  std::string workflow_;
};

// How a followed run ended, for the desktop notification.
enum class RunOutcome { Succeeded, Failed, TimedOut };
using NotificationSink = std::function<void(RunOutcome, const std::string& workflow, const std::string& body)>;
// Replaces the desktop notifications (tests record them); empty restores them.
void set_notification_sink(NotificationSink sink);

// The cells a follow writes: the run list, the action list (and the run
// whose actions it holds, when given), the console, the run-history set and
// the trigger marks. Handles: copies share the cells.
struct FollowCells {
  RunsCell runs;
  ActionsCell actions;
  utils::Console log;
  NameSetCell with_runs;
  MarksCell marks;
  std::optional<ActionsRunCell> actions_run;
};

// The cells of RUNS a follow writes, with the console LOG.
FollowCells follow_cells(const session::Runs& runs, utils::Console log);

// Marks WORKFLOW of RUNS as triggered at NOW: it has a run history, the runs
// before NOW are hidden and NOW is its trigger epoch. Returns NOW in RFC 3339,
// the `since` of its follow.
std::string mark_triggered(const session::Runs& runs, const std::string& workflow,
                           std::chrono::system_clock::time_point now);

// The run to follow: the one of WORKFLOW triggered at SINCE (RFC 3339; none:
// every listed run counts), asked of the management API at MANAGEMENT_BASE.
// BLOB and SERVICE_BUS widen the patience for the run's appearance (50 and 95
// polls instead of 20).
struct FollowRequest {
  std::string management_base;
  std::string workflow;
  std::optional<std::string> since;
  bool blob = false;
  bool service_bus = false;
  FollowCells cells;
};

// Follows REQUEST's run, holding the running mark of its workflow in RUNNING
// while it follows. Reports only through the cells, the console and a
// notification.
rt::Task<void> poll_for_run(FollowRequest request, NameSetCell running);

// The same, taking over HOLD (a hold the caller took when it set the mark).
rt::Task<void> follow_run(FollowRequest request, RunningHold hold);

}  // namespace handlers::workflow_run
