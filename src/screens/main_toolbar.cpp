// The toolbar items that act on services and setup.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/service_block.h"
#include "components/shared_stop.h"
#include "handlers/azurite.h"
#include "handlers/cosmos_emulator.h"
#include "handlers/func_start.h"
#include "handlers/mock_server.h"
#include "handlers/sb_emulator.h"
#include "handlers/setup.h"
#include "handlers/sql_emulator.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "screens/main_parts.h"
#include "services/bundle_cache.h"
#include "services/connection_diag.h"
#include "services/sb_emulator_config.h"
#include "services/tool_commands.h"
#include "services/detail/setup_io.h"
#include "services/control_names.h"
#include "utils/utils.h"

namespace screens {

namespace {

using services::LogLevel;
using services::process::ServiceState;

// Takes the start and stop callbacks from the wiring; on_reset is not used here, as
// ServiceControls hands it to a separate ResetButton.
ui::Element block(std::string label, std::string cmd, ServiceState state, const ServiceWiring& wiring) {
  return ui::component(components::ServiceBlock, components::ServiceBlockProps{std::move(label), std::move(cmd),
                                                                               state, wiring.on_start, wiring.on_stop});
}

// The callbacks hold copies of the session's signals and of the folder, so they do not depend on
// the render that made them. Stop also keeps a plain pointer to the session's task scope, so it
// must not be called after the session has ended. on_reset stays unset.
ServiceWiring func_wiring(session::ProjectSession& ctx, const std::string& dir) {
  ServiceWiring w;
  w.on_start = [endpoints = ctx.endpoints, azurite = ctx.local.azurite_state, state = ctx.local.func_state,
                process = ctx.local.func_process, workflows = ctx.runs.workflows,
                with_runs = ctx.runs.workflows_with_runs, since = ctx.runs.runs_since, log = ctx.local.log,
                listing = ctx.runs.workflow_listing, dir] {
    // Start is a direct call into the handler, while stop below is a task spawned on the session's
    // scope and so ends with the session.
    handlers::func_start::handle_start(endpoints, azurite, state, process, workflows, with_runs, since, log, dir,
                                       listing);
  };
  w.on_stop = [state = ctx.local.func_state, process = ctx.local.func_process, log = ctx.local.log,
               tasks = &ctx.tasks, dir] {
    tasks->spawn(handlers::func_start::handle_stop(state, process, log, dir));
  };
  return w;
}

// Both handlers are called directly and are given the session's scope for the work they spawn. As
// with func, the captured scope pointer is valid as long as the session is.
ServiceWiring mock_wiring(session::ProjectSession& ctx, const std::string& dir) {
  ServiceWiring w;
  w.on_start = [log = ctx.local.log, handle = ctx.local.mock_runtime, state = ctx.local.mock_state,
                tasks = &ctx.tasks, dir] {
    handlers::mock_server::handle_start(dir, log, handle, state, *tasks);
  };
  w.on_stop = [log = ctx.local.log, handle = ctx.local.mock_runtime, state = ctx.local.mock_state, tasks = &ctx.tasks] {
    handlers::mock_server::handle_stop(log, handle, state, *tasks);
  };
  return w;
}

// What asks before a Stop or Reset that would stop a service for other
// windows too; their question shows in the toolbar.
ui::Callback<> asking_first(session::ProjectSession& ctx, std::string service, int port, std::string dir, bool reset,
                            std::function<void()> then) {
  return components::asking_first(ctx.local.shared_stop, std::move(service), port, std::move(dir), reset,
                                  std::move(then));
}

ServiceWiring azurite_wiring(session::ProjectSession& ctx, const std::string& dir) {
  ServiceWiring w;
  // The blob port stands for the whole of Azurite in the question about other windows.
  const int port = ctx.endpoints.blob_port;
  w.on_start = [endpoints = ctx.endpoints, state = ctx.local.azurite_state, process = ctx.local.azurite_process,
                log = ctx.local.log, dir] {
    // Set before the handler runs, so the block shows the start at once.
    state.set(ServiceState::Starting);
    handlers::azurite::handle_start(endpoints, state, process, log, dir);
  };
  // The lambda is the stop itself, handed over as the action to run after the question; the false
  // marks it as a stop, where the reset below passes true.
  w.on_stop = asking_first(ctx, "Azurite", port, dir, false,
                           [state = ctx.local.azurite_state, process = ctx.local.azurite_process,
                            log = ctx.local.log, tasks = &ctx.tasks] {
                             tasks->spawn(handlers::azurite::handle_stop(state, process, log));
                           });
  // A reset touches the func host and the run lists besides Azurite, so this lambda captures the
  // session by reference instead of copying each signal. The session must therefore outlive the
  // callback.
  w.on_reset = asking_first(ctx, "Azurite", port, dir, true, [&ctx, dir] {
    ctx.tasks.spawn(handlers::azurite::handle_reset(ctx.endpoints, ctx.local.azurite_state, ctx.local.azurite_process,
                                                    ctx.local.func_state, ctx.local.func_process, ctx.runs.workflows,
                                                    ctx.runs.workflows_with_runs, ctx.runs.runs_since, ctx.local.log,
                                                    dir, ctx.runs.workflow_listing));
  });
  return w;
}

// Like Azurite's wiring, with two differences: the handlers also get sb_lines wherever the
// emulator is started, in start and in reset, and the "Starting" state is not set here before the
// call.
ServiceWiring sb_wiring(session::ProjectSession& ctx, const std::string& dir) {
  ServiceWiring w;
  w.on_start = [endpoints = ctx.endpoints, state = ctx.local.sb_state, process = ctx.local.sb_process,
                log = ctx.local.log, lines = ctx.local.sb_lines, dir] {
    handlers::sb_emulator::handle_start(endpoints, state, process, log, lines, dir);
  };
  const int port = ctx.endpoints.sb_port;
  w.on_stop = asking_first(ctx, "Service Bus emulator", port, dir, false,
                           [endpoints = ctx.endpoints, state = ctx.local.sb_state, process = ctx.local.sb_process,
                            log = ctx.local.log, tasks = &ctx.tasks] {
                             tasks->spawn(handlers::sb_emulator::handle_stop(endpoints, state, process, log));
                           });
  // Copies the signals it needs and spawns on the session's scope, so the pointer to that scope is
  // its one tie to the session's lifetime.
  w.on_reset = asking_first(ctx, "Service Bus emulator", port, dir, true,
                            [endpoints = ctx.endpoints, state = ctx.local.sb_state, process = ctx.local.sb_process,
                             log = ctx.local.log, lines = ctx.local.sb_lines, tasks = &ctx.tasks, dir] {
                              tasks->spawn(handlers::sb_emulator::handle_reset(endpoints, state, process, log, lines,
                                                                                dir));
                            });
  return w;
}

// SQL Edge and Cosmos DB: detached containers, no child to hold.
template <class Start, class Stop>
ServiceWiring container_wiring(session::ProjectSession& ctx, const std::string& dir, ui::Signal<ServiceState> state,
                               const handlers::detail::ContainerProfile& profile, Start start, Stop stop) {
  ServiceWiring w;
  // Start and stop are passed in as functions that return a task, which lets SQL and Cosmos DB
  // share this wiring. The window mark is held weakly: the callback does not keep it alive, so the
  // task can tell when the window is gone.
  w.on_start = [endpoints = ctx.endpoints, state, log = ctx.local.log, tasks = &ctx.tasks, start, dir,
                mark = std::weak_ptr<const void>(ctx.local.window_mark)] {
    // Shown before the task is spawned, so the block reacts to the click without waiting for the
    // container.
    state.set(ServiceState::Starting);
    tasks->spawn(start(endpoints, state, log, dir, mark));
  };
  // The console text is built now and captured as a string, because profile is a reference that
  // may be gone when the stop runs. For a service "X" in container "y" it reads "Stopping X (y)…".
  w.on_stop = asking_first(ctx, profile.service, profile.probe_port, dir, false,
                           [endpoints = ctx.endpoints, state, log = ctx.local.log, tasks = &ctx.tasks,
                            stopping = "Stopping " + profile.service + " (" + profile.name + ")…", stop] {
                             utils::make_push(log)(stopping, LogLevel::Warn);
                             tasks->spawn(stop(endpoints, state, log));
                           });
  return w;
}

// "⟳": the extension-bundle cache removed on the pool, one line for the outcome.
rt::Task<void> clear_bundle_cache(utils::Console log) {
  // Removing folders can take a while, so it runs on the pool; the console is written after the
  // await, back in this coroutine.
  auto job = rt::blocking_result([] { return services::bundle_cache::clear(); });
  auto cleared = co_await std::move(job);
  auto push = utils::make_push(log);
  // Three outcomes: a failure with its reason, an empty list when no cache was there, or the names
  // of what was removed.
  if (!cleared.ok()) {
    push("❌ Could not clear bundle cache: " + cleared.error(), LogLevel::Error);
  } else if (cleared->empty()) {
    push("ℹ No extension-bundle cache found — nothing to clear.", LogLevel::Info);
  } else {
    push("🧹 Cleared extension-bundle cache (" + text::join(*cleared, ", ") +
             "). Start func — it will re-download the bundle.",
         LogLevel::Ok);
  }
}

// "⟳ Reset" arms "⚠ Confirm" and "✕"; only the confirmation resets. An
// armed confirm disarms by itself after kConfirmWindow, and on any press or
// click on the screen other than its own.
constexpr auto kConfirmWindow = std::chrono::seconds(5);

// The title serves twice: as the hover text of the resting button and, after "Click again to reset
// — ", as that of the confirm.
struct ResetProps {
  std::string title;
  ui::Callback<> on_reset;
  bool operator==(const ResetProps&) const = default;
};

// Draws one of two forms depending on armed. The hooks stand before the early return, so they run
// in the same order in both forms.
ui::Element ResetButton(const ResetProps& props) {
  auto armed = ui::use_signal(false);
  // The screen's click count when the confirm was armed; the arming click
  // itself reaches the count just after.
  auto armed_at = ui::use_signal(std::uint64_t{0});
  const ui::Signal<std::uint64_t> clicks = use_session().view.screen_clicks;
  ui::use_effect([armed, armed_at, clicks] {
    // While the button is at rest the click count is not read and no timer is started.
    if (!armed.get()) return;
    // Armed at count 7, the arming click itself brings the count to 8, which is not above 7 + 1,
    // so the confirm stays. The next click elsewhere makes it 9 and disarms it. Without the + 1
    // the button would disarm on the very click that armed it.
    if (clicks.get() > armed_at.peek() + 1) {
      armed.set(false);
      return;
    }
    // The lambda is passed uncalled, not as a started task: the coroutine reads armed from the
    // closure after the sleep, so the closure has to live at least that long.
    ui::spawn([armed]() -> rt::Task<void> {
      co_await rt::sleep(kConfirmWindow);
      armed.set(false);
    });
  });
  if (!armed.get()) {
    return ui::button().cls("btn btn-warn btn-svc").title(props.title).on_click([armed, armed_at, clicks] {
      // The count is stored before armed is set. In the other order the effect could compare with
      // a stale value: with 0 stored and 7 clicks counted, 7 is above 1 and the confirm would
      // vanish at once.
      armed_at.set(clicks.peek());
      armed.set(true);
    })(std::string(services::control_names::kReset));
  }
  // Copied out of the props, because the click comes after this render has ended.
  auto on_reset = props.on_reset;
  // Its own press is counted just after this handler, as the arming click
  // was: not another press.
  auto own_press = [armed_at, clicks] { armed_at.set(clicks.peek()); };
  return ui::span().cls("reset-confirm")(
      ui::button()
          .cls("btn btn-danger btn-svc")
          .title("Click again to reset — " + props.title)
          .on_mousedown(own_press)
          .on_click([armed, on_reset] {
            // Disarmed before the callback, so the resting button is back even when the reset
            // first has to ask about other windows.
            armed.set(false);
            on_reset();
          })("⚠ Confirm"),
      ui::button()
          .cls("btn btn-svc btn-icon-only")
          .title("Cancel the reset")
          .on_mousedown(own_press)
          .on_click([armed] { armed.set(false); })("✕"));
}

// The command the emulator's start runs, as its console line shows it, with
// the one port it publishes.
std::string sb_command_line(const services::LocalEndpoints& endpoints) {
  // The arguments are joined with single spaces and no quoting: the result is text to read, not a
  // command to execute.
  std::string line = "docker";
  for (const auto& arg : services::tool_commands::compose_up_args(endpoints.sb_emulator_dir /
                                                                   services::sb_emulator_config::kComposeFile)) {
    line += " " + arg;
  }
  // The path may hold bytes that are not valid UTF-8, so the line is converted before display. The
  // host port comes first and the container's port second, as in docker's own notation.
  return text::lossy_utf8(line) + " (publishes 127.0.0.1:" + std::to_string(endpoints.sb_port) + ":" +
         std::to_string(services::sb_emulator_config::kContainerAmqpPort) + ")";
}

}  // namespace

// Collects the callbacks of the six services from one session; building them starts nothing.
// Azurite and the Service Bus emulator get an on_reset, the other four leave it unset. The result
// must not be used once the session has ended.
ServiceWirings wire_services(session::ProjectSession& ctx, const std::string& logic_apps_dir) {
  ServiceWirings w;
  w.azurite = azurite_wiring(ctx, logic_apps_dir);
  w.sb = sb_wiring(ctx, logic_apps_dir);
  w.sql = container_wiring(ctx, logic_apps_dir, ctx.local.sql_state, handlers::sql_emulator::profile(ctx.endpoints),
                           handlers::sql_emulator::handle_start, handlers::sql_emulator::handle_stop);
  w.cosmos = container_wiring(ctx, logic_apps_dir, ctx.local.cosmos_state,
                              handlers::cosmos_emulator::profile(ctx.endpoints),
                              handlers::cosmos_emulator::handle_start, handlers::cosmos_emulator::handle_stop);
  w.mock = mock_wiring(ctx, logic_apps_dir);
  w.func = func_wiring(ctx, logic_apps_dir);
  return w;
}

// Rebuilds the wirings on each render and reads the service states with get(), so a change of
// state redraws the blocks. The two reset buttons are handed the same on_reset callbacks that
// wire_services made, which puts the question about other windows after the confirmation.
ui::Element ServiceControls(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  const session::LocalServices& local = ctx.local;
  const ServiceWirings wired = wire_services(ctx, props.logic_apps_dir);
  const bool auto_on = ctx.runs.auto_trigger.get();
  // The click flips the value found at that moment through peek, not the auto_on of this render.
  auto toggle = ui::button()
                    .cls(auto_on ? "btn auto-watch-btn on" : "btn auto-watch-btn off")
                    .on_click([cell = ctx.runs.auto_trigger] { cell.set(!cell.peek()); });
  // The title is added before the fragment is built, because toggle is moved into it there.
  toggle.title(auto_on ? "Auto-trigger ON: runs started by new blobs in trigger containers are followed. Click to pause."
                       : "Auto-trigger OFF. Click to resume.");
  // A fragment adds no element of its own, so the blocks and buttons become direct children of the
  // toolbar.
  return ui::fragment({
      block(std::string(services::control_names::kAzurite), "azurite --location " + ctx.endpoints.azurite_dir.string(), local.azurite_state.get(),
            wired.azurite),
      ui::component(ResetButton,
                    ResetProps{"Stop func + Azurite, wipe storage, restart both — fixes 'run not recording' and "
                               "'runtime state is missing'",
                               wired.azurite.on_reset}),
      block(std::string(services::control_names::kSbEmulator), sb_command_line(ctx.endpoints), local.sb_state.get(), wired.sb),
      ui::component(ResetButton,
                    ResetProps{"Stop emulator, wipe Config.json + Docker volumes, restart fresh — fixes wrong "
                               "namespace, NullReferenceException, SQL Edge corruption",
                               wired.sb.on_reset}),
      // The command lines the handlers run, ports published on 127.0.0.1.
      block(std::string(services::control_names::kSqlDev), handlers::detail::command_line(handlers::sql_emulator::profile(ctx.endpoints)),
            local.sql_state.get(), wired.sql),
      block(std::string(services::control_names::kCosmos), handlers::detail::command_line(handlers::cosmos_emulator::profile(ctx.endpoints)),
            local.cosmos_state.get(), wired.cosmos),
      block(std::string(services::control_names::kMockApis), "scan workflows → serve stubbed HTTP on localhost (start before func)", local.mock_state.get(),
            wired.mock),
      block(std::string(services::control_names::kFuncStart), "func start", local.func_state.get(), wired.func),
      ui::button()
          .cls("btn btn-svc btn-icon-only")
          .title("Clear bundle cache — delete the func extension-bundle cache so it re-downloads cleanly. Fixes "
                 "'File already exists in ExtensionBundles' / SSL / missing-DLL start failures. Then click " +
                 std::string(services::control_names::kFuncStart) + " to start it again.")
          .on_click([log = local.log, tasks = &ctx.tasks] { tasks->spawn(clear_bundle_cache(log)); })("⟳"),
      std::move(toggle)(auto_on ? "⚡ Auto" : "⚡ Off"),
      components::shared_stop_dialog(local.shared_stop),
  });
}

// Gives the setup button and, while a recording runs, the indicator with its Stop button. The
// folder and the link are copied for the click handler, which runs after the render.
ui::Element SetupControls(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  const std::string dir = props.logic_apps_dir;
  const auto link = props.link;
  auto setup = ui::button()
                   .cls("btn btn-svc btn-icon-only")
                   .title("Setup — re-run setup: switch MSI connections to connectionString for local runs (kept in "
                          "connections.local.json), stub missing keys, auto-detect Azure resources")
                   .on_click([&ctx, dir, link] {
                     // Called directly; its progress reaches the screen through the log and
                     // setup_status.
                     handlers::setup::handle_initialize_default(dir, ctx.local.log, ctx.setup.setup_status, link);
                     // The re-scan does not wait for the setup.
                     ui::spawn([cell = ctx.connections.msi_trigger_workflows, dir]() -> rt::Task<void> {
                       // The scan sees whatever the files hold about 800 ms after the click. If
                       // the setup takes longer, the set may still show the earlier state until
                       // something scans again.
                       co_await rt::sleep(std::chrono::milliseconds(800));
                       auto job = rt::blocking_result(
                           [dir] { return services::connection_diag::scan_msi_local_trigger_workflows(dir); });
                       auto answer = co_await std::move(job);
                       // A scan without an answer clears the set instead of leaving the old names
                       // in place.
                       cell.set(std::move(answer).value_or({}));
                     });
                   })("⚙");

  // Subscribes to the recorder, so the step count is redrawn as steps are captured.
  const auto& recorder = ctx.runs.recorder.get();
  ui::Element indicator = ui::nothing();
  if (recorder.recording) {
    indicator = ui::div().cls("rec-indicator")(
        ui::span().cls("rec-dot"), ui::span().cls("rec-name")(recorder.name),
        ui::span().cls("rec-count")(std::to_string(recorder.steps.size()) + " step(s)"),
        ui::button()
            .cls("btn btn-small btn-danger")
            .title("Stop recording and review the captured steps")
            .on_click([&ctx] {
              // Changes the state in place: the name and the captured steps stay for the review,
              // while the flag and the time of the last step are cleared.
              ctx.runs.recorder.update([](services::recorder::RecorderState& r) {
                r.recording = false;
                r.last_step_at.reset();
              });
              // Opened after the recorder has been stopped, so the view finds the recording
              // already closed.
              open_view(ctx.view, "Tests");
            })("■ Stop"));
  }
  return ui::fragment({std::move(setup), std::move(indicator)});
}

}  // namespace screens
