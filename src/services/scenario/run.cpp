/*
 * Drives a scenario from pre-flight to clean-up in one coroutine, with RunState carrying
 * variables, the settings backup and helper processes from step to step. If a pre-flight check
 * finds something, the run ends before any step executes. After the first failure the remaining
 * steps are only labelled as skipped, and the clean-up still follows. A guard in the coroutine
 * frame takes over the clean-up if the frame is destroyed before reaching it.
 */
#include "services/scenario/run.h"

#include "platform/rt/loop.h"
#include "platform/rt/blocking.h"
#include "platform/rt/thread.h"
#include "services/scenario/blocking.h"
#include "services/scenario/exec.h"
#include "services/scenario/preflight.h"
#include "services/scenario/run_support.h"
#include "services/scenario/settings_restore.h"
#include "services/scenario/variables.h"

#include <chrono>
#include <string>
#include <utility>

namespace services::scenario {
namespace {

// Puts settings back and stops helpers when the run's frame goes away before
// its own clean-up ran (the scope was cancelled).
class CleanupGuard {
 public:
  // Keeps a reference to the state, so the guard has to be declared after it and thus be destroyed
  // first.
  CleanupGuard(RunState& state, std::filesystem::path project) : state_(state), project_(std::move(project)) {}
  CleanupGuard(const CleanupGuard&) = delete;
  CleanupGuard& operator=(const CleanupGuard&) = delete;
  ~CleanupGuard() {
    if (done_) return;
    if (!state_.settings_backup.empty()) {
      // A destructor cannot co_await, so the restore gets its own thread. The thread owns a copy
      // of the path and the moved backup because the guard and the state are about to vanish.
      rt::start_thread([project = project_, backup = std::move(state_.settings_backup)] {
        (void)restore_settings_sync(project, backup);
      });
    }
    abandon_processes(std::move(state_.processes));
  }
  void done() { done_ = true; }

 private:
  RunState& state_;
  std::filesystem::path project_;
  bool done_ = false;
};

// Elapsed time on the loop clock in whole milliseconds.
class Stopwatch {
 public:
  Stopwatch() : start_(rt::now()) {}
  uint64_t ms() const {
    // The cast truncates, so 1.9 ms reads as 1.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(rt::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// "{n} {what}:\n  - a\n  - b": every item on a line of its own.
std::string listed(const std::vector<std::string>& items, std::string_view what) {
  return std::to_string(items.size()) + " " + std::string(what) + ":\n  - " + joined(items, "\n  - ");
}

}  // namespace

rt::Task<std::vector<StepResult>> run(Scenario scenario, RunContext context, Reporter report) {
  RunState state;
  state.vars = scenario.vars;
  state.scenario_start = std::chrono::system_clock::now();
  state.window_start = state.scenario_start;
  std::vector<StepResult> lines;
  // Reports before storing, because the move leaves the line unusable for the reporter. Both see
  // the same lines in the same order.
  auto record = [&](StepResult line) {
    report(line);
    lines.push_back(std::move(line));
  };

  auto probe = unavailable_services(scenario, context);
  auto down = co_await std::move(probe);
  if (!down.empty()) {
    record({0, "check local services", StepOutcome::Failed, listed(down, "service(s) down"), 0});
    co_return lines;
  }
  // Reads files, so it runs off the UI thread. The lambda holds its own copies and does not depend
  // on this frame while it works.
  auto check = rt::blocking_result([scenario, project = context.project_dir]() -> Result<std::vector<std::string>> {
    return stale_assertions(scenario, project);
  }, kTaskPanicked);
  auto stale = co_await std::move(check);
  // If the check itself fails, the list stays empty and the run goes on; only assertions actually
  // found stale stop it.
  std::vector<std::string> never = stale.ok() ? std::move(*stale) : std::vector<std::string>{};
  if (!never.empty()) {
    record({0, "validate scenario assertions", StepOutcome::Failed, listed(never, "assertion(s) can never pass"), 0});
    co_return lines;
  }

  // Created once pre-flight has passed, since before the first step there is nothing to put back
  // or stop.
  CleanupGuard guard(state, context.project_dir);
  bool failed = false;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    std::string label = label_of(step);
    if (failed) {
      record({i, label, StepOutcome::Skipped, "skipped after an earlier failure", 0});
      continue;
    }
    Stopwatch clock;
    // Built anew for each step, then overlaid with the run's variables, so a scenario variable
    // wins over a built-in one of the same name.
    TextMap vars = builtin_vars();
    for (const auto& [name, value] : state.vars) vars.insert_or_assign(name, value);
    auto expanded = resolve_vars(step, vars);
    Result<std::string> outcome = Err("");
    if (expanded.ok()) {
      auto task = exec(std::move(*expanded), context, state);
      outcome = co_await std::move(task);
    } else {
      // A step whose variables cannot be resolved fails here and is never executed.
      outcome = expanded.failure();
    }
    if (outcome.ok()) {
      // Makes this output available to the next step. It is replaced after each passed step.
      state.vars["PREV_STEP_RESULT"] = *outcome;
      record({i, label, StepOutcome::Passed, *outcome, clock.ms()});
      continue;
    }
    failed = true;
    record({i, label, StepOutcome::Failed, outcome.error(), clock.ms()});
    // Reached at most once per run, since later iterations leave at the skip above. Settings go
    // back before the remaining steps are recorded as skipped.
    if (!state.settings_backup.empty()) {
      Stopwatch restore_clock;
      auto restore = restore_settings_now(context, state);
      auto restored = co_await std::move(restore);
      // This line belongs to no step, so its index is its position in the list: after a failure at
      // step 2 it is 3.
      record({lines.size(), "auto-restore settings after failure",
              restored.ok() ? StepOutcome::Passed : StepOutcome::Failed,
              restored.ok() ? *restored : restored.error(), restore_clock.ms()});
    }
  }

  // Covers a run without failures, and one where a backup is still held after the restore above.
  // Success adds no line here.
  if (!state.settings_backup.empty()) {
    Stopwatch restore_clock;
    auto restore = restore_settings_now(context, state);
    auto restored = co_await std::move(restore);
    // A run that leaves settings changed must not read as passed.
    if (!restored.ok()) {
      record({lines.size(), "restore settings after run", StepOutcome::Failed, restored.error(),
              restore_clock.ms()});
    }
  }
  Stopwatch stop_clock;
  auto stopped = co_await stop_processes(state);
  // The guard stays armed through the awaits above, so a cancel during them still runs its
  // clean-up.
  guard.done();
  if (!stopped.empty()) {
    record({lines.size(), "stop " + std::to_string(stopped.size()) + " helper process(es)", StepOutcome::Passed,
            joined(stopped, ", "), stop_clock.ms()});
  }
  co_return lines;
}

}  // namespace services::scenario
