// Running scenarios from the Tests view: one scenario (run_one, and the task a
// row's Run button spawns), a batch (run_many), the queue preparation before
// a scenario's steps (the Service Bus emulator restarted at most once, only
// after a queue was added), and the hook that restarts the Functions host.
//
// UI thread; everything here is a task of the Tests panel's scope and ends
// with it. Cells are handles (copies share the cell). Only the emulator's and
// the host's own handlers write console lines; a run reports through the
// results and status cells.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handlers/func_start.h"
#include "handlers/sb_emulator.h"
#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/scenario/scenario.h"
#include "utils/utils.h"

namespace handlers::scenario_run {

using services::scenario::RunContext;
using services::scenario::Scenario;
using services::scenario::StepResult;

// Scenario name to the lines of its latest run.
using ResultsCell = ui::Signal<std::map<std::string, std::vector<StepResult>>>;
// The panel's status line: (text, is an error).
using StatusCell = ui::Signal<std::optional<std::pair<std::string, bool>>>;
// The scenario being run, if any.
using RunningCell = ui::Signal<std::optional<std::string>>;

// The Service Bus emulator's cells, handed to its stop and start.
struct SbCells {
  sb_emulator::StateCell state;
  services::process::SharedProcess process;
  utils::Console log;
  sb_emulator::LinesCell lines;
};

// The emulator's bounds; tests shorten the poll.
struct AmqpWait {
  std::chrono::milliseconds interval{2000};
  uint64_t limit_ms = 240000;
};
const AmqpWait& amqp_wait();
void set_amqp_wait(AmqpWait wait);  // UI thread

// Succeeds once 127.0.0.1 accepts a TCP connection on the emulator's AMQP
// PORT (tried at once, then every 2 s); else "the Service Bus emulator did
// not come back up within {}s" (LIMIT_MS / 1000).
rt::Task<Result<void>> wait_for_amqp(int port, uint64_t limit_ms);

// Adds each of NAMES to the Config.json of the emulator at ENDPOINTS on the
// pool (the first failure: "{name}: {error}"; a pool failure: "queue setup
// task panicked: {}"). When any was added, stops and starts the emulator and
// waits for its port (240 s); when none was, succeeds without touching it.
rt::Task<Result<void>> prepare_queues(std::vector<std::string> names, std::filesystem::path project, SbCells sb,
                                      services::LocalEndpoints endpoints);

// Replaces the scenario's results entry with an empty list, prepares its
// queues at CONTEXT's endpoints ("Preparing {} queue(s)…"; on failure "❌ {}:
// queue setup failed — {}" and nothing is returned), then runs it, appending
// each line to the entry as it arises.
rt::Task<std::optional<std::vector<StepResult>>> run_one(Scenario scenario, RunContext context,
                                                         std::filesystem::path project, SbCells sb,
                                                         ResultsCell results, StatusCell status);

// The task of a row's Run button (the handler has set RUNNING): run_one,
// then "❌ {}: {} step(s) failed" or "✅ {}: {} step(s) passed" (a failed
// queue setup keeps its message), and RUNNING cleared in every case.
rt::Task<void> run_single(Scenario scenario, RunContext context, std::filesystem::path project, SbCells sb,
                          ResultsCell results, StatusCell status, RunningCell running);

// Runs SCENARIOS one after the other under LABEL ("Run all", "Run group:
// {}"): "{label} — {p}/{n}: {name}" before each, then "✅ {}: {}/{}
// scenario(s) passed" or "❌ {}: {}/{} passed — failed: {names}".
rt::Task<void> run_many(std::string label, std::vector<Scenario> scenarios, RunContext context,
                        std::filesystem::path project, SbCells sb, ResultsCell results, StatusCell status,
                        RunningCell running);

// The cells the host restart needs, as the main screen holds them.
struct FuncCells {
  func_start::StateCell azurite_state;
  func_start::StateCell func_state;
  services::process::SharedProcess func_process;
  utils::Console log;
  func_start::WorkflowsCell workflows;
  func_start::NamesCell workflows_with_runs;
  func_start::MarksCell runs_since;
  func_start::ListingCell workflow_listing;
};

// The hook of a RunContext: each call stops the host, starts it again at
// ENDPOINTS and waits for its workflow listing (24 tries 5 s apart): "func
// restarted — {} workflow(s) registered", or "func restarted but its
// workflows never came back: {last error}". FOLDER is handed to the handlers
// unchanged.
services::scenario::RestartHook make_restart_hook(services::LocalEndpoints endpoints, FuncCells cells,
                                                  std::filesystem::path folder);

}  // namespace handlers::scenario_run
