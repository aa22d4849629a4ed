/*
 * Starts, stops and resets the local Azurite child process. A start is spawned as a follower of
 * the managed process: it waits for the previous child to be let go, clears or shares the blob
 * port, prepares the program and data folder on the blocking pool, then hands a filled
 * ServiceChild to the service launcher, which gets the readiness watch as a callback. The state
 * cell is what the parts share. A reset stops the Functions host and Azurite, wipes the data, goes
 * through the same start, and polls that cell until it reads Running before it restarts the host.
 */
#include "handlers/azurite.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "handlers/detail/service_child.h"
#include "platform/proc/capture.h"
#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "services/azurite_health.h"
#include "services/detail/private_dir.h"
#include "services/azurite_noise.h"
#include "services/port_owner.h"
#include "services/service_record.h"

namespace handlers::azurite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::LogLevel;
using services::process::ManagedProcess;
using services::process::OutputLine;
using services::process::ServiceState;
using services::process::SharedProcess;

// Ten checks 300 ms apart give a killed listener about 3 s to let go of the port.
constexpr int kKillChecks = 10;
constexpr auto kKillPause = 300ms;
// 30 passes of 500 ms make the 15 s that the warning in readiness quotes, and with the slow passes
// 360 make its 3 min. Both figures are written out in the messages, so change them together with
// these constants.
constexpr int kReadyPasses = 30;
// On a busy machine Azurite may take far longer than the first bound to
// bind: a child still running is waited for up to this many passes more.
constexpr int kSlowReadyPasses = 330;
constexpr auto kReadyPause = 500ms;
constexpr int kResetPortChecks = 3;
constexpr auto kResetPortPause = 100ms;
// 40 checks of 250 ms: a reset gives the fresh Azurite about 10 s to reach Running.
constexpr int kResetRunningChecks = 40;
constexpr auto kResetRunningPause = 250ms;
constexpr const char* kTelemetrySwitch = "--disableTelemetry";

// What a running Azurite is started as: its commands, or the script Node
// runs for them.
std::vector<std::string> entry_points() {
  return {"azurite", "azurite-blob", "azurite-queue", "azurite-table", "azurite.js"};
}

// Built on first use, so it does not depend on the initialisation order of other files. Nothing
// locks it: a write must not overlap a read on another thread.
AzuriteSettings& settings_slot() {
  static AzuriteSettings settings;
  return settings;
}

std::string as_text(const fs::path& p) { return text::lossy_utf8(p.string()); }

// What the pool prepared for a start.
struct Prepared {
  // These defaults also stand when the pool job itself fails: start_task then goes on with the
  // bare program name, without the telemetry switch.
  std::string program = "azurite";
  bool telemetry_switch = false;
  std::optional<std::string> refused;  // the data folder must not be used
};

// Whether PROGRAM's --help offers the switch that turns its telemetry off
// (older releases do not have it). Asked once per program path; a probe that
// timed out or could not run is no answer and is asked again next time.
// Blocking.
bool offers_telemetry_switch(const std::string& program, std::chrono::milliseconds bound) {
  static std::mutex mutex;
  // Never freed, so a pool thread still probing while the program exits cannot touch a destroyed
  // map.
  static auto* known = new std::map<std::string, bool>();
  {
    // The lock is released before the probe runs, so a slow --help does not hold up lookups of
    // other programs. Two callers may then probe the same program at once; both store their answer
    // under the same key.
    std::lock_guard lock(mutex);
    if (auto it = known->find(program); it != known->end()) return it->second;
  }
  proc::Command help;
  help.argv = {program, "--help"};
  help.env_set["PATH"] = services::process::rich_path();
  auto ran = proc::run_capture(help, bound);
  if (!ran || ran->timed_out) return false;
  // Both streams are searched, since help text may go to either. The exit code is not looked at: a
  // run that ended in time counts as an answer and is remembered.
  const bool offered = (ran->out + ran->err).find(kTelemetrySwitch) != std::string::npos;
  std::lock_guard lock(mutex);
  (*known)[program] = offered;
  return offered;
}

Prepared prepare(const AzuriteSettings& s, const services::LocalEndpoints& endpoints) {
  Prepared out;
  out.program = s.tool_roots ? services::runtime_manager::resolve_tool("azurite", *s.tool_roots)
                             : services::runtime_manager::resolve_tool("azurite");
  out.telemetry_switch = offers_telemetry_switch(out.program, s.help_bound);
  // The folder is settled before the log is emptied, so a refused folder returns with nothing
  // truncated.
  if (auto made = services::detail::ensure_private_dir(endpoints.azurite_dir); !made) {
    out.refused = made.error();
    return out;
  }
  // A fresh debug log per start; a link planted there is not followed.
  (void)services::detail::empty_file_nofollow(endpoints.azurite_log());
  return out;
}

std::string refusal_line(const fs::path& dir, const std::string& why) {
  return "❌ Azurite's data folder " + as_text(dir) + " cannot be used: " + why +
         ". Remove it, then start Azurite again.";
}

// One pass after another until all three ports accept (true), or the passes
// run out (false, said why). The watch runs only while the child does, so
// past the first bound it is still starting, and is left to.
rt::Task<bool> readiness(utils::Console log, services::LocalEndpoints endpoints) {
  const utils::Pusher push = utils::make_push(log);
  for (int pass = 0; pass < kReadyPasses + kSlowReadyPasses; ++pass) {
    if (pass == kReadyPasses) {
      push("⏳ Azurite is still starting: its ports have not bound after 15 s (the machine may be busy). Waiting…",
           LogLevel::Warn);
    }
    // The pause comes before the probe, so a new child gets 500 ms before its first check, and the
    // warning above appears after 30 full pauses.
    co_await rt::sleep(kReadyPause);
    bool all = true;
    for (int port : endpoints.azurite_ports()) {
      // One refusing port ends the pass, and the next pass begins again with the first port. True
      // therefore means that all the ports accepted within a single pass.
      if (!co_await detail::port_accepts(port)) {
        all = false;
        break;
      }
    }
    if (all) {
      push("Azurite ready — blob :" + std::to_string(endpoints.blob_port) + "  queue :" +
               std::to_string(endpoints.queue_port) + "  table :" + std::to_string(endpoints.table_port),
           LogLevel::Ok);
      co_return true;
    }
  }
  push("⚠ Azurite ran for 3 min without binding its ports — stopped it. Check the Azurite tab for errors.",
       LogLevel::Error);
  co_return false;
}

// The stop of HOLDER's Azurite another window asks for, while it is held.
rt::Task<void> stop_held(StateCell state, std::weak_ptr<ManagedProcess> holder, utils::Console log) {
  // The locked pointer moves into handle_stop and keeps the process alive until the stop is done.
  // If the holder is already gone there is nothing to stop.
  if (auto process = holder.lock()) co_await handle_stop(std::move(state), std::move(process), std::move(log));
}

// Arguments are taken by value because the coroutine outlives the call that spawned it. The holder
// is weak since this task runs among that process's own followers, and a strong pointer would let
// the process keep itself alive. The exits that report an error set the state to Stopped first, so
// the cell does not stay at a start that has ended.
rt::Task<void> start_task(services::LocalEndpoints endpoints, StateCell state, std::weak_ptr<ManagedProcess> holder,
                          utils::Console log, std::string project) {
  const utils::Pusher push = utils::make_push(log);
  const AzuriteSettings s = azurite_settings();
  const std::string blob = std::to_string(endpoints.blob_port);
  // Must come before the port probe: a child of this process that is still shutting down could
  // otherwise be found there as the port's holder.
  co_await detail::until_released(holder, s.stop_grace);

  if (co_await detail::port_accepts(endpoints.blob_port)) {
    services::port_owner::Cleared cleared;
    // Finding and killing the listener can block, so it runs on the pool. The entry points are
    // what tells an Azurite from another program.
    auto job = rt::blocking_result([port = endpoints.blob_port] {
      return services::port_owner::kill_listener(static_cast<std::uint16_t>(port),
                                                 services::port_owner::runs_program(entry_points()));
    });
    auto ran = co_await std::move(job);
    if (ran) cleared = std::move(*ran);
    // Another window's Azurite serves this one too.
    if (cleared.kind == services::port_owner::ClearKind::Ours) {
      detail::use_running(endpoints.blob_port, "Azurite", std::move(project), holder, state, std::move(log));
      co_return;
    }
    if (cleared.kind == services::port_owner::ClearKind::Foreign) {
      state.set(ServiceState::Stopped);
      push("⛔ Port " + blob + " is held by another program (PID " + std::to_string(cleared.owner.pid) + ", " +
               services::port_owner::describe(cleared.owner) + ") — stop it first.",
           LogLevel::Error);
      co_return;
    }
    // Other outcomes than Killed also reach the wait below, without the warning, because the port
    // may have come free by itself since the probe. A port that frees before the third check costs
    // 900 ms; one still taken after the tenth ends the start.
    const bool killed = cleared.kind == services::port_owner::ClearKind::Killed;
    if (killed) push("Port " + blob + " already in use — killing stale azurite process…", LogLevel::Warn);
    bool freed = false;
    for (int check = 0; check < kKillChecks && !freed; ++check) {
      co_await rt::sleep(kKillPause);
      freed = !co_await detail::port_accepts(endpoints.blob_port);
    }
    if (!freed) {
      state.set(ServiceState::Stopped);
      push(killed ? "⚠ Port " + blob + " still in use after killing azurite. Another process may be using it."
                  : "⛔ Port " + blob + " is held by another program — stop it first.",
           LogLevel::Error);
      co_return;
    }
  }

  Prepared prepared;
  auto job = rt::blocking_result([s, endpoints] { return prepare(s, endpoints); });
  auto ran = co_await std::move(job);
  if (ran) prepared = std::move(*ran);
  if (prepared.refused) {
    state.set(ServiceState::Stopped);
    push(refusal_line(endpoints.azurite_dir, *prepared.refused), LogLevel::Error);
    co_return;
  }

  std::vector<std::string> args = azurite_args(endpoints);
  // Offline, its telemetry fails every few minutes and buries the console.
  if (prepared.telemetry_switch) args.emplace_back(kTelemetrySwitch);
  // The echo is for reading only. The child gets the arguments as a vector, so a folder name with
  // a space stays one argument there.
  std::string echo = "$ " + prepared.program;
  for (const auto& a : args) echo += " " + a;
  push(std::move(echo), LogLevel::Info);

  // Locked only now, after the awaits, during which the owner may have dropped the process. In
  // that case no child is launched.
  auto process = holder.lock();
  if (!process) co_return;
  detail::ServiceChild child;
  child.service = "Azurite";
  child.program = prepared.program;
  child.args = args;
  child.refused = [](const std::string& why) { return "Azurite error: " + why; };
  // Runs long after start_task has returned, so it holds its own copy of push. Blank lines and
  // access lines classed as noise are dropped before they reach the console.
  child.on_line = [push](OutputLine line) {
    if (text::trim_white_space(line.text).empty()) return;
    if (services::azurite_noise::is_noise(services::azurite_noise::access_line_noise(line.text))) return;
    push(std::move(line.text), LogLevel::Info);
  };
  // A plain lambda that calls a coroutine with by-value parameters. If the lambda were the
  // coroutine itself, its captures would die with the closure while the watch is suspended. The
  // stop callback below follows the same pattern.
  child.ready = [log, endpoints] { return readiness(log, endpoints); };
  // Its output is in the console already.
  child.tail_on_start_failure = false;
  child.stop_grace = s.stop_grace;
  child.port = endpoints.blob_port;
  child.project = std::move(project);
  child.stop = [state, holder, log] { return stop_held(state, holder, log); };
  (void)detail::start_service_child(state, process, log, std::move(child));
}

}  // namespace

const AzuriteSettings& azurite_settings() { return settings_slot(); }
// A start or reset already under way keeps the copy it took. A stop reads the grace period when it
// runs, so it sees the new value.
void set_azurite_settings(AzuriteSettings settings) { settings_slot() = std::move(settings); }

std::vector<std::string> azurite_args(const services::LocalEndpoints& e) {
  std::vector<std::string> args{"--location", as_text(e.azurite_dir), "--debug", as_text(e.azurite_log()),
                                "--skipApiVersionCheck", "--loose"};
  // Port switches are added only for ports that differ from the defaults. With just the queue port
  // moved to 11001, the list ends in --loose --queuePort 11001.
  if (e.blob_port != e.kBlobPort) args.insert(args.end(), {"--blobPort", std::to_string(e.blob_port)});
  if (e.queue_port != e.kQueuePort) args.insert(args.end(), {"--queuePort", std::to_string(e.queue_port)});
  if (e.table_port != e.kTablePort) args.insert(args.end(), {"--tablePort", std::to_string(e.table_port)});
  return args;
}

void handle_start(const services::LocalEndpoints& endpoints, StateCell state, SharedProcess process,
                  utils::Console log, std::string project) {
  // With no child held, remaining followers belong to an earlier start, and they are cancelled so
  // that two starts do not compete for the port. With a child held they are left alone, and the
  // new task waits in until_released.
  if (!process->holds()) process->followers().cancel();
  process->followers().spawn(start_task(endpoints, std::move(state), process, std::move(log), std::move(project)));
}

rt::Task<void> handle_stop(StateCell state, SharedProcess process, utils::Console log) {
  const utils::Pusher push = utils::make_push(log);
  // The state changes only when the stop succeeds; after a failure it keeps its value and the
  // console gets the error.
  auto stopped = co_await process->stop(azurite_settings().stop_grace);
  if (stopped.ok()) {
    state.set(ServiceState::Stopped);
    push("Azurite stopped.", LogLevel::Warn);
  } else {
    push("Error: " + stopped.error(), LogLevel::Error);
  }
}

rt::Task<void> handle_reset(services::LocalEndpoints endpoints, StateCell azurite_state, SharedProcess azurite_process,
                            StateCell func_state, SharedProcess func_process, func_start::WorkflowsCell workflows,
                            func_start::NamesCell workflows_with_runs, func_start::MarksCell runs_since,
                            utils::Console log, fs::path project, func_start::ListingCell listing) {
  const utils::Pusher push = utils::make_push(log);
  const AzuriteSettings s = azurite_settings();
  push("⟳ Resetting Azurite — stopping func and Azurite…", LogLevel::Warn);
  (void)co_await func_process->stop(func_start::host_settings().stop_grace);
  (void)co_await azurite_process->stop(s.stop_grace);
  func_state.set(ServiceState::Stopped);

  // The results of the stops are not examined; this probe decides. A port that still answers means
  // some process may be using the data, so the reset gives up before wiping. Unlike a start, it
  // kills nothing.
  if (co_await detail::port_accepts(endpoints.blob_port)) {
    bool freed = false;
    for (int check = 0; check < kResetPortChecks && !freed; ++check) {
      co_await rt::sleep(kResetPortPause);
      freed = !co_await detail::port_accepts(endpoints.blob_port);
    }
    if (!freed) {
      push("⚠ Port " + std::to_string(endpoints.blob_port) +
               " still in use — another Azurite instance may be running. Kill it manually (lsof -i :" +
               std::to_string(endpoints.blob_port) + "), then click ⟳ Reset again.",
           LogLevel::Error);
      co_return;
    }
  }

  auto job = rt::blocking_result([dir = endpoints.azurite_dir]() -> Result<std::size_t> {
    // The folder is checked before anything in it is removed. A refusal comes out as the same
    // error as a failed wipe, and neither service is started again.
    if (auto made = services::detail::ensure_private_dir(dir); !made) return made.failure();
    return services::azurite_health::repair(dir);
  });
  auto wiped = co_await std::move(job);
  if (!wiped.ok()) {
    push("Could not clear " + as_text(endpoints.azurite_dir) + ": " + wiped.error(), LogLevel::Error);
    co_return;
  }
  push("Azurite data wiped (" + std::to_string(*wiped) + " item(s)) — starting fresh…", LogLevel::Ok);

  // Set before the start is spawned: the child was stopped without going through handle_stop, so
  // the cell may still read Running, and the loop below would take that for the new child.
  azurite_state.set(ServiceState::Starting);
  handle_start(endpoints, azurite_state, azurite_process, log, text::lossy_utf8(project.string()));
  bool running = false;
  for (int check = 0; check < kResetRunningChecks; ++check) {
    if (azurite_state.peek() == ServiceState::Running) {
      running = true;
      break;
    }
    co_await rt::sleep(kResetRunningPause);
  }
  // The loop reads before it sleeps, so this last read catches a change during the final 250 ms. A
  // start that fails early is not noticed sooner: the full 10 s pass first.
  if (!running) running = azurite_state.peek() == ServiceState::Running;
  if (!running) {
    push("⚠ Azurite did not reach Running — func not restarted. Check the log above, then click ⟳ Reset again.",
         LogLevel::Error);
    co_return;
  }
  push("Azurite clean — restarting func to recreate run-history tables…", LogLevel::Ok);
  // Reached only once Azurite is Running, because the host needs its storage to create the tables.
  func_start::handle_start(endpoints, azurite_state, func_state, func_process, std::move(workflows),
                           std::move(workflows_with_runs), std::move(runs_since), log, project, std::move(listing));
}

}  // namespace handlers::azurite
