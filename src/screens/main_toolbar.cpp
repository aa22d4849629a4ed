// The toolbar items that act on services and setup.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "components/service_block.h"
#include "handlers/setup.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "screens/main_parts.h"
#include "services/connection_diag.h"
#include "utils/utils.h"

namespace screens {

namespace {

using services::process::ServiceState;

// Where the emulator images come from; shown in the start tooltips only.
constexpr std::string_view kImageRegistry = "mcr.microsoft.com";

std::string image(std::string_view path, std::string_view tag) {
  return std::string(kImageRegistry) + "/" + std::string(path) + ":" + std::string(tag);
}

ui::Element block(std::string label, std::string cmd, ServiceState state) {
  // Start and stop land with the service handlers; until then a click does nothing.
  return ui::component(components::ServiceBlock,
                       components::ServiceBlockProps{std::move(label), std::move(cmd), state, {}, {}});
}

// "⟳ Reset" arms "⚠ Confirm" and "✕"; only the confirmation resets.
struct ResetProps {
  std::string title;
  ui::Callback<> on_reset;
  bool operator==(const ResetProps&) const = default;
};

ui::Element ResetButton(const ResetProps& props) {
  auto armed = ui::use_signal(false);
  if (!armed.get()) {
    return ui::button().cls("btn btn-warn btn-svc").title(props.title).on_click([armed] { armed.set(true); })(
        "⟳ Reset");
  }
  auto on_reset = props.on_reset;
  return ui::span().cls("reset-confirm")(
      ui::button()
          .cls("btn btn-danger btn-svc")
          .title("Click again to reset — " + props.title)
          .on_click([armed, on_reset] {
            armed.set(false);
            on_reset();
          })("⚠ Confirm"),
      ui::button().cls("btn btn-svc btn-icon-only").title("Cancel the reset").on_click([armed] {
        armed.set(false);
      })("✕"));
}

}  // namespace

ui::Element ServiceControls(const ProjectProps&) {
  const MainContext ctx = *ui::use_context<MainContext>();
  const bool auto_on = ctx.auto_trigger.get();
  auto toggle = ui::button()
                    .cls(auto_on ? "btn auto-watch-btn on" : "btn auto-watch-btn off")
                    .on_click([cell = ctx.auto_trigger] { cell.set(!cell.peek()); });
  toggle.title(auto_on ? "Auto-trigger ON: runs started by new blobs in trigger containers are followed. Click to pause."
                       : "Auto-trigger OFF. Click to resume.");
  return ui::fragment({
      block("Azurite", "azurite --location " + utils::azurite_dir().string(), ctx.azurite_state.get()),
      ui::component(ResetButton,
                    ResetProps{"Stop func + Azurite, wipe storage, restart both — fixes 'run not recording' and "
                               "'runtime state is missing'",
                               {}}),
      block("SB Emulator",
            "docker run -p 5672:5672 -e ACCEPT_EULA=Y " + image("azure-messaging/servicebus-emulator", "latest"),
            ctx.sb_state.get()),
      ui::component(ResetButton,
                    ResetProps{"Stop emulator, wipe Config.json + Docker volumes, restart fresh — fixes wrong "
                               "namespace, NullReferenceException, SQL Edge corruption",
                               {}}),
      block("SQL Dev",
            "docker run -d --name vek-sql-dev -p 1433:1433 -e ACCEPT_EULA=Y " + image("azure-sql-edge", "latest"),
            ctx.sql_state.get()),
      block("Cosmos",
            "docker run -d --name vek-cosmos-emulator -p 8081:8081 -p 1234:1234 " +
                image("cosmosdb/linux/azure-cosmos-emulator", "vnext-preview"),
            ctx.cosmos_state.get()),
      block("Mock APIs", "scan workflows → serve stubbed HTTP on localhost (start before func)", ctx.mock_state.get()),
      block("func start", "func start", ctx.func_state.get()),
      ui::button()
          .cls("btn btn-svc btn-icon-only")
          .title("Clear bundle cache — delete the func extension-bundle cache so it re-downloads cleanly. Fixes "
                 "'File already exists in ExtensionBundles' / SSL / missing-DLL start failures. Then Start func "
                 "again.")("⟳"),
      std::move(toggle)(auto_on ? "⚡ Auto" : "⚡ Off"),
  });
}

ui::Element SetupControls(const ProjectProps& props) {
  const MainContext ctx = *ui::use_context<MainContext>();
  const std::string dir = props.logic_apps_dir;
  const auto link = props.link;
  auto setup = ui::button()
                   .cls("btn btn-svc btn-icon-only")
                   .title("Setup — re-run setup: patch connections.json (MSI → connectionString), stub missing "
                          "keys, auto-detect Azure resources")
                   .on_click([ctx, dir, link] {
                     handlers::setup::handle_initialize_default(dir, ctx.log, ctx.setup_status, link);
                     // The re-scan does not wait for the setup.
                     ui::spawn([cell = ctx.msi_trigger_workflows, dir]() -> rt::Task<void> {
                       co_await rt::sleep(std::chrono::milliseconds(800));
                       std::set<std::string> found;
                       try {
                         auto job = rt::blocking(
                             [dir] { return services::connection_diag::scan_msi_local_trigger_workflows(dir); });
                         found = co_await std::move(job);
                       } catch (...) {
                       }
                       cell.set(std::move(found));
                     });
                   })("⚙");

  const auto& recorder = ctx.recorder.get();
  ui::Element indicator = ui::nothing();
  if (recorder.recording) {
    indicator = ui::div().cls("rec-indicator")(
        ui::span().cls("rec-dot"), ui::span().cls("rec-name")(recorder.name),
        ui::span().cls("rec-count")(std::to_string(recorder.steps.size()) + " step(s)"),
        ui::button()
            .cls("btn btn-small btn-danger")
            .title("Stop recording and review the captured steps")
            .on_click([ctx] {
              ctx.recorder.update([](services::recorder::RecorderState& r) {
                r.recording = false;
                r.last_step_at.reset();
              });
              open_view(ctx, "Tests");
            })("■ Stop"));
  }
  return ui::fragment({std::move(setup), std::move(indicator)});
}

}  // namespace screens
