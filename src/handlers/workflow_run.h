// Running a workflow on the local Functions host: the run button's handler,
// the trigger task it starts, and the helpers the dialog openers share.
//
// The trigger task picks its route by the workflow's trigger: a blob trigger
// is only watched (the host starts the run itself when the container holds a
// file), a schedule is run directly through the management API, an HTTP
// request trigger gets the payload POSTed to its callback URL, and anything
// else is taken as a Service Bus trigger whose payload goes as one message to
// the dialog's input queue. Every route that sent or armed its trigger goes on
// to follow the run (run_follow.h).
//
// UI thread. `handle_run` returns at once; every outcome goes to a cell or the
// console. The trigger task belongs to the main screen's scope and ends with it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "handlers/run_follow.h"
#include "screens/main_context.h"
#include "services/recorder.h"

namespace handlers::workflow_run {

// Runs WORKFLOW when it may run against local services only; otherwise opens
// the run-gate dialog (MainContext::run_gate) instead. Closes the run dialog
// in every case. INPUT_QUEUE is the queue the run dialog showed ("" when
// none); PAYLOAD is the body exactly as typed, remembered as the workflow's
// last payload (unless blank) even when the gate stops the run.
void handle_run(screens::MainContext& ctx, const std::string& workflow, const std::string& trigger_name,
                const std::string& trigger_type, const std::string& input_queue, const std::string& payload,
                const std::filesystem::path& project_dir);

// Records the manual run of a workflow in the scenario being recorded (a
// "run_workflow" step; its wait step follows by itself). UI thread.
void record_run(const services::recorder::RecorderCell& recorder, const std::string& workflow,
                const std::string& trigger_name, const std::string& payload);

// The container a blob-triggered workflow watches: the container path of its
// first trigger when the trigger type is "ServiceProvider" (any case) and the
// definition names one; none otherwise or when workflow.json cannot be read.
// Reads one file: call it on the blocking pool.
std::optional<std::string> blob_container_for(const std::filesystem::path& project_dir, const std::string& workflow,
                                              const std::string& trigger_type);

// The AMQP port of the local Service Bus emulator (5672); tests point it at
// their broker. UI thread.
void set_sb_emulator_port(int port);
int sb_emulator_port();

}  // namespace handlers::workflow_run
