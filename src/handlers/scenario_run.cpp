/*
 * Runs scenarios as nested tasks, each awaiting the one below it. The outer tasks, run_single and
 * run_many, own the final status text and the running mark; run_one owns the results entry and the
 * steps; prepare_queues runs before the steps and touches the emulator only when its config gained
 * a queue. An empty optional from run_one means queue setup failed before a step ran, which
 * differs from a list holding failed lines. The restart hook stands apart: a scenario run receives
 * it through its context, and each call builds a new restart task.
 */
#include "handlers/scenario_run.h"

#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/rt/net.h"
#include "platform/rt/time.h"
#include "services/sb_emulator_config.h"
#include "services/scenario/run.h"
#include "services/scenario/run_support.h"
#include "services/workflows.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

namespace handlers::scenario_run {
namespace {

// One function-local static holds the bounds for the whole process, so a change made through
// set_amqp_wait reaches waits that are already running.
AmqpWait& wait_slot() {
  static AmqpWait wait;
  return wait;
}

// Bounds a single attempt. A wait can pass its deadline by about one interval plus this bound:
// with the defaults, roughly 244 s for a 240 s limit.
constexpr std::chrono::milliseconds kAmqpConnectBound{2000};
constexpr int kRestartBudgetSeconds = 120;

// {"a", "b"} gives "a, b"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// Counts only the Failed outcome; a line with a different outcome does not make the scenario fail.
std::size_t failed_lines(const std::vector<StepResult>& lines) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const StepResult& line) {
    return line.outcome == services::scenario::StepOutcome::Failed;
  }));
}

// The names that were added, or the first error.
struct Added {
  std::vector<std::string> names;
};

// Takes its parameters by value because the task is suspended across awaits and must not refer to
// the hook's captures.
rt::Task<Result<std::string>> restart_once(services::LocalEndpoints endpoints, FuncCells cells,
                                           std::filesystem::path folder) {
  // Awaited so that the stop has finished before the start works on the same state and process
  // cells.
  co_await func_start::handle_stop(cells.func_state, cells.func_process, cells.log, folder);
  func_start::handle_start(endpoints, cells.azurite_state, cells.func_state, cells.func_process, cells.workflows,
                           cells.workflows_with_runs, cells.runs_since, cells.log, folder, cells.workflow_listing);
  // handle_start is not awaited and gives no result here, so the workflow listing alone decides
  // whether the restart succeeded.
  auto listed = co_await services::workflows::wait_for_workflows(endpoints.management_base(), kRestartBudgetSeconds);
  if (!listed.ok()) co_return Err("func restarted but its workflows never came back: " + listed.error());
  co_return "func restarted — " + std::to_string(listed->size()) + " workflow(s) registered";
}

}  // namespace

const AmqpWait& amqp_wait() { return wait_slot(); }
void set_amqp_wait(AmqpWait wait) { wait_slot() = wait; }

rt::Task<Result<void>> wait_for_amqp(int port, uint64_t limit_ms) {
  auto deadline = services::scenario::deadline_after(limit_ms);
  while (true) {
    // The attempt comes before the deadline test, so even a limit of 0 tries the port once.
    auto connected = co_await rt::tcp_connect("127.0.0.1", port, kAmqpConnectBound);
    // The connection only proves that something listens; its descriptor belongs to this task and
    // would leak if not closed.
    if (connected.ok()) {
      ::close(*connected);
      co_return Ok();
    }
    if (rt::now() >= deadline) {
      // Integer division drops the remainder: a limit of 1500 ms is reported as 1s.
      co_return Err("the Service Bus emulator did not come back up within " + std::to_string(limit_ms / 1000) + "s");
    }
    co_await rt::sleep(amqp_wait().interval);
  }
}

rt::Task<Result<void>> prepare_queues(std::vector<std::string> names, std::filesystem::path project, SbCells sb,
                                      services::LocalEndpoints endpoints) {
  // The job runs on the pool, so it captures copies and leaves the cells, which belong to the UI
  // thread, alone.
  auto job = rt::blocking_result([names, work = endpoints.sb_emulator_dir]() -> Result<Added> {
    Added added;
    for (const auto& name : names) {
      auto done = services::sb_emulator_config::add_queue_to_emulator_config(name, work);
      if (!done.ok()) return Err(name + ": " + done.error());
      // A false result is not an error: the config gained nothing from this name, so it gives no
      // reason to restart.
      if (*done) added.names.push_back(name);
    }
    return added;
  });
  auto added = co_await std::move(job);
  if (!added.ok()) co_return added.failure();
  if (added->names.empty()) co_return Ok();
  // The stop must be complete before the port is probed, or the old emulator could accept the
  // connection and end the wait too early.
  co_await sb_emulator::handle_stop(endpoints, sb.state, sb.process, sb.log);
  sb_emulator::handle_start(endpoints, sb.state, sb.process, sb.log, sb.lines, project);
  auto waiting = wait_for_amqp(endpoints.sb_port, amqp_wait().limit_ms);
  co_return co_await std::move(waiting);
}

rt::Task<std::optional<std::vector<StepResult>>> run_one(Scenario scenario, RunContext context,
                                                         std::filesystem::path project, SbCells sb,
                                                         ResultsCell results, StatusCell status) {
  // Copied first, because the scenario is moved into the run below while the name is still needed
  // for results and messages.
  std::string name = scenario.name;
  // operator[] creates a missing entry, so a scenario whose queue setup fails still shows an empty
  // list and not its previous lines.
  results.update([&](auto& map) { map[name].clear(); });
  auto queues = services::scenario::queues_to_create(scenario);
  if (!queues.empty()) {
    status.set(std::pair{"Preparing " + std::to_string(queues.size()) + " queue(s)…", false});
    auto preparing = prepare_queues(std::move(queues), project, sb, context.endpoints);
    auto prepared = co_await std::move(preparing);
    if (!prepared.ok()) {
      status.set(std::pair{"❌ " + name + ": queue setup failed — " + prepared.error(), true});
      co_return std::nullopt;
    }
  }
  // Owns a cell handle and a copy of the name, so it stays valid inside the run it is moved into.
  services::scenario::Reporter report = [results, name](const StepResult& line) {
    results.update([&](auto& map) { map[name].push_back(line); });
  };
  auto task = services::scenario::run(std::move(scenario), std::move(context), std::move(report));
  co_return co_await std::move(task);
}

rt::Task<void> run_single(Scenario scenario, RunContext context, std::filesystem::path project, SbCells sb,
                          ResultsCell results, StatusCell status, RunningCell running) {
  std::string name = scenario.name;
  auto task = run_one(std::move(scenario), std::move(context), std::move(project), sb, results, status);
  auto lines = co_await std::move(task);
  // Without lines, run_one has already set the queue setup error, and writing here would hide it.
  if (lines) {
    std::size_t failed = failed_lines(*lines);
    if (failed > 0) {
      status.set(std::pair{"❌ " + name + ": " + std::to_string(failed) + " step(s) failed", true});
    } else {
      status.set(std::pair{"✅ " + name + ": " + std::to_string(lines->size()) + " step(s) passed", false});
    }
  }
  running.set(std::nullopt);
}

rt::Task<void> run_many(std::string label, std::vector<Scenario> scenarios, RunContext context,
                        std::filesystem::path project, SbCells sb, ResultsCell results, StatusCell status,
                        RunningCell running) {
  std::size_t passed = 0;
  std::vector<std::string> failed;
  const std::size_t total = scenarios.size();
  for (std::size_t p = 0; p < total; ++p) {
    std::string name = scenarios[p].name;
    running.set(name);
    status.set(std::pair{label + " — " + std::to_string(p + 1) + "/" + std::to_string(total) + ": " + name, false});
    // Each scenario is used once and can be moved; the context, project and cells are copied
    // because the next round needs them.
    auto task = run_one(std::move(scenarios[p]), context, project, sb, results, status);
    auto lines = co_await std::move(task);
    // A failed setup counts as a failed scenario and the batch goes on. Three scenarios with the
    // second failing end as "2/3 passed", followed by that one's name.
    if (!lines || failed_lines(*lines) > 0) {
      failed.push_back(name);
    } else {
      ++passed;
    }
  }
  running.set(std::nullopt);
  std::string counts = std::to_string(passed) + "/" + std::to_string(total);
  // An empty batch takes the success branch and reports 0/0.
  if (!failed.empty()) {
    status.set(std::pair{"❌ " + label + ": " + counts + " passed — failed: " + joined(failed), true});
  } else {
    status.set(std::pair{"✅ " + label + ": " + counts + " scenario(s) passed", false});
  }
}

services::scenario::RestartHook make_restart_hook(services::LocalEndpoints endpoints, FuncCells cells,
                                                  std::filesystem::path folder) {
  // The captures are copied into each restart, not moved, so the hook can be called repeatedly.
  return std::make_shared<const std::function<rt::Task<Result<std::string>>()>>(
      [endpoints = std::move(endpoints), cells = std::move(cells), folder = std::move(folder)] {
        return restart_once(endpoints, cells, folder);
      });
}

}  // namespace handlers::scenario_run
