/*
 * Runs one local Functions host from the click to its end. handle_start makes the quick checks and
 * spawns start_task as a follower of the process; the task checks the project, waits for the
 * storage ports, clears the management port, patches the connection files and launches. host_log
 * then turns output into console lines, and the child's end handler restores connections.json. The
 * order matters: the patch comes after the last check that can refuse, and after the action that
 * undoes it has been registered.
 */
#include "handlers/func_start.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "handlers/detail/service_child.h"
#include "handlers/detail/text.h"
#include "handlers/func_readiness.h"
#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/rt/time.h"
#include "platform/text/escape.h"
#include "platform/text/unicode.h"
#include "services/bundle_cache.h"
#include "services/connections_snapshot.h"
#include "services/host_prepare.h"
#include "services/inline_js.h"
#include "services/port_owner.h"
#include "services/tool_commands.h"
#include "services/control_names.h"

namespace handlers::func_start {
namespace {

namespace fs = std::filesystem;
using detail::contains;
using detail::join;
using namespace std::chrono_literals;
using services::LogLevel;
using services::process::ManagedProcess;
using services::process::OutputLine;
using services::process::ServiceState;
using services::process::SharedProcess;

// Six rounds, each followed by a 500 ms pause while a port is closed, make 3 s of waiting; a probe
// that gets no answer adds up to 1 s.
constexpr auto kAzuriteAttempts = 6;
constexpr auto kAzuriteRetry = 500ms;
constexpr auto kProbeBound = 1000ms;

// Created on first use and not locked, so reads and writes belong on the UI thread. start_task
// takes its copy there before it hands values to pool jobs.
HostSettings& settings_slot() {
  static HostSettings settings;
  return settings;
}

// The error_code overload makes a failed stat read as false instead of throwing, so a path that
// cannot be examined counts as absent.
bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// ---- the host-log pump ----

enum class Explained { CoreTools, FunctionConnections, InlineJs, Prebuild, Bundle, Count };

// The two fields are independent: a line can be shown and explained, hidden but explained, or
// dropped with no word.
struct Pumped {
  std::optional<LogLevel> shown;  // the line itself; nullopt: not shown
  std::optional<Explained> explain;
};

// The first match wins, so the order of the tests is part of the result. Known failures are tested
// before the fallback, which goes by stream alone: a bundle error on stdout is still shown as
// Error, while an unknown line there is Info.
Pumped classify(const OutputLine& line) {
  const std::string& t = line.text;
  if (contains(t, "Error extracting zip file") ||
      (contains(t, "Azure.Functions.Cli") && contains(t, "no such file or directory"))) {
    return {LogLevel::Error, Explained::CoreTools};
  }
  // The explanation stands in for the raw line. Since host_log explains a cause once, later
  // repeats of this line leave no trace in the console.
  if (contains(t, "functionConnections") && contains(t, "cannot be parsed")) {
    return {std::nullopt, Explained::FunctionConnections};
  }
  // Both phrases are needed for the first case: "Workflow processing failed" without
  // "functionConnections" falls through to the tests below and is shown.
  if ((contains(t, "Workflow processing failed") && contains(t, "functionConnections")) ||
      contains(t, "Host unavailable after check") || contains(t, "cannot be changed from 'Stateless' to 'Stateful'")) {
    return {std::nullopt, std::nullopt};
  }
  if (services::inline_js::is_inline_js_worker_error(t)) return {LogLevel::Error, Explained::InlineJs};
  if (services::bundle_cache::is_missing_prebuild(t)) return {LogLevel::Error, Explained::Prebuild};
  if (services::bundle_cache::is_bundle_error(t)) return {LogLevel::Error, Explained::Bundle};
  return {line.from_stderr ? LogLevel::Error : LogLevel::Info, std::nullopt};
}

std::pair<std::string, LogLevel> explanation(Explained e) {
  switch (e) {
    case Explained::CoreTools:
      return {std::string("❌ The Core Tools install is incomplete — `func` is on PATH but the CLI it downloads at "
                          "install time is missing. Reinstall with: ") +
                  kInstallCommand,
              LogLevel::Error};
    case Explained::FunctionConnections:
      return {"⚠ functionConnections: @{appsetting(...)} interpolation in function.id is not supported locally — "
              "triggerUrl is used for invocation and is unaffected.",
              LogLevel::Warn};
    case Explained::InlineJs:
      return {"⚠ That 'actively refused (localhost:PORT)' is the inline-JavaScript (Node language worker) failing "
              "to start — not your workflow. Check Node.js is installed and on PATH, then restart func.",
              LogLevel::Warn};
    case Explained::Prebuild:
      return {"⚠ The extension bundle ships no build of this native module for your platform/Node version — "
              "inline-JavaScript actions will fail. Clearing the bundle cache will NOT help (it re-downloads the same "
              "bundle). Workflows without a JavaScriptCode action are unaffected.",
              LogLevel::Warn};
    case Explained::Bundle:
      return {"⚠ Extension bundle cache looks corrupt. Click ⟳ Clear bundle cache (next to func), then Start again "
              "— func will re-download it.",
              LogLevel::Warn};
    // Count is the size of host_log's flag array, not a cause. It leaves the switch and yields the
    // empty Info line.
    case Explained::Count: break;
  }
  return {"", LogLevel::Info};
}

// Restores connections.json in the application folder and says what happened.
rt::Task<void> restore_connections(fs::path project, utils::Pusher push) {
  // application_folder stats files, so the folder is worked out inside the job and not on the UI
  // thread.
  auto job =
      rt::blocking_result([project] { return services::connections_snapshot::restore(application_folder(project)); });
  auto restored = co_await std::move(job);
  if (!restored.ok()) {
    push("  ⚠ Could not restore connections.json (" + restored.error() + ") — it is still patched for local use",
         LogLevel::Warn);
    co_return;
  }
  using services::connections_snapshot::Restore;
  switch (restored->kind) {
    case Restore::Nothing:
      break;
    case Restore::Restored:
      push("  ✓ Restored connections.json to its committed state", LogLevel::Info);
      break;
    case Restore::RestoredStart:
      push("  ✓ Restored connections.json to what it held before this start; its committed text is kept in " +
               restored->committed,
           LogLevel::Info);
      break;
    case Restore::KeptEdited:
      push("  ⚠ connections.json was edited while func ran — not restored; committed copy in " + restored->committed,
           LogLevel::Warn);
      break;
    case Restore::InUse:
      push("  ℹ connections.json is patched for a host that " + restored->owner + " runs — left to it",
           LogLevel::Info);
      break;
  }
}

// The host-log pump of one started host: each line as classified, and each
// known failure explained once.
std::function<void(OutputLine)> host_log(utils::Pusher push) {
  // Held by shared_ptr because std::function may copy the lambda, and all copies must see the same
  // flags. make_shared starts them all false, and each launch calls host_log anew, so a restarted
  // host has its failures explained again.
  auto told = std::make_shared<std::array<bool, static_cast<size_t>(Explained::Count)>>();
  return [push = std::move(push), told](OutputLine line) {
    const Pumped p = classify(line);
    // The raw line goes first, so its explanation appears beneath it.
    if (p.shown) push(line.text, *p.shown);
    if (p.explain && !(*told)[static_cast<size_t>(*p.explain)]) {
      (*told)[static_cast<size_t>(*p.explain)] = true;
      auto [text, level] = explanation(*p.explain);
      push(std::move(text), level);
    }
  };
}

// ---- the start ----

struct Checked {
  fs::path app;
  std::optional<proc::Command> command;  // nullopt: refused
  // check_project sets either this or `command`, not both; start_task dereferences `command` on
  // that ground.
  std::optional<std::pair<std::string, LogLevel>> refusal;
};

// Runs on the pool. The settings file is tested before the tool, so a project that lacks both is
// told about the settings file.
Checked check_project(const fs::path& project, const std::optional<services::runtime_manager::ToolRoots>& roots) {
  Checked out;
  out.app = application_folder(project);
  if (!file_exists(out.app / "local.settings.json")) {
    out.refusal = {"⚠ local.settings.json not found in " + out.app.string() + " — func start requires it.",
                   LogLevel::Warn};
    return out;
  }
  proc::Command cmd = roots ? services::tool_commands::func_start(out.app, *roots)
                            : services::tool_commands::func_start(out.app);
  // A plain "func" left in argv[0] is taken as a tool that was not found. The empty test has to
  // come first, as argv[0] of an empty vector is out of range.
  if (cmd.argv.empty() || cmd.argv[0] == "func") {
    out.refusal = {std::string("❌ Azure Functions Core Tools (`func`) not found. Install it with: ") + kInstallCommand,
                   LogLevel::Error};
    return out;
  }
  out.command = std::move(cmd);
  return out;
}

// The first of PORTS on 127.0.0.1 that refuses, each probe bounded.
rt::Task<std::vector<int>> refusing(std::vector<int> ports, bool all) {
  // An empty result means that all ports accepted. With A open and B and C closed, the answer is
  // {B} when ALL is false and {B, C} when it is true.
  std::vector<int> out;
  for (int port : ports) {
    auto probe = co_await rt::tcp_connect("127.0.0.1", port, kProbeBound);
    // The connection served as a probe only; its descriptor belongs to this function and is closed
    // at once, or each round would leave one open per answering port.
    if (probe.ok()) {
      ::close(*probe);
      continue;
    }
    out.push_back(port);
    if (!all) break;
  }
  co_return out;
}

// Held by value, because the task runs on long after the click handler has returned.
struct Start {
  services::LocalEndpoints endpoints;
  StateCell func_state;
  // Weak because the task is itself a follower of this process: a strong reference would let the
  // process be kept alive by its own task.
  std::weak_ptr<ManagedProcess> holder;
  WorkflowsCell workflows;
  NamesCell workflows_with_runs;
  MarksCell runs_since;
  utils::Console log;
  fs::path project;
  ListingCell listing;
};

rt::Task<void> start_task(Start s) {
  const utils::Pusher push = utils::make_push(s.log);
  // A copy, so one start keeps the same tools and grace period even if the settings are replaced
  // while it waits.
  const HostSettings settings = host_settings();

  auto check_job = rt::blocking([project = s.project, roots = settings.tool_roots] {
    return check_project(project, roots);
  });
  Checked checked = co_await std::move(check_job);
  if (checked.refusal) {
    // Neither the state nor the listing has been touched yet, so a refusal here has nothing to set
    // back. The refusals further down must set Stopped themselves.
    push(checked.refusal->first, checked.refusal->second);
    co_return;
  }
  const fs::path app = checked.app;

  s.func_state.set(ServiceState::Starting);
  s.listing.set(services::workflows::WorkflowListing::Waiting);
  bool ready = false;
  for (int attempt = 1; attempt <= kAzuriteAttempts && !ready; ++attempt) {
    // One closed port is reason enough to wait, so this probe stops at the first.
    ready = (co_await refusing(s.endpoints.azurite_ports(), false)).empty();
    if (ready) break;
    if (attempt == 1) push("Waiting for Azurite storage services…", LogLevel::Info);
    co_await rt::sleep(kAzuriteRetry);
  }
  if (!ready) {
    // Probes all ports so that the message can name each closed one. It is also a last try: if
    // they all accept by now, the start goes on.
    const std::vector<int> closed = co_await refusing(s.endpoints.azurite_ports(), true);
    if (!closed.empty()) {
      std::vector<std::string> names;
      for (int port : closed) names.push_back(std::to_string(port));
      push("⚠ Azurite port(s) " + join(names, ", ") + " not responding — click the " + std::string(services::control_names::kAzurite) +
               " block to stop it, then again to start it.",
           LogLevel::Error);
      s.func_state.set(ServiceState::Stopped);
      co_return;
    }
  }

  // The listener's owner is judged by a test built from the application folder. The outcomes Ours
  // and Foreign end the start below; any other lets it continue.
  auto clear_job = rt::blocking_result([port = static_cast<std::uint16_t>(s.endpoints.management_port), app] {
    return services::port_owner::kill_listener(port, services::port_owner::cwd_inside(app.string()));
  });
  auto answer = co_await std::move(clear_job);
  const auto cleared = std::move(answer).value_or(services::port_owner::Cleared{});
  if (cleared.kind == services::port_owner::ClearKind::Ours) {
    s.func_state.set(ServiceState::Stopped);
    push("⛔ Port " + std::to_string(s.endpoints.management_port) +
             " is held by the Functions host another window of this program runs for " +
             services::port_owner::describe(cleared.owner) + " — stop it there first.",
         LogLevel::Error);
    co_return;
  }
  if (cleared.kind == services::port_owner::ClearKind::Foreign) {
    s.func_state.set(ServiceState::Stopped);
    push("⛔ Port " + std::to_string(s.endpoints.management_port) + " is held by another program (PID " +
             std::to_string(cleared.owner.pid) + ", " + services::port_owner::describe(cleared.owner) +
             ") — stop it first.",
         LogLevel::Error);
    co_return;
  }

  // The project is patched only once nothing stands in the host's way, so a
  // refused start leaves connections.json as committed. From here on, an end
  // the handlers do not see (the screen closed, the program ending) puts it
  // back too.
  if (auto process = s.holder.lock()) {
    // The folder is captured by value, since this may run after the task has gone. The locked
    // reference ends with this block, so the process is not held across the awaits that follow.
    process->set_after_end([app] { (void)services::connections_snapshot::restore(app); });
  }
  // A Stop while this job waits for a pool thread or runs has the folder put
  // back: the patch is then skipped, or waited for and undone.
  const auto ticket = services::connections_snapshot::patch_ticket(app);
  // The callback fills `lines` before patch_in_turn returns. When the patch is skipped the
  // callback does not run and no preparation lines are printed.
  auto prep_job = rt::blocking_result([app, ticket] {
    std::vector<services::host_prepare::PrepLine> lines;
    services::connections_snapshot::patch_in_turn(app, ticket, [&] { lines = services::host_prepare::prepare(app); });
    return lines;
  });
  auto prepared = co_await std::move(prep_job);
  for (auto& line : std::move(prepared).value_or({})) push(std::move(line.text), line.level);
  {
    // This scan only gives advice: if it fails, the list is empty and the launch goes on.
    auto js_job =
        rt::blocking_result([project = s.project] { return services::inline_js::workflows_with_inline_js(project); });
    auto answer = co_await std::move(js_job);
    const auto js = std::move(answer).value_or({});
    if (!js.empty()) {
      push("  ℹ " + std::to_string(js.size()) + " workflow(s) use inline JavaScript (" + join(js, ", ") +
               "). These run in the Node language worker — ensure Node.js is installed. If a run fails with "
               "'actively refused (localhost:PORT)', that's the JS worker not starting, not your workflow.",
           LogLevel::Info);
    }
  }

  // For the reader to see or paste; the child below gets its program, arguments and folder as
  // separate fields.
  push("$ cd " + text::shell_word(text::lossy_utf8(app.string())) + " && func start", LogLevel::Info);

  // Locked again after the last await, because the holder may have gone in the meantime.
  auto process = s.holder.lock();
  if (!process) co_return;
  const proc::Command& cmd = *checked.command;
  detail::ServiceChild child;
  child.service = "func start";
  child.program = cmd.argv[0];
  // Skips argv[0], which `program` carries. The range is valid because check_project refused an
  // empty argv.
  child.args.assign(cmd.argv.begin() + 1, cmd.argv.end());
  child.cwd = app;
  // Makes the optional present before the loop appends through it, even when env_set turns out
  // empty.
  child.env.emplace();
  for (const auto& [name, value] : cmd.env_set) child.env->emplace_back(name, value);
  // WHY is the system's error text; the Unix and the Windows wording for a missing file both add
  // the install command.
  child.refused = [](const std::string& why) {
    const bool missing = contains(why, "No such file or directory") || contains(why, "cannot find the file");
    return "func start error: " + why + (missing ? std::string(" — reinstall it with: ") + kInstallCommand : "");
  };
  child.on_line = host_log(push);
  // A factory: the restore task is made when the host ends, from its own copies of the project
  // path and the pusher.
  child.on_end = [project = s.project, push] { return restore_connections(project, push); };
  // A host that has gone has no workflows to wait for.
  child.alongside = [in = func_readiness::WatchInputs{s.project, app, s.log, s.workflows, s.workflows_with_runs,
                                                      s.runs_since, s.endpoints, s.listing}] {
    // watch takes its inputs by value, so the task does not depend on this closure staying alive.
    return func_readiness::watch(in);
  };
  child.tail_on_start_failure = false;
  child.stop_grace = settings.stop_grace;
  const bool launched = detail::start_service_child(s.func_state, process, s.log, std::move(child));
  if (launched) {
    push("func start launched — waiting for workflows…", LogLevel::Ok);
  } else {
    // No host came up, so the restore below does the undoing and reports it; the silent end action
    // is no longer needed.
    process->set_after_end(nullptr);
  }
  // Followers hold the holder only weakly, also across the restore below.
  process.reset();
  if (!launched) co_await restore_connections(s.project, push);
}

}  // namespace

const HostSettings& host_settings() { return settings_slot(); }
void set_host_settings(HostSettings settings) { settings_slot() = std::move(settings); }

fs::path application_folder(const fs::path& project) {
  for (const fs::path& candidate : {project, project / "logic_apps", project / "logic-apps"}) {
    if (file_exists(candidate / "host.json")) return candidate;
  }
  // A missing host.json is not an error here: check_project goes on with PROJECT and looks for
  // local.settings.json there.
  return project;
}

void handle_start(const services::LocalEndpoints& endpoints, StateCell azurite_state, StateCell func_state,
                  SharedProcess func_process, WorkflowsCell workflows, NamesCell workflows_with_runs,
                  MarksCell runs_since, utils::Console log, const fs::path& project, ListingCell listing) {
  const utils::Pusher push = utils::make_push(log);
  if (azurite_state.peek() != ServiceState::Running) {
    push("⚠ Start Azurite first — func start needs blob/queue/table storage.", LogLevel::Warn);
    return;
  }
  // A held process is refused, not restarted; the user has to stop it first.
  if (func_process->holds()) {
    push("func start error: Process already started", LogLevel::Error);
    return;
  }
  // A start still preparing gives way to this one.
  func_process->followers().cancel();
  // Must follow the cancel, which would otherwise take the new task with it. Start is filled by
  // position, so the arguments keep the order of its fields, and func_process turns into the weak
  // holder there.
  func_process->followers().spawn(start_task(Start{endpoints, std::move(func_state), func_process,
                                                   std::move(workflows), std::move(workflows_with_runs),
                                                   std::move(runs_since), std::move(log), project,
                                                   std::move(listing)}));
}

// Takes its parameters by value, since it suspends; the shared pointer keeps the process alive
// until the stop has finished.
rt::Task<void> handle_stop(StateCell func_state, SharedProcess func_process, utils::Console log, fs::path project) {
  const utils::Pusher push = utils::make_push(log);
  auto stopped = co_await func_process->stop(host_settings().stop_grace);
  if (stopped.ok()) {
    func_state.set(ServiceState::Stopped);
    push("func start stopped.", LogLevel::Warn);
  } else {
    push("Error: " + stopped.error(), LogLevel::Error);
  }
  // Waits for the stop to return, so that a host which did end no longer has the file in use, and
  // runs after a failed stop as well.
  co_await restore_connections(std::move(project), push);
}

}  // namespace handlers::func_start
