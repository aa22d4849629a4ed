// The main screen's background polls of the Functions host: every 2 s the
// selected workflow's runs and its newest shown run's actions, and every 3 s
// each workflow's newest run, to mark those whose newest shown run is running.
// Errors and time-outs are silent; the cells keep their values.
//
// UI tasks of the screen; they run until cancelled (the screen goes, or the
// poll has nothing left to watch), at their next await. The runs slice is
// copied in; its cells are shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/rt/task.h"
#include "session/project_session.h"

namespace screens::polls {

// The workflow poll_selected watches: the selected one unless it is marked
// running. A tracked read, for the effect that runs the poll only meanwhile.
std::optional<std::string> polled_workflow(const session::Runs& runs);

// Both polls ask the management API at MANAGEMENT_BASE.
//
// Waits 2 s, then for the selected workflow that is not marked running lists
// its runs (abandoned after 5 s) and the actions of the run the user chose
// (handlers::workflow_select::chosen_run) while it is shown, else of the first shown run.
// Results are written only when the same workflow is still selected and
// unmarked, and only when they differ from what the cells hold.
rt::Task<void> poll_selected(session::Runs runs, std::string management_base);

// Waits 3 s (up to 12 s while the host answers none of them), then asks
// for the newest run of every workflow, one at a time, and keeps, as a running hold, a mark on each whose newest shown run is
// running. Marks held by others are never removed; its own go once the run
// is seen ended.
rt::Task<void> poll_running_marks(session::Runs runs, std::string management_base);

// "running" as the whole status, ASCII letters in any case.
bool is_running_status(std::string_view status);

}  // namespace screens::polls
