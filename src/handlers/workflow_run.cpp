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
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "services/azurite_client.h"
#include "services/config.h"
#include "services/connection_diag.h"
#include "services/detail/definition_io.h"
#include "services/emulator_credentials.h"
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
using namespace std::chrono_literals;

constexpr auto kProbeBound = 400ms;

int& emulator_port() {
  static int port = 5672;
  return port;
}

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

std::optional<fs::path> definition_file(const fs::path& project, const std::string& workflow) {
  if (!services::detail::is_safe_segment(workflow)) return std::nullopt;
  return wf::resolve_logic_apps_dir(project) / workflow / "workflow.json";
}

// The cells the trigger task writes, as handles the task keeps alive.
struct RunCells {
  utils::Console log;
  RunsCell runs;
  ActionsCell actions;
  NameSetCell with_runs;
  MarksCell marks;
  services::recorder::RecorderCell recorder;
  std::optional<ActionsRunCell> actions_run;
};

struct RunRequest {
  std::string workflow;
  std::string trigger_name;
  std::string trigger_type;
  std::string input_queue;
  std::string payload;
  fs::path project;
  std::string since;  // the trigger time, RFC 3339
  bool schedule = false;
  bool http = false;
};

rt::Task<void> follow(const RunCells& cells, const RunRequest& req, bool blob, bool service_bus,
                      RunningHold hold) {
  co_await follow_run(req.workflow, req.since, cells.runs, cells.actions, cells.log, cells.with_runs, cells.marks,
                      blob, service_bus, std::move(hold), cells.actions_run);
}

// The lines that tell why the host does not know the workflow.
rt::Task<void> not_found_lines(const RunCells& cells, const RunRequest& req, const std::string& error) {
  if (!names_missing_workflow(error)) co_return;
  auto push = utils::make_push(cells.log);
  auto hints = co_await wf::not_found_hints(req.workflow);
  fs::path project = req.project;
  std::string workflow = req.workflow;
  auto job = rt::blocking([project, workflow] {
    return services::connection_diag::missing_endpoints_for_workflow(project, workflow);
  });
  auto gaps = co_await std::move(job);
  for (const auto& [connection, setting] : gaps) {
    push(services::emulator_credentials::mask_key_material("  hint: '" + connection + "' has empty '" + setting +
                                                          "' in local.settings.json — set it and restart func"),
         LogLevel::Warn);
  }
  for (auto& line : hints) push(std::move(line), LogLevel::Warn);
}

rt::Task<void> blob_route(RunCells cells, RunRequest req, std::string container, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  auto list_job = rt::blocking_result([container] { return azurite_client::list_blobs(container); });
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

  if (auto file = definition_file(req.project, req.workflow)) {
    fs::path path = *file;
    auto read_job = rt::blocking([path] { return services::detail::read_text(path); });
    auto source = co_await std::move(read_job);
    if (source.ok()) {
      std::vector<std::string> named = wf::extract_all_blob_containers(*source);
      auto containers_job = rt::blocking_result([] { return azurite_client::list_containers(); });
      auto listed = co_await std::move(containers_job);
      if (!listed.ok()) {
        push("❌ Cannot list the Azurite containers: " + listed.error() + " — is Azurite running?", LogLevel::Error);
        co_return;
      }
      bool missing = false;
      for (const auto& name : named) {
        if (std::find(listed->begin(), listed->end(), name) != listed->end()) continue;
        push("❌ Container '" + name + "' does not exist in Azurite — create it first (DB panel → Blobs → + Create).",
             LogLevel::Error);
        missing = true;
      }
      if (missing) co_return;
    }
  }
  push("👁 Watching '" + container + "' (" + std::to_string(files) + " file(s)) — polling for a run…", LogLevel::Info);
  co_await follow(cells, req, true, false, std::move(hold));
}

rt::Task<void> schedule_route(RunCells cells, RunRequest req, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  auto result = co_await wf::run_trigger_direct(req.workflow, req.trigger_name, req.payload);
  if (!result.ok()) {
    push("Trigger error: " + result.error(), LogLevel::Error);
    co_await not_found_lines(cells, req, result.error());
    co_return;
  }
  record_run(cells.recorder, req.workflow, req.trigger_name, req.payload);
  push("Run triggered (" + req.trigger_type + ")", LogLevel::Ok);
  co_await follow(cells, req, false, false, std::move(hold));
}

rt::Task<void> http_route(RunCells cells, RunRequest req, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  auto url = co_await wf::get_callback_url(req.workflow, req.trigger_name);
  if (!url.ok()) {
    push("Callback URL error: " + url.error(), LogLevel::Error);
    co_await not_found_lines(cells, req, url.error());
    co_return;
  }
  // The signature is a credential: the console shows the URL without it.
  push("$ curl -X POST \"" + wf::mask_signature(*url) + "\"", LogLevel::Info);
  auto run_id = co_await wf::trigger_workflow(*url, req.payload);
  if (!run_id.ok()) {
    push("Trigger error: " + run_id.error(), LogLevel::Error);
    co_await not_found_lines(cells, req, run_id.error());
    co_return;
  }
  record_run(cells.recorder, req.workflow, req.trigger_name, req.payload);
  push("Run started: " + *run_id, LogLevel::Ok);
  co_await follow(cells, req, false, false, std::move(hold));
}

rt::Task<void> service_bus_route(RunCells cells, RunRequest req, RunningHold hold) {
  auto push = utils::make_push(cells.log);
  if (req.input_queue.empty()) {
    push("This workflow is triggered by Service Bus — cannot resolve the queue name. Check ServiceBus_*QueueName in "
         "local.settings.json.",
         LogLevel::Warn);
    co_return;
  }
  const std::string project = req.project.string();
  const std::string workflow = req.workflow;
  auto queue_job = rt::blocking([project, workflow] { return services::sb_check::trigger_queue_for(project, workflow); });
  auto found = co_await std::move(queue_job);
  const std::string ns = found ? found->first : std::string();
  // The message goes to the emulator on this machine, whatever namespace the
  // project's settings name: the line says where it actually goes.
  const int port = emulator_port();
  push("📨 Sending message to localhost:" + std::to_string(port) + "/" + req.input_queue + "…", LogLevel::Info);

  auto probe = co_await rt::tcp_connect("127.0.0.1", port, kProbeBound);
  std::optional<std::string> failure;
  if (probe.ok()) {
    ::close(*probe);
  } else if (!is_local_namespace(ns)) {
    auto configured_job = rt::blocking([project] { return services::sb_check::is_emulator_configured(project); });
    if (!co_await std::move(configured_job)) failure = "SB Emulator is not running — start it from the toolbar first.";
  }
  if (!failure) {
    services::sb_amqp::AmqpOptions options;
    options.port = port;
    auto sent = co_await services::sb_amqp::send_amqp_message("localhost", req.input_queue, req.payload, options);
    if (sent.ok()) {
      services::scenario::SendMessage step;
      step.queue = req.input_queue;
      step.body = req.payload;
      step.content_type = "application/json";
      services::recorder::record(cells.recorder, std::move(step));
      push("✅ Message sent — waiting for workflow run…", LogLevel::Ok);
      co_await follow(cells, req, false, true, std::move(hold));
      co_return;
    }
    const std::string& e = sent.error();
    failure = contains(e, "Connection refused") || contains(e, "connect")
                  ? e + " — is the SB Emulator running? (start it from the toolbar)"
                  : e;
  }
  push("❌ Send failed: " + *failure, LogLevel::Error);
}

// Picks the route; a route that stops without following drops the hold, which
// clears the running mark unless another run of the workflow is followed.
rt::Task<void> trigger_task(RunCells cells, RunRequest req, RunningHold hold) {
  fs::path project = req.project;
  std::string workflow = req.workflow;
  std::string type = req.trigger_type;
  auto container_job = rt::blocking([project, workflow, type] { return blob_container_for(project, workflow, type); });
  auto container = co_await std::move(container_job);

  // Each route is built first and awaited after: its parameters are
  // aggregates, which must not be created inside a co_await expression.
  rt::Task<void> route = container ? blob_route(std::move(cells), std::move(req), std::move(*container), std::move(hold))
                         : req.schedule ? schedule_route(std::move(cells), std::move(req), std::move(hold))
                         : req.http     ? http_route(std::move(cells), std::move(req), std::move(hold))
                                        : service_bus_route(std::move(cells), std::move(req), std::move(hold));
  co_await std::move(route);
}

}  // namespace

void set_sb_emulator_port(int port) { emulator_port() = port; }
int sb_emulator_port() { return emulator_port(); }

void handle_run(screens::MainContext& ctx, const std::string& workflow, const std::string& trigger_name,
                const std::string& trigger_type, const std::string& input_queue, const std::string& payload,
                const std::filesystem::path& project_dir) {
  // Remembered before the readiness check, so a body typed into a run the
  // gate stops is offered again when the dialog reopens.
  if (!trim(payload).empty()) {
    services::config::update([&](services::config::AppConfig& config) {
      config.set_last_payload(project_dir.string(), workflow, payload);
    });
  }
  auto readiness = services::run_readiness::check(project_dir, workflow);
  ctx.run_dialog.set(std::nullopt);
  if (!readiness.ready()) {
    ctx.run_gate.set(std::move(readiness));
    return;
  }
  ctx.detail_tab.set("Run");
  ctx.workflows_with_runs.update([&](std::set<std::string>& set) { set.insert(workflow); });

  const auto trigger_time = std::chrono::system_clock::now();
  RunRequest req;
  req.workflow = workflow;
  req.trigger_name = trigger_name;
  req.trigger_type = trigger_type;
  req.input_queue = input_queue;
  req.payload = payload;
  req.project = project_dir;
  req.since = text::format_rfc3339(trigger_time);
  ctx.runs_since.update([&](std::map<std::string, std::string>& marks) { marks[workflow] = req.since; });

  const std::string type = text::to_lower(trigger_type);
  req.schedule = type == "schedule" || type == "recurrence";
  req.http = type == "http" || type == "request";

  utils::make_push(ctx.log)("Triggering: " + workflow, LogLevel::Info);
  RunningHold hold(ctx.running_workflows, workflow);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(trigger_time.time_since_epoch()).count();
  ctx.trigger_epochs.update([&](std::map<std::string, uint64_t>& epochs) {
    epochs[workflow] = since_epoch > 0 ? static_cast<uint64_t>(since_epoch) : 0;
  });

  RunCells cells{ctx.log, ctx.runs, ctx.actions, ctx.workflows_with_runs, ctx.runs_since, ctx.recorder, ctx.actions_run};
  auto task = trigger_task(std::move(cells), std::move(req), std::move(hold));
  if (ctx.tasks) {
    ctx.tasks->spawn(std::move(task));
  } else {
    ui::spawn(std::move(task));
  }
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

std::optional<std::string> blob_container_for(const std::filesystem::path& project_dir, const std::string& workflow,
                                              const std::string& trigger_type) {
  if (text::to_lower(trigger_type) != "serviceprovider") return std::nullopt;
  auto file = definition_file(project_dir, workflow);
  if (!file) return std::nullopt;
  auto source = services::detail::read_text(*file);
  if (!source.ok()) return std::nullopt;
  auto info = wf::read_blob_trigger_info(*source);
  if (!info) return std::nullopt;
  return info->container_path;
}

}  // namespace handlers::workflow_run
