// One scenario run: pre-flight, the steps in file order through the executor
// with fresh variables for each, the settings put back after the first
// failure and at the end, and the helper processes stopped. Each outcome line
// goes to the reporter as soon as it exists.
//
// UI thread. The run owns its RunState. Cancelled with its scope (the Tests
// panel closed), it still puts the changed settings back and stops its
// stop-at-end helpers, in the background.
#pragma once

#include <functional>
#include <vector>

#include "platform/rt/task.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// Called with each line in the order the lines arise, before the next step
// starts.
using Reporter = std::function<void(const StepResult&)>;

// Runs SCENARIO with CONTEXT and returns every line it reported: a failed
// "check local services" or "validate scenario assertions" line alone when
// pre-flight finds something; else one line per step (later steps Skipped
// after a failure), "auto-restore settings after failure" after the first
// failure when settings were changed, "restore settings after run" (Failed)
// when the end-of-run restore fails, and "stop {} helper process(es)".
rt::Task<std::vector<StepResult>> run(Scenario scenario, RunContext context, Reporter report);

}  // namespace services::scenario
