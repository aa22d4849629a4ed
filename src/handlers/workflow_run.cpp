#include "handlers/workflow_run.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "services/azurite_client.h"
#include "services/config.h"
#include "services/connection_diag.h"
#include "services/control_names.h"
#include "services/run_readiness.h"
#include "services/sb_amqp.h"
#include "services/sb_check.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"
#include "utils/utils.h"

namespace handlers::workflow_run {
namespace {

namespace fs = std::filesystem;
namespace wf = services::workflows;
using services::LogLevel;
using services::run_request::RunRequest;
using services::run_request::TriggerRoute;
using namespace std::chrono_literals;

constexpr auto kProbeBound = 400ms;

using text::trim;

using text::contains;

bool is_ip_literal(const std::string& text) {
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// A namespace that can only mean the emulator on this machine.
bool is_local_namespace(const std::string& ns) {
  const std::string t(trim(ns));
  return t == "localhost" || t.starts_with("127.") || is_ip_literal(t);
}

// The error texts after which the host's own hints help.
bool names_missing_workflow(const std::string& error) {
  return contains(text::to_lower(error), "could not be found") || contains(error, "WorkflowNotFound");
}

// The cells the run writes, as handles the task keeps alive.
struct RunCells {
  session::Runs runs;
  utils::Console log;
  ui::Signal<std::string> detail_tab;
};

// What a run needs from the project's files, read once: the readiness and
// what the routes check beside it.
struct RunFiles {
  services::run_readiness::RunReadiness readiness;
  // The containers the definition names; none when it could not be read.
  std::optional<std::vector<std::string>> named_containers;
  bool emulator_configured = false;  // local.settings.json names the Service Bus emulator
};

// The body is remembered before the readiness check, so a body typed into a
// run the gate stops is offered again when the dialog reopens. Blocking.
RunFiles read_run_files(const fs::path& project, const RunRequest& request) {
  if (!trim(request.body).empty()) {
    services::config::update([&](services::config::AppConfig& config) {
      config.set_last_payload(project.string(), request.workflow, request.body);
    });
  }
  const auto files = services::connection_diag::read_workflow_files(project, request.workflow);
  RunFiles out;
  out.readiness = services::run_readiness::check(files, request.workflow);
  if (files.text) out.named_containers = files.doc ? wf::all_blob_containers(*files.doc) : std::vector<std::string>{};
  out.emulator_configured = services::sb_check::is_emulator_configured_in(files.settings);
  return out;
}

// A run that passed the readiness check, with its trigger time (RFC 3339)
// and where the local services it uses listen.
struct Run {
  RunRequest request;
  std::string since;
  RunFiles files;
  services::LocalEndpoints endpoints;
};

rt::Task<void> follow(const RunCells& cells, const Run& run, bool blob, bool service_bus, RunningHold hold) {
  FollowRequest request{run.endpoints.management_base(), run.request.workflow, run.since, blob, service_bus,
                        follow_cells(cells.runs, cells.log)};
  co_await follow_run(std::move(request), std::move(hold));
}

// The lines that tell why the host does not know the workflow. A setting an
// endpoint lacks is not among them: the readiness check stopped such a run.
rt::Task<void> not_found_lines(const RunCells& cells, const Run& run, const std::string& error) {
  if (!names_missing_workflow(error)) co_return;
  auto push = utils::make_push(cells.log);
  auto hints = co_await wf::not_found_hints(run.endpoints.management_base(), run.request.workflow);
  for (auto& line : hints) push(std::move(line), LogLevel::Warn);
}

// Said instead of following a run the host does not keep: a stateless
// workflow leaves no history unless its setting asks for it.
void unkept_runs_line(const RunCells& cells, const RunRequest& request) {
  namespace names = services::control_names;
  auto push = utils::make_push(cells.log);
  push("ℹ " + request.workflow + " is stateless: the host keeps its runs only when " +
           request.unkept_runs.value_or("") + " is " + std::string(services::run_request::kStatelessRunHistory) +
           " in local.settings.json, so there is no run to follow. " + std::string(names::kKeepRuns) +
           " in the run dialog adds it; then restart " + std::string(names::kFuncStart) + ".",
       LogLevel::Info);
}

// The answer of a stateless request workflow whose run is not kept: the
// only result it gives.
void answer_lines(const RunCells& cells, const std::string& workflow, const wf::CallbackAnswer& answer) {
  auto push = utils::make_push(cells.log);
  const bool ok = answer.status >= 200 && answer.status <= 299;
  push("Run result — " + workflow + ": HTTP " + wf::status_text(answer.status), ok ? LogLevel::Ok : LogLevel::Error);
  const std::string_view body = trim(answer.body);
  if (!body.empty()) push("  " + std::string(body), LogLevel::Info);
}

// The line for a container the trigger or an action names but Azurite lacks.
std::string missing_container_line(const std::string& name) {
  namespace names = services::control_names;
  return "❌ Container '" + name + "' does not exist in Azurite — create it first (" + std::string(names::kConnectors) +
         " → " + std::string(names::kBlobTab) + " → " + std::string(names::kCreateContainer) + ").";
}

// The end of a line for a storage call that failed: asks whether Azurite
// runs only when nothing listens on its port, since an answer of any kind
// (an HTTP error included) means it does.
rt::Task<std::string> unreachable_suffix(int port) {
  auto probe = co_await rt::tcp_connect("127.0.0.1", port, kProbeBound);
  if (!probe.ok()) co_return " — is Azurite running?";
  ::close(*probe);
  co_return "";
}

// The first line of a storage error: Azurite adds request ids and times on
// lines of their own.
std::string first_line(const std::string& error) { return error.substr(0, error.find('\n')); }

rt::Task<Result<std::vector<std::string>>> containers_in(int blob_port) {
  auto job = rt::blocking_result([blob_port] { return azurite_client::list_containers(blob_port); });
  co_return co_await std::move(job);
}

rt::Task<void> blob_route(RunCells cells, Run run, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  const std::string container = run.request.blob_container.value_or("");
  const int blob_port = run.endpoints.blob_port;
  auto list_job =
      rt::blocking_result([blob_port, container] { return azurite_client::list_blobs(blob_port, container); });
  auto blobs = co_await std::move(list_job);
  // A listing that failed says nothing about the container's content; the
  // container list tells a missing container from a storage that did not answer.
  if (!blobs.ok()) {
    auto containers = co_await containers_in(blob_port);
    if (containers.ok() && std::find(containers->begin(), containers->end(), container) == containers->end()) {
      push(missing_container_line(container), LogLevel::Error);
      co_return;
    }
    const std::string suffix = co_await unreachable_suffix(blob_port);
    push("❌ Cannot list container '" + container + "': " + first_line(blobs.error()) + suffix, LogLevel::Error);
    co_return;
  }
  std::size_t files = 0;
  for (const auto& blob : *blobs) files += !blob.name.ends_with(".keep");
  if (files == 0) {
    push("❌ Container '" + container + "' is empty — upload a file first.", LogLevel::Error);
    co_return;
  }

  if (const auto& named = run.files.named_containers) {
    auto containers = co_await containers_in(blob_port);
    if (!containers.ok()) {
      const std::string suffix = co_await unreachable_suffix(blob_port);
      push("❌ Cannot list the Azurite containers: " + first_line(containers.error()) + suffix, LogLevel::Error);
      co_return;
    }
    bool missing = false;
    for (const auto& name : *named) {
      if (std::find(containers->begin(), containers->end(), name) != containers->end()) continue;
      push(missing_container_line(name), LogLevel::Error);
      missing = true;
    }
    if (missing) co_return;
  }
  if (run.request.unkept_runs) {
    unkept_runs_line(cells, run.request);
    co_return;
  }
  push("👁 Watching '" + container + "' (" + std::to_string(files) + " file(s)) — polling for a run…", LogLevel::Info);
  co_await follow(cells, run, true, false, std::move(hold));
}

rt::Task<void> schedule_route(RunCells cells, Run run, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  const RunRequest& req = run.request;
  auto result =
      co_await wf::run_trigger_direct(run.endpoints.management_base(), req.workflow, req.trigger_name, req.body);
  if (!result.ok()) {
    push("Trigger error: " + result.error(), LogLevel::Error);
    co_await not_found_lines(cells, run, result.error());
    co_return;
  }
  record_run(cells.runs.recorder, req.workflow, req.trigger_name, req.body);
  push("Run triggered (" + req.trigger_type + ")", LogLevel::Ok);
  if (req.unkept_runs) {
    unkept_runs_line(cells, req);
    co_return;
  }
  co_await follow(cells, run, false, false, std::move(hold));
}

rt::Task<void> http_route(RunCells cells, Run run, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  const RunRequest& req = run.request;
  auto url = co_await wf::get_callback_url(run.endpoints.management_base(), req.workflow, req.trigger_name);
  if (!url.ok()) {
    push("Callback URL error: " + url.error(), LogLevel::Error);
    co_await not_found_lines(cells, run, url.error());
    co_return;
  }
  // The signature is a credential: the console shows the URL without it.
  push("$ curl -X POST \"" + wf::mask_signature(*url) + "\"", LogLevel::Info);
  if (req.unkept_runs) {
    auto answer = co_await wf::post_to_callback(*url, req.body);
    if (!answer.ok()) {
      push("Trigger error: " + answer.error(), LogLevel::Error);
      co_return;
    }
    record_run(cells.runs.recorder, req.workflow, req.trigger_name, req.body);
    answer_lines(cells, req.workflow, *answer);
    unkept_runs_line(cells, req);
    co_return;
  }
  auto run_id = co_await wf::trigger_workflow(*url, req.body);
  if (!run_id.ok()) {
    push("Trigger error: " + run_id.error(), LogLevel::Error);
    co_await not_found_lines(cells, run, run_id.error());
    co_return;
  }
  record_run(cells.runs.recorder, req.workflow, req.trigger_name, req.body);
  push("Run started: " + *run_id, LogLevel::Ok);
  co_await follow(cells, run, false, false, std::move(hold));
}

rt::Task<void> service_bus_route(RunCells cells, Run run, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  const std::string queue = run.request.input_queue.value_or("");
  if (queue.empty()) {
    const std::string entity = run.request.topic ? "topic" : "queue";
    if (const auto& setting = run.request.entity_setting) {
      push("This workflow is triggered by Service Bus — its " + entity + " name comes from " + *setting +
               ", which has no value in local.settings.json. Type the name in the run dialog, or set " + *setting +
               ".",
           LogLevel::Warn);
    } else {
      push("This workflow is triggered by Service Bus — cannot resolve the queue name. Check ServiceBus_*QueueName "
           "in local.settings.json.",
           LogLevel::Warn);
    }
    co_return;
  }
  // The message goes to the emulator on this machine, whatever namespace the
  // project's settings name: the line says where it actually goes.
  const int port = run.endpoints.sb_port;
  push("📨 Sending message to localhost:" + std::to_string(port) + "/" + queue + "…", LogLevel::Info);

  auto probe = co_await rt::tcp_connect("127.0.0.1", port, kProbeBound);
  std::optional<std::string> failure;
  if (probe.ok()) {
    ::close(*probe);
  } else if (!is_local_namespace(run.request.sb_namespace) && !run.files.emulator_configured) {
    failure = "SB Emulator is not running — start it from the toolbar first.";
  }
  if (!failure) {
    services::sb_amqp::AmqpOptions options;
    options.port = port;
    auto sent = co_await services::sb_amqp::send_amqp_message("localhost", queue, run.request.body, options);
    if (sent.ok()) {
      services::scenario::SendMessage step;
      step.queue = queue;
      step.body = run.request.body;
      step.content_type = "application/json";
      services::recorder::record(cells.runs.recorder, std::move(step));
      if (run.request.unkept_runs) {
        push("✅ Message sent", LogLevel::Ok);
        unkept_runs_line(cells, run.request);
        co_return;
      }
      push("✅ Message sent — waiting for workflow run…", LogLevel::Ok);
      co_await follow(cells, run, false, true, std::move(hold));
      co_return;
    }
    const std::string& e = sent.error();
    failure = contains(e, "Connection refused") || contains(e, "connect")
                  ? e + " — is the SB Emulator running? (start it from the toolbar)"
                  : e;
  }
  push("❌ Send failed: " + *failure, LogLevel::Error);
}

// A trigger nothing here can fire: said before anything is marked or read.
void no_route_line(const RunCells& cells, const RunRequest& request) {
  auto push = utils::make_push(cells.log);
  push("⛔ " + request.workflow + " cannot be run locally: " + request.no_route, LogLevel::Warn);
}

rt::Task<void> no_route(RunCells cells, Run run) {
  no_route_line(cells, run.request);
  co_return;
}

// The task of RUN's route; a route that stops without following drops the
// hold, which clears the running mark unless another run of the workflow is
// followed.
rt::Task<void> route_task(RunCells cells, Run run, RunningHold hold) {
  switch (run.request.route) {
    case TriggerRoute::Blob: return blob_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::Schedule: return schedule_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::Http: return http_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::ServiceBus: return service_bus_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::None: break;
  }
  return no_route(std::move(cells), std::move(run));
}

// Reads the files on the pool, then either opens the gate or sets the run's
// marks and takes its route.
rt::Task<void> run_task(RunCells cells, RunRequest request, fs::path project, services::LocalEndpoints endpoints) {
  if (request.route == TriggerRoute::None) {
    no_route_line(cells, request);
    co_return;
  }
  auto job = rt::blocking_result([project, request] { return read_run_files(project, request); });
  auto read = co_await std::move(job);
  auto push = utils::make_push(cells.log);
  if (!read.ok()) {
    push("❌ Cannot check whether " + request.workflow + " can run: " + read.error(), LogLevel::Error);
    co_return;
  }
  if (!read->readiness.ready()) {
    cells.runs.run_gate.set(std::move(read->readiness));
    co_return;
  }
  const std::string workflow = request.workflow;
  cells.detail_tab.set("Run");
  std::string since = mark_triggered(cells.runs, workflow, std::chrono::system_clock::now());
  Run run{std::move(request), std::move(since), std::move(*read), std::move(endpoints)};

  push("Triggering: " + workflow, LogLevel::Info);
  RunningHold hold(cells.runs.running_workflows, workflow);

  // The route is built first and awaited after: its parameters are
  // aggregates, which must not be created inside a co_await expression.
  rt::Task<void> route = route_task(std::move(cells), std::move(run), std::move(hold));
  co_await std::move(route);
}

rt::Task<void> keep_runs_task(utils::Console log, ui::Signal<std::optional<RunRequest>> dialog, std::string workflow,
                              fs::path project) {
  auto job = rt::blocking_result([project, workflow] { return services::run_request::keep_stateless_runs(project, workflow); });
  auto kept = co_await std::move(job);
  auto push = utils::make_push(log);
  const std::string setting = services::run_request::run_history_setting(workflow);
  const std::string value(services::run_request::kStatelessRunHistory);
  if (!kept.ok()) {
    push("❌ Could not add " + setting + " to local.settings.json: " + kept.error(), LogLevel::Error);
    co_return;
  }
  push("🔧 Added " + setting + " = " + value + " to local.settings.json — restart " +
           std::string(services::control_names::kFuncStart) + " so the host keeps " + workflow + "'s runs.",
       LogLevel::Ok);
  const auto& open = dialog.peek();
  if (open && open->workflow == workflow && open->unkept_runs) {
    dialog.update([](std::optional<RunRequest>& request) { request->unkept_runs.reset(); });
  }
}

}  // namespace

void handle_run(session::ProjectSession& ctx, RunRequest request, const std::filesystem::path& project_dir) {
  ctx.runs.run_dialog.set(std::nullopt);
  RunCells cells{ctx.runs, ctx.local.log, ctx.view.detail_tab};
  auto task = run_task(std::move(cells), std::move(request), project_dir, ctx.endpoints);
  ctx.tasks.spawn(std::move(task));
}

void handle_keep_runs(session::ProjectSession& ctx, const std::string& workflow,
                      const std::filesystem::path& project_dir) {
  ctx.tasks.spawn(keep_runs_task(ctx.local.log, ctx.runs.run_dialog, workflow, project_dir));
}

void record_run(const services::recorder::RecorderCell& recorder, const std::string& workflow,
                const std::string& trigger_name, const std::string& payload) {
  services::scenario::RunWorkflow step;
  step.workflow = workflow;
  step.trigger = trigger_name;
  step.body = payload;
  step.capture = std::nullopt;
  step.expect_trigger_error = false;
  services::recorder::record(recorder, std::move(step));
}

}  // namespace handlers::workflow_run
