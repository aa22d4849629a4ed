// The step executor: carries out one expanded scenario step against the
// local services and answers with a one-line message (passed) or an error
// text (failed), plus the wait loop the waiting kinds share and the bounded
// Functions host restart.
//
// UI thread. Every kind runs inside the awaiting task; files, the blob
// service and the emulator configuration are worked on the blocking pool,
// the other services through their asynchronous clients. Cancelling the
// awaiter abandons the in-flight call (pool work runs to its end, its result
// dropped). The context and state are taken by reference and must outlive
// the task. Nothing is written to the console.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// One check of a wait: done with the step's outcome, or not yet with what it
// saw (the tail of the time-out error).
struct Poll {
  std::optional<Result<std::string>> done;
  std::string observation;
};
using Check = std::function<rt::Task<Poll>()>;

// The check runs at once and then every 500 ms until it is done or LIMIT_MS
// has passed: "timed out after {}ms — {last observation}". A check still
// running at the deadline is dropped and ends the wait the same way; the
// first one gets a few seconds even when the limit is shorter.
rt::Task<Result<std::string>> poll_until(uint64_t limit_ms, Check check);

// The hook's outcome, or "func did not finish restarting within {}ms" when
// LIMIT_MS passes first (the hook's task is then dropped).
rt::Task<Result<std::string>> restart_func_now(RestartHook hook, uint64_t limit_ms);

// Carries out STEP (already expanded) with CONTEXT, reading and writing
// STATE: captures, the settings backup, the helper processes, the consumed
// runs, the last run per workflow and the run window.
rt::Task<Result<std::string>> exec(Step step, const RunContext& context, RunState& state);

}  // namespace services::scenario
