/*
 * Follows a triggered workflow run by polling the management API and shows its progress until it
 * ends. follow_run waits briefly, then lists runs and actions in a loop, writing them to the
 * cells, until the run and its actions finish, no run appears, or the deadline passes. It then
 * prints a summary, sends a notification, releases its RunningHold and sweeps the run history.
 * RunningHold keeps the workflow's name in a running set for as long as at least one hold on it
 * lives, counted in a list shared by all holds.
 */
#include "handlers/run_follow.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <system_error>
#include <utility>

#include "platform/rt/loop.h"
#include "platform/rt/time.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/control_names.h"
#include "services/notifications.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"

namespace handlers::workflow_run {
namespace {

namespace wf = services::workflows;
using services::LogLevel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstWait = 600ms;
constexpr auto kPollEvery = 800ms;
// Counted from the end of the first wait, so a follow may last about 300.6 s before the timeout
// line, plus the summary when there is one.
constexpr auto kDeadline = 300s;
// The longest any single call to the host may take while following.
constexpr auto kCallBound = 30s;

// One entry per pair of cell and workflow. count is the number of live holds on that pair, and the
// entry is erased when it reaches zero.
struct HoldEntry {
  NameSetCell cell;
  std::string workflow;
  int count = 0;
};

// Shared by all holds and guarded by no lock, so holds must be made, moved and released on one
// thread.
std::vector<HoldEntry>& holds() {
  static std::vector<HoldEntry> entries;
  return entries;
}

NotificationSink& sink() {
  static NotificationSink s;
  return s;
}

// A sink that is set replaces the service notifications entirely; with an empty one, the outcome
// picks the service call.
void notify(RunOutcome outcome, const std::string& workflow, const std::string& body) {
  if (sink()) {
    sink()(outcome, workflow, body);
    return;
  }
  switch (outcome) {
    case RunOutcome::Succeeded: services::notifications::workflow_succeeded(workflow, body); return;
    case RunOutcome::Failed: services::notifications::workflow_failed(workflow, body); return;
    case RunOutcome::TimedOut: services::notifications::workflow_timed_out(workflow, body); return;
  }
}

std::string lower(std::string_view s) { return text::to_lower(s); }

// STATUS must already be lower case, unlike in action_finished, which lowers the action's status
// itself. "skipped" ends an action but is not an end state for a run.
bool run_finished(const std::string& status) {
  return status == "failed" || status == "timedout" || status == "succeeded" || status == "cancelled";
}

bool action_finished(const wf::ActionItem& action) {
  const std::string s = lower(action.properties.status);
  return s == "failed" || s == "skipped" || s == "timedout" || s == "succeeded" || s == "cancelled";
}

const char* icon_for(const std::string& status) {
  if (status == "failed") return "❌";
  if (status == "skipped") return "⏭";
  if (status == "succeeded") return "✅";
  return "⏳";
}

// TASK, bounded by kCallBound and by what is left until DEADLINE; nothing
// when it did not answer in time (a task that cannot start is not started).
template <class T>
rt::Task<std::optional<T>> within(rt::Task<T> task, Clock::time_point deadline) {
  // The cast drops fractions, so less than 1 ms left counts as nothing left. With 200 s left the
  // call gets 30 s; with 12 s left it gets 12 s.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - rt::now());
  if (left <= 0ms) co_return std::nullopt;
  co_return co_await rt::timeout(std::min<std::chrono::milliseconds>(left, kCallBound), std::move(task));
}

// A timeout becomes an empty list, so the caller can print the hints without checking for a
// missing answer.
rt::Task<std::vector<std::string>> hints_within(std::string base, std::string workflow, Clock::time_point deadline) {
  auto hints = co_await within(wf::not_found_hints(std::move(base), std::move(workflow)), deadline);
  co_return hints ? std::move(*hints) : std::vector<std::string>{};
}

// The detail text of a failed action.
rt::Task<std::string> failure_detail(std::string base, std::string workflow, std::string run, wf::ActionItem action) {
  // An error carried by the action itself saves a call to the host. With a code but no message the
  // text is "[code] (no message)"; without a code the message must be set, as the outer test
  // guarantees, so it can be dereferenced.
  const auto& error = action.properties.error;
  if (error && (error->code || error->message)) {
    if (error->code) co_return "[" + *error->code + "] " + error->message.value_or("(no message)");
    co_return *error->message;
  }
  // The limit is counted from now and not from the follow's deadline, so the detail of a failed
  // action can still be fetched when that deadline is near or has passed.
  auto fetched = co_await within(wf::get_action_detail(base, workflow, run, action.name), rt::now() + kCallBound);
  if (!fetched || !fetched->ok()) co_return "(no detail — check func start log)";
  const Json& detail = **fetched;
  auto str = [&](std::string_view pointer) -> std::optional<std::string> {
    const Json* v = jsonio::pointer(detail, pointer);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  std::optional<std::string> code = str("/properties/error/code");
  // The message falls back from the error's own text to the code under properties, then to a fixed
  // text, so the line is never left without a reason when the fields are missing or are not
  // strings.
  std::string message = str("/properties/error/message").value_or(str("/properties/code").value_or("(no detail)"));
  if (code && !code->empty()) co_return "[" + *code + "] " + message;
  co_return message;
}

// Seconds with exactly one decimal and a point whatever the locale says.
std::string one_decimal(double seconds) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 1);
  if (ec != std::errc()) return "0.0";
  return std::string(buf, end);
}

// The causes of a run that did not appear which fit the trigger: only a blob
// trigger can miss its file, only a queue trigger its listener.
std::string no_run_causes(const FollowRequest& request) {
  std::vector<std::string> causes{"workflow health error — check the workflow list for ⚠"};
  if (request.blob) causes.emplace_back("blob trigger didn't fire — re-upload the file to make it fresh");
  if (request.service_bus) {
    causes.push_back("func attached no listener to the queue — if " + std::string(services::control_names::kFuncStart) +
                     " started before the " + std::string(services::control_names::kSbEmulator) +
                     ", restart func");
  }
  causes.push_back("Azurite table storage not initialised — " + std::string(wf::RESET_REMEDY));
  std::string text = "Possible causes:";
  for (std::size_t i = 0; i < causes.size(); ++i) {
    // Numbers come from the position in the finished list, so leaving out a cause makes no gap: a
    // blob request gets (1) to (3), one with neither flag gets (1) and (2).
    text += (i == 0 ? " (" : "; (") + std::to_string(i + 1) + ") " + causes[i];
  }
  return text;
}

}  // namespace

// Adds to the count of an existing entry for the same cell and workflow, or makes one with count
// 1. The name is inserted only when the set lacks it, so a second hold does not update the cell
// again.
RunningHold::RunningHold(NameSetCell running, std::string workflow)
    : running_(std::move(running)), workflow_(std::move(workflow)) {
  auto& entries = holds();
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const HoldEntry& e) { return e.cell == *running_ && e.workflow == workflow_; });
  if (it == entries.end()) {
    entries.push_back(HoldEntry{*running_, workflow_, 1});
  } else {
    ++it->count;
  }
  if (!running_->peek().contains(workflow_)) {
    running_->update([&](std::set<std::string>& set) { set.insert(workflow_); });
  }
}

RunningHold::RunningHold(RunningHold&& other) noexcept
    : running_(std::move(other.running_)), workflow_(std::move(other.workflow_)) {
  // A moved-from optional stays engaged, so without this reset the old object's destructor would
  // release a hold that now belongs to this one. The count does not change in a move.
  other.running_.reset();
}

RunningHold& RunningHold::operator=(RunningHold&& other) noexcept {
  if (this != &other) {
    // Gives up the hold this object already has before taking over the other. The self-assignment
    // test above keeps an object from releasing its own hold.
    release();
    running_ = std::move(other.running_);
    workflow_ = std::move(other.workflow_);
    other.running_.reset();
  }
  return *this;
}

RunningHold::~RunningHold() { release(); }

void RunningHold::release() {
  if (!running_) return;
  NameSetCell cell = std::move(*running_);
  // Emptied before the count is touched, so a later release, including the destructor's, returns
  // at once and cannot count down twice.
  running_.reset();
  auto& entries = holds();
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const HoldEntry& e) { return e.cell == cell && e.workflow == workflow_; });
  // With two holds on one workflow the first release goes from 2 to 1 and stops here; the second
  // goes from 1 to 0, erases the entry and takes the name out of the set.
  if (it != entries.end() && --it->count > 0) return;
  if (it != entries.end()) entries.erase(it);
  if (cell.peek().contains(workflow_)) {
    cell.update([&](std::set<std::string>& set) { set.erase(workflow_); });
  }
}

void set_notification_sink(NotificationSink s) { sink() = std::move(s); }

// The values are matched to FollowCells by position, so their order must follow its declaration.
FollowCells follow_cells(const session::Runs& runs, utils::Console log) {
  return {runs.runs, runs.actions, std::move(log), runs.workflows_with_runs, runs.runs_since, runs.actions_run};
}

// The text mark and the epoch come from the same NOW, so they name the same moment. The returned
// text is the one stored in runs_since.
std::string mark_triggered(const session::Runs& runs, const std::string& workflow,
                           std::chrono::system_clock::time_point now) {
  const std::string since = text::format_rfc3339(now);
  runs.workflows_with_runs.update([&](std::set<std::string>& set) { set.insert(workflow); });
  runs.runs_since.update([&](std::map<std::string, std::string>& marks) { marks[workflow] = since; });
  const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  runs.trigger_epochs.update([&](std::map<std::string, uint64_t>& epochs) {
    // A time before 1970 is stored as 0, since a negative count would wrap to a huge unsigned
    // value.
    epochs[workflow] = epoch > 0 ? static_cast<uint64_t>(epoch) : 0;
  });
  return since;
}

rt::Task<void> poll_for_run(FollowRequest request, NameSetCell running) {
  // The hold copies the workflow name, so it must be made before the request is moved on the next
  // step.
  RunningHold hold(std::move(running), request.workflow);
  co_await follow_run(std::move(request), std::move(hold));
}

rt::Task<void> follow_run(FollowRequest request, RunningHold hold) {
  // These references point into the request parameter, which lives in the coroutine's frame, so
  // they stay valid across each co_await.
  const std::string& management_base = request.management_base;
  const std::string& workflow = request.workflow;
  const FollowCells& cells = request.cells;
  auto push = utils::make_push(cells.log);
  // The limits count polls 800 ms apart: 20 polls make 16 s, 50 make 40 s and 95 make 76 s,
  // reported as 75. Time spent in the calls comes on top. Service bus wins when both flags are
  // set.
  const uint32_t miss_limit = request.service_bus ? 95 : request.blob ? 50 : 20;
  const int miss_seconds = request.service_bus ? 75 : request.blob ? 40 : 16;

  co_await rt::sleep(kFirstWait);
  const Clock::time_point deadline = rt::now() + kDeadline;
  uint32_t misses = 0;
  std::string last_error;
  std::string run_name;
  std::string run_status;
  std::string found_status;  // as the host wrote it
  std::vector<wf::ActionItem> final_actions;
  bool summarise = false;

  for (;;) {
    auto listed = co_await within(wf::list_runs(management_base, workflow), deadline);
    if (!listed || !listed->ok()) {
      // A call cut off by the overall deadline is not a history error; the timeout check at the
      // end of the loop reports it instead.
      const bool past_deadline = !listed && rt::now() >= deadline;
      if (!past_deadline) {
        std::string error = listed ? listed->error()
                                   : "no answer from the workflow management API within " +
                                         std::to_string(kCallBound.count()) + " s";
        // The same error is printed once with its hints, however many polls repeat it. last_error
        // is not cleared by a good answer, so only a different text is printed again.
        if (error != last_error) {
          push("  ⚠ run history error: " + error, LogLevel::Warn);
          auto hints = co_await hints_within(management_base, workflow, deadline);
          for (auto& line : hints) push(std::move(line), LogLevel::Warn);
          last_error = std::move(error);
        }
      }
      // A failed call counts as a miss but does not end the follow here. The limit is tested on an
      // empty list, so 19 failures and then one empty list reach the limit of 20.
      ++misses;
    } else {
      auto found = utils::filter_cleared(std::move(**listed), request.since);
      if (found.empty()) {
        ++misses;
        if (misses >= miss_limit) {
          const std::string secs = std::to_string(miss_seconds);
          push("❌ No run appeared after " + secs + " s. " + no_run_causes(request), LogLevel::Error);
          notify(RunOutcome::Failed, workflow, "No run appeared after " + secs + " s");
          break;
        }
      } else {
        misses = 0;
        // The run followed is the first of the filtered list at this poll, chosen anew each time,
        // so its name and status must be read together.
        run_name = found.front().name;
        found_status = found.front().properties.status;
        run_status = lower(found_status);
        cells.runs.set(found);
        auto listed_actions = co_await within(wf::list_actions(management_base, workflow, run_name), deadline);
        // A failed action list prints nothing and leaves the cells as they are; the next poll
        // tries again.
        if (listed_actions && listed_actions->ok()) {
          cells.actions.set(**listed_actions);
          if (cells.actions_run) cells.actions_run->set(run_name);
          // Both the run and its actions must have ended, because the two lists come from separate
          // calls and may disagree for a moment. An empty action list passes the test, so a
          // finished run without actions is summarised too.
          if (run_finished(run_status) &&
              std::all_of((*listed_actions)->begin(), (*listed_actions)->end(), action_finished)) {
            final_actions = std::move(**listed_actions);
            summarise = true;
            break;
          }
        }
      }
    }
    // Tested after the answer is handled, so a run found finished in the last call is still
    // summarised and not reported as a timeout.
    if (rt::now() >= deadline) {
      push("Live poll timed out after 5 min", LogLevel::Warn);
      notify(RunOutcome::TimedOut, workflow, "Live poll timed out after 5 min");
      break;
    }
    co_await rt::sleep(kPollEvery);
  }

  // Only a finished run gets here with summarise set; the other two exits have already printed
  // their line and sent their notification.
  if (summarise) {
    std::size_t ok = 0, failed = 0;
    for (const auto& a : final_actions) {
      const std::string s = lower(a.properties.status);
      ok += s == "succeeded";
      failed += s == "failed";
    }
    for (const auto& a : final_actions) {
      const std::string s = lower(a.properties.status);
      // An action whose duration cannot be worked out is shown with 0ms.
      const auto ms = wf::duration_ms(a.properties.startTime, a.properties.endTime).value_or(0);
      push("  [" + workflow + "] " + icon_for(s) + " " + a.name + "  " + std::to_string(ms) + "ms", LogLevel::Info);
      if (s == "failed") {
        std::string detail = co_await failure_detail(management_base, workflow, run_name, a);
        push("  [" + workflow + "]    ↳ " + detail, LogLevel::Error);
      }
    }
    const std::string head = "Run complete — " + workflow + ": ";
    // A failed action decides the outcome whatever the run's own status says. Two succeeded, one
    // failed and one skipped read "2 ok, 1 failed", as skipped actions are in neither count.
    if (failed > 0) {
      const std::string text = std::to_string(ok) + " ok, " + std::to_string(failed) + " failed";
      push(head + text, LogLevel::Error);
      notify(RunOutcome::Failed, workflow, text);
    } else if (!final_actions.empty()) {
      // Measured from the start of the first listed action to the end of the last one, or 0 when
      // that gives no duration. Three actions over 2340 ms read "3 actions in 2.3s".
      const auto ms =
          wf::duration_ms(final_actions.front().properties.startTime, final_actions.back().properties.endTime)
              .value_or(0);
      const std::size_t n = final_actions.size();
      const std::string text = std::to_string(n) + (n == 1 ? " action in " : " actions in ") +
                               one_decimal(static_cast<double>(ms) / 1000.0) + "s";
      // Only a run that succeeded is reported as a success: a failed, timed
      // out or cancelled run whose actions all passed (a Terminate set to
      // Failed) still did not succeed, and its line says so.
      const bool succeeded = run_status == "succeeded";
      const std::string said = succeeded ? text : found_status + " — " + text;
      push(head + said, succeeded ? LogLevel::Ok : LogLevel::Error);
      notify(succeeded ? RunOutcome::Succeeded : RunOutcome::Failed, workflow, said);
    } else {
      const bool succeeded = run_status == "succeeded";
      push(head + run_status, succeeded ? LogLevel::Ok : LogLevel::Error);
      notify(succeeded ? RunOutcome::Succeeded : RunOutcome::Failed, workflow, run_status);
    }
  }

  // Released before the sweep, so the workflow does not count as running while the sweep waits on
  // the host. The destructor's release then does nothing.
  hold.release();
  // The followed workflow carries its trigger mark, so the sweep only adds it
  // to the run-history set when the mark has been cleared meanwhile.
  std::vector<std::string> names{workflow};
  // The base address is captured by copy, so the function does not depend on the request. Each
  // check has its own 30 s bound, as the follow's deadline may be over, and no answer in time
  // counts as no runs.
  utils::HasRuns has_runs = [management_base](std::string name) -> rt::Task<bool> {
    auto answer = co_await rt::timeout(kCallBound, wf::check_has_runs(management_base, std::move(name)));
    co_return answer.value_or(false);
  };
  co_await utils::sweep_run_history(std::move(names), cells.with_runs, cells.marks, std::move(has_runs));
}

}  // namespace handlers::workflow_run
