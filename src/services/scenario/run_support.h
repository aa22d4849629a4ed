// The small operations a scenario run relies on around its steps: choosing
// the workflow run a wait looks at, the queues a scenario creates, starting a
// helper process for a run_process step, waiting for its port, and stopping
// the helpers at the end of the run.
//
// The run choice and the queue list are pure. The process functions are
// tasks for the UI thread whose blocking parts run on the pool; the state
// they take by reference must outlive the awaited task.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "platform/text/time.h"
#include "services/scenario/scenario.h"
#include "services/workflow_records.h"

namespace proc {
class Child;
}

namespace services::scenario {

// ---- run choice ----

// Among RUNS whose status is exactly "Succeeded", "Failed", "Cancelled" or
// "Aborted", whose name is not in CONSUMED and whose start time parses as
// RFC 3339 at or after START: the one that started last (compared as
// instants; on a tie the later in the list). Nullopt when none is left.
std::optional<workflows::RunItem> latest_terminal_run(const std::vector<workflows::RunItem>& runs,
                                                      text::TimePoint start, const std::set<std::string>& consumed);

// The same choice over every run whatever its status, consumed or not.
std::optional<workflows::RunItem> latest_run_since(const std::vector<workflows::RunItem>& runs,
                                                   text::TimePoint start);

// The queues of the scenario's create_queue steps, expanded with its own
// vars only, in step order; blank names are left out, the others kept as
// they are (untrimmed, duplicates included).
std::vector<std::string> queues_to_create(const Scenario& scenario);

// The loop clock's now() plus LIMIT_MS, saturating instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(uint64_t limit_ms);

// ---- helper processes ----

// How a helper is stopped at the end of a run; tests shorten it.
struct StopBounds {
  std::chrono::milliseconds grace{2000};       // SIGTERM to the group, then SIGKILL
  std::chrono::milliseconds kill_wait{5000};   // for the reap after SIGKILL
};
const StopBounds& stop_bounds();
void set_stop_bounds(StopBounds bounds);  // UI thread

// "{command} {args joined with blanks}", or the command alone.
std::string process_label(const RunProcess& step);

// Starts the step's program (resolve_bin) with its args in WORKDIR, in its
// own process group, with this process's environment, PATH set to
// rich_path() and then the step's env in key order; its output is read and
// discarded. Failure: "could not start '{program}': {os error}". Blocking:
// call it on the pool.
[[nodiscard]] Result<std::shared_ptr<proc::Child>> start_process(const RunProcess& step,
                                                                 const std::filesystem::path& workdir);

// Waits for a TCP connection to 127.0.0.1:PORT to succeed (closed at once),
// checking at once and then every 500 ms. Fails with "port {} was already in
// use before '{}' started" when ALREADY_IN_USE (the caller probed before the
// start), "process exited before binding port {} ({exit status})" when the
// child has ended, and "nothing listening on port {} after {}ms" once
// LIMIT_MS has passed. A connection counts only while the child lives.
rt::Task<Result<void>> wait_for_port(std::shared_ptr<proc::Child> child, uint16_t port, uint64_t limit_ms,
                                     std::string label, bool already_in_use);

// Whether something accepts a TCP connection on 127.0.0.1:PORT right now.
rt::Task<bool> port_answers(uint16_t port);

// Empties STATE's helper list and goes through it newest first: a helper
// without stop-at-end is released and keeps running (no line); one that had
// ended gives "{label} (already exited: {status})"; any other has its process
// group stopped (SIGTERM, grace, SIGKILL) and reaped and gives its label, or
// "{label} (could not be stopped)" when it is still not reaped. The stops
// run on the pool.
rt::Task<std::vector<std::string>> stop_processes(RunState& state);

// What a run that is dropped midway does with its helpers: the stop-at-end
// ones are stopped in the background, the others released. Any thread.
void abandon_processes(std::vector<SpawnedProcess> processes);

}  // namespace services::scenario
