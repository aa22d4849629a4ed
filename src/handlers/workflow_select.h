// The handlers behind choosing a workflow or a run and opening the run
// dialog: they fill the main screen's selection, source, run-dialog, run and
// action cells from the project's files and the management API.
//
// UI thread. The management API is the one ENDPOINTS name. Every handler
// returns at once; file reads run on the blocking pool and network calls in a
// task of TASKS (the session's scope), and every outcome is written to a cell
// or the console. An answer that arrives after the selection moved on
// (another workflow, or a newer request for the runs or the actions) is
// dropped, so it never shows under the wrong selection. Cancelled with that
// scope: nothing is written after that.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/rt/scope.h"
#include "services/local_endpoints.h"
#include "session/project_session.h"
#include "utils/utils.h"

namespace handlers::workflow_select {

// Selects WORKFLOW, switches the detail view to its "Run" tab, loads its
// source and opens the run dialog with the remembered payload (else a
// suggested one), its blob container and its input queue.
void handle_open_dialog(const session::Runs& runs, const session::View& view, rt::Scope& tasks,
                        const std::string& workflow, const std::string& trigger_name, const std::string& trigger_type,
                        const std::filesystem::path& project_dir);

// Opens the run dialog for the selected workflow; nothing when none is
// selected or it is no longer among Runs::workflows.
void handle_trigger_from_detail(const session::Runs& runs, rt::Scope& tasks, const std::filesystem::path& project_dir);

// Selects WORKFLOW, loads its source, its runs (without those hidden by its
// cleared mark) and the actions of the first listed run. Choosing another
// workflow empties the run and action lists at once.
void handle_select(const session::Runs& runs, const utils::Console& log, rt::Scope& tasks,
                   const services::LocalEndpoints& endpoints, const std::string& workflow,
                   const std::filesystem::path& project_dir);

// Reloads the selected workflow's runs and the first listed run's actions;
// a run chosen earlier is forgotten.
void handle_refresh(const session::Runs& runs, const utils::Console& log, rt::Scope& tasks,
                    const services::LocalEndpoints& endpoints);

// Loads the actions of RUN of the selected workflow and keeps RUN as the
// chosen run, which the background poll then refreshes while it is listed.
void handle_select_run(const session::Runs& runs, const utils::Console& log, rt::Scope& tasks,
                       const services::LocalEndpoints& endpoints, const std::string& run);

// The run the user chose in the run list of RUNS (handle_select_run); none
// once another workflow is selected, the runs are refreshed or flushed
// (forget_chosen_run), and before any choice. UI thread.
std::optional<std::string> chosen_run(const session::Runs& runs);
void forget_chosen_run(const session::Runs& runs);

// The whole workflow.json of WORKFLOW as text, or "// could not read {path}:
// {OS error}". Blocking file read: call it on the blocking pool.
std::string workflow_source(const std::filesystem::path& project_dir, const std::string& workflow);

}  // namespace handlers::workflow_select
