// Running a workflow on the local Functions host: the run button's handler,
// the trigger task it starts, and the recording of a manual run.
//
// The run dialog's request names the route (services/run_request.h): a blob
// trigger is only watched (the host starts the run itself when the container
// holds a file), a schedule is run directly through the management API, an
// HTTP request trigger gets the payload POSTed to its callback URL, and
// anything else is taken as a Service Bus trigger whose payload goes as one
// message to the dialog's input queue. Every route that sent or armed its
// trigger goes on to follow the run (run_follow.h), unless the workflow is
// stateless and the host keeps none of its runs: then the HTTP route shows
// the response as the run's result, and every route says why nothing is
// followed.
//
// UI thread. `handle_run` returns at once; the remembered payload, the
// readiness check and what the routes need from the project's files are one
// job on the blocking pool, and every outcome goes to a cell or the console.
// The run's task belongs to the session's scope and ends with it.
#pragma once

#include <filesystem>
#include <string>

#include "handlers/run_follow.h"
#include "services/recorder.h"
#include "services/run_request.h"
#include "session/project_session.h"

namespace handlers::workflow_run {

// Runs REQUEST's workflow when it may run against local services only;
// otherwise opens the run-gate dialog (Runs::run_gate) instead. Closes
// the run dialog at once. The request's body, exactly as typed, is remembered
// as the workflow's last payload (unless blank) even when the gate stops the
// run. The project's files are read once for the whole run.
void handle_run(session::ProjectSession& ctx, services::run_request::RunRequest request,
                const std::filesystem::path& project_dir);

// Adds the setting that keeps WORKFLOW's stateless runs to the project's
// local.settings.json (on the blocking pool), says so in the console and
// clears the run dialog's note when it still shows WORKFLOW.
void handle_keep_runs(session::ProjectSession& ctx, const std::string& workflow,
                      const std::filesystem::path& project_dir);

// Records the manual run of a workflow in the scenario being recorded (a
// "run_workflow" step; its wait step follows by itself). UI thread.
void record_run(const services::recorder::RecorderCell& recorder, const std::string& workflow,
                const std::string& trigger_name, const std::string& payload);

}  // namespace handlers::workflow_run
