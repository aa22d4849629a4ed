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

rt::Task<void> blob_route(RunCells cells, Run run, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  const std::string container = run.request.blob_container.value_or("");
  const int blob_port = run.endpoints.blob_port;
  auto list_job =
      rt::blocking_result([blob_port, container] { return azurite_client::list_blobs(blob_port, container); });
  auto blobs = co_await std::move(list_job);
  // A listing that failed says nothing about the container's content.
  if (!blobs.ok()) {
    push("❌ Cannot list container '" + container + "': " + blobs.error() + " — is Azurite running?",
         LogLevel::Error);
    co_return;
  }
  std::size_t files = 0;
  for (const auto& blob : *blobs) files += !blob.name.ends_with(".keep");
  if (files == 0) {
    push("❌ Container '" + container + "' is empty — upload a file first.", LogLevel::Error);
    co_return;
  }

  if (const auto& named = run.files.named_containers) {
    auto containers_job = rt::blocking_result([blob_port] { return azurite_client::list_containers(blob_port); });
    auto listed = co_await std::move(containers_job);
    if (!listed.ok()) {
      push("❌ Cannot list the Azurite containers: " + listed.error() + " — is Azurite running?", LogLevel::Error);
      co_return;
    }
    bool missing = false;
    for (const auto& name : *named) {
      if (std::find(listed->begin(), listed->end(), name) != listed->end()) continue;
      push("❌ Container '" + name + "' does not exist in Azurite — create it first (DB panel → Blobs → + Create).",
           LogLevel::Error);
      missing = true;
    }
    if (missing) co_return;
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
    push("This workflow is triggered by Service Bus — cannot resolve the queue name. Check ServiceBus_*QueueName in "
         "local.settings.json.",
         LogLevel::Warn);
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

// The task of RUN's route; a route that stops without following drops the
// hold, which clears the running mark unless another run of the workflow is
// followed.
rt::Task<void> route_task(RunCells cells, Run run, RunningHold hold) {
  switch (run.request.route) {
    case TriggerRoute::Blob: return blob_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::Schedule: return schedule_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::Http: return http_route(std::move(cells), std::move(run), std::move(hold));
    case TriggerRoute::ServiceBus: break;
  }
  return service_bus_route(std::move(cells), std::move(run), std::move(hold));
}

// Reads the files on the pool, then either opens the gate or sets the run's
// marks and takes its route.
rt::Task<void> run_task(RunCells cells, RunRequest request, fs::path project, services::LocalEndpoints endpoints) {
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

}  // namespace

void handle_run(session::ProjectSession& ctx, RunRequest request, const std::filesystem::path& project_dir) {
  ctx.runs.run_dialog.set(std::nullopt);
  RunCells cells{ctx.runs, ctx.local.log, ctx.view.detail_tab};
  auto task = run_task(std::move(cells), std::move(request), project_dir, ctx.endpoints);
  ctx.tasks.spawn(std::move(task));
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
