// The setup banner and the tool banner.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "handlers/setup.h"
#include "utils/app_info.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "platform/web/clipboard.h"
#include "screens/main_parts.h"
#include "services/emulator_credentials.h"
#include "services/setup_manager.h"
#include "utils/utils.h"

namespace screens {

namespace {

namespace fs = std::filesystem;
namespace setup = services::setup_manager;
using services::LogLevel;
using setup::SetupStatusKind;

ui::Element banner_button(std::string label, std::function<void()> on_click) {
  return ui::button().cls("setup-banner-btn").on_click(std::move(on_click))(std::move(label));
}

ui::Element simple_banner(std::string text, ui::Element button) {
  return ui::div().cls("setup-banner")(ui::span()(std::move(text)), std::move(button));
}

// Repairs the storage setting, then checks the project again, each step as its own pool job. The
// arguments are taken by value because a coroutine copies them into its frame, where they outlast
// the click handler that started it.
rt::Task<void> fix_storage(utils::Console log, session::Setup setup, fs::path dir) {
  auto push = utils::make_push(log);
  // The parameter `setup` hides the namespace alias of the same name, except before `::`, where
  // lookup considers only namespaces, types and templates. So setup::fix_remote_storage still
  // names the service function.
  auto fix_job = rt::blocking_result([dir] { return setup::fix_remote_storage(dir); });
  auto fixed = co_await std::move(fix_job);
  // On failure the stored status is left alone, so the banner and its button stay and the user can
  // try again.
  if (!fixed.ok()) {
    push("Failed: " + fixed.error(), LogLevel::Error);
    co_return;
  }
  push("✅ AzureWebJobsStorage → UseDevelopmentStorage=true", LogLevel::Ok);
  auto check_job = rt::blocking_result([dir] { return setup::check_setup(dir); });
  auto status = co_await std::move(check_job);
  // Storing the new status is what makes SetupBanner redraw. If the check job itself fails, the
  // previous status stays.
  if (status) setup.setup_status.set(std::move(*status));
}

// Stubs the missing keys, then re-checks; both on the pool, in that order.
// The console says what was written, and which keys are still without a value.
rt::Task<void> stub_keys(utils::Console log, session::Setup setup, fs::path dir, std::vector<std::string> keys) {
  using Outcome = std::pair<Result<setup::StubOutcome>, setup::SetupStatus>;
  // One job returns both the stub result and the status read after it. The check runs even when
  // stubbing failed, so the status describes the project as the attempt left it.
  auto job = rt::blocking_result([dir, keys] {
    auto stubbed = setup::stub_keys(dir, keys);
    return Outcome{std::move(stubbed), setup::check_setup(dir)};
  });
  auto outcome = co_await std::move(job);
  // There are two levels of failure. This outer one means that the job delivered no pair, so there
  // is neither a stub result to report nor a status to store; the inner one, tested next, is
  // stubbing's own error.
  if (!outcome) co_return;
  auto push = utils::make_push(log);
  using services::emulator_credentials::mask_key_material;
  if (const auto& stubbed = outcome->first; !stubbed) {
    push("Failed to stub missing keys: " + stubbed.error(), LogLevel::Error);
  } else {
    // The two lists are reported independently. If 3 keys were stubbed, 2 with a default and 1
    // empty, the console gets an Ok line counting 2 and a Warn line counting 1.
    if (!stubbed->defaulted.empty()) {
      push("🔧 Wrote local defaults into local.settings.json for " + std::to_string(stubbed->defaulted.size()) +
               " key(s): " + mask_key_material(setup::summarize_keys(stubbed->defaulted)),
           LogLevel::Ok);
    }
    if (!stubbed->empty.empty()) {
      push("⚠ No local default for " + std::to_string(stubbed->empty.size()) + " key(s), written empty: " +
               mask_key_material(setup::summarize_keys(stubbed->empty)) +
               " — they still need a value (Configure Manually)",
           LogLevel::Warn);
    }
  }
  // Reached after a stubbing error as well as after success, so the banner follows the fresh check
  // in both cases.
  setup.setup_status.set(std::move(outcome->second));
}

}  // namespace

std::string tool_check_log_path() {
  return text::lossy_utf8((utils::data_dir() / services::system_check::kLogName).string());
}

// Picks the banner from the kind of the stored status. Most kinds return a finished banner from
// the switch; NeedsValues leaves it and builds rows from the key lists. The status is read with
// get, so a repair task that stores a new one causes a redraw.
ui::Element SetupBanner(const ProjectProps& props) {
  session::ProjectSession& ctx = use_session();
  const setup::SetupStatus& status = ctx.setup.setup_status.get();
  const std::string dir = props.logic_apps_dir;
  const auto link = props.link;
  // There is no default label: a kind added without a case would run on into the row-building code
  // after the switch.
  switch (status.kind) {
    case SetupStatusKind::NoSettings:
      return simple_banner("⚠ local.settings.json is missing and no template was found.",
                           banner_button("Bootstrap Default Settings", [&ctx, dir, link] {
                             handlers::setup::handle_initialize_default(dir, ctx.local.log, ctx.setup.setup_status,
                                                                        link);
                           }));
    case SetupStatusKind::TemplateAvailable:
      return simple_banner("🚀 Your environment is not initialized yet. Create local.settings.json from template?",
                           banner_button("Bootstrap Settings", [&ctx, dir, link] {
                             handlers::setup::handle_initialize(dir, ctx.local.log, ctx.setup.setup_status, link);
                           }));
    case SetupStatusKind::Unreadable:
      // This kind gets no automatic repair; its button only opens the Settings view. The problem
      // text is masked before it is put on the page.
      return simple_banner("⚠ " + services::emulator_credentials::mask_key_material(status.problem) +
                               " — the workbench needs plain JSON there and left the file unchanged.",
                           banner_button("Edit Manually", [&ctx] { open_view(ctx.view, "Settings"); }));
    case SetupStatusKind::RemoteStorage:
      return simple_banner("⚠ AzureWebJobsStorage points to a remote Azure account — func cannot start locally.",
                           banner_button("Fix → UseDevelopmentStorage=true", [&ctx, dir] {
                             ui::spawn(fix_storage(ctx.local.log, ctx.setup, dir));
                           }));
    case SetupStatusKind::Ready:
      return ui::nothing();
    case SetupStatusKind::NeedsValues:
      break;
  }
  // Both rows use this handler. Like the other handlers here it holds ctx by reference, so the
  // session must outlive the banner.
  auto open_settings = [&ctx] { open_view(ctx.view, "Settings"); };
  std::vector<ui::Element> rows;
  // Empty keys and missing keys are separate findings, so the banner can show one row or both.
  // Each row is skipped when its list is empty.
  if (!status.empty_keys.empty()) {
    // The first button depends on the link present at render time. With a link it starts
    // auto-detection; without one it only opens the link dialog, and the user has to link the
    // project before detection is offered.
    ui::Element azure = link ? ui::button()
                                   .cls("setup-banner-btn")
                                   .attr("style", "background: var(--blue); margin-right: 8px;")
                                   .on_click([&ctx, dir, link] {
                                     handlers::setup::handle_auto_detect(dir, ctx.local.log, ctx.setup.setup_status,
                                                                         link);
                                   })("Auto-Detect from Azure")
                             : ui::button()
                                   .cls("setup-banner-btn")
                                   .attr("style", "background: var(--blue); margin-right: 8px;")
                                   .title("Pick this project's Logic App and fill these in from Azure")
                                   .on_click([&ctx] { ctx.view.link_dialog_open.set(true); })("🔗 Link to Azure");
    rows.push_back(ui::div().cls("setup-banner-row")(
        ui::span()("⚠ " + std::to_string(status.empty_keys.size()) +
                   " setting(s) need a value: " + setup::summarize_keys(status.empty_keys)),
        std::move(azure), banner_button("Configure Manually", open_settings)));
  }
  if (!status.missing_keys.empty()) {
    // The click handler captures this copy, because it runs after this function has returned, when
    // the stored status may already have been replaced.
    const std::vector<std::string> missing = status.missing_keys;
    rows.push_back(ui::div().cls("setup-banner-row")(
        ui::span()("⚠ " + std::to_string(missing.size()) +
                   " key(s) referenced in connections.json are missing from local.settings.json: " +
                   setup::summarize_keys(missing)),
        ui::button()
            .cls("setup-banner-btn")
            .attr("style", "background: var(--blue); margin-right: 8px;")
            .on_click([&ctx, dir, missing] {
              // Unqualified, this is the coroutine above, which calls setup::stub_keys on the pool
              // and then refreshes the status.
              ui::spawn(stub_keys(ctx.local.log, ctx.setup, dir, missing));
            })("Auto-stub Missing Keys"),
        banner_button("Edit Manually", open_settings)));
  }
  return ui::div().cls("setup-banner setup-banner-stack")(std::move(rows));
}

// Lists the tools whose check reported them unavailable. It reads the statuses through get, so it
// appears, changes or vanishes as new check results are stored.
ui::Element ToolBanner() {
  session::ProjectSession& ctx = use_session();
  std::vector<services::system_check::ToolStatus> missing;
  for (const auto& tool : ctx.setup.tool_statuses.get()) {
    if (!tool.available) missing.push_back(tool);
  }
  // With nothing missing, the dismiss flag is not even read. That is enough, since the statuses
  // were read above and a change in them renders the banner again.
  if (missing.empty() || ctx.view.tool_banner_flag.get()) return ui::nothing();
  const std::string path = tool_check_log_path();
  std::vector<ui::Element> items;
  for (const auto& tool : missing) {
    // An unavailable tool that still reports a version was found but is not running; one without a
    // version is shown as not found. The tool's own log is the tooltip of the whole item and of
    // the hint inside it.
    items.push_back(ui::span().cls("tool-banner-item").title(tool.log)(
        ui::el("strong")(tool.name), tool.version ? " not running — " : " not found — ",
        ui::code()(tool.install_hint), " ",
        ui::span().attr("style", "opacity:.7;font-size:10px;cursor:help").title(tool.log)("🔍 hover for details")));
  }
  // Added after the loop, so the path to the full log comes last, behind the individual tools.
  items.push_back(ui::span().cls("tool-banner-item").attr("style", "opacity:.7;font-size:11px")(
      "Full log: ", ui::code().title("Click to copy path").on_click([path] {
        // The clipboard belongs to GTK's thread, the UI thread.
        web::clipboard_write(path);
      })(path)));
  return ui::div().id("tool-banner")(
      ui::span().id("tool-banner-icon")("⚠"), ui::div().id("tool-banner-items")(std::move(items)),
      ui::button().cls("btn-icon").title("Dismiss").on_click([flag = ctx.view.tool_banner_flag] {
        // The handler keeps its own copy of the signal handle. While the flag is true the banner
        // stays hidden, even if a later check reports another missing tool.
        flag.set(true);
      })("×"));
}

}  // namespace screens
