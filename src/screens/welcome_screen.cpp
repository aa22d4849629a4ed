/*
 * Draws the welcome screen and runs the onboarding of a picked folder. A folder already linked
 * opens at once; another one waits in the pending cell while the user opens it locally or enters
 * the link panel. There the handlers start tasks that write their results into cells, and each
 * render turns those cells into one form through link_form. Picking a site saves the link first,
 * then detects resources, then opens the project. The cells are the only state the handlers and
 * tasks share.
 */
#include "screens/welcome_screen.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"
#include "screens/welcome_link.h"
#include "services/azure_account.h"
#include "services/azure_sites.h"
#include "services/detail/az_job.h"
#include "services/setup_manager.h"

namespace screens {
namespace {

namespace config = services::config;
namespace sync = services::azure_sync;
namespace azure_cli = services::azure_cli;
using welcome::LinkForm;
using Sites = std::vector<sync::LogicAppSite>;

// What linking a site did: the detection's lines, shown until the panel is left.
struct LinkReport {
  std::string site;
  std::vector<std::string> lines;
  bool failed = false;  // some step failed, or the detection could not run
  bool operator==(const LinkReport&) const = default;
};

// The screen's own cells; a window that comes back here starts afresh.
struct Cells {
  ui::Signal<std::optional<std::string>> pending;  // the picked folder waiting in onboarding
  // Selects between the two views of a pending folder: false shows the choice of opening or
  // linking, true the link panel.
  ui::Signal<bool> link_panel;
  // Shared by the first session check, the sign-in wait and the site fetch; link_form tells them
  // apart by whether an account or sites are known.
  ui::Signal<bool> busy;
  ui::Signal<std::optional<std::string>> account;
  ui::Signal<std::optional<std::string>> error;
  ui::Signal<Sites> sites;
  // Needed because an empty site list alone cannot tell a fetch that found nothing from one that
  // was never made.
  ui::Signal<bool> fetched_empty;
  ui::Signal<std::uint64_t> sign_in_wait;             // bumped to (re)start the wait loop
  ui::Signal<std::optional<std::string>> linking;     // the site whose detection runs
  ui::Signal<std::optional<LinkReport>> link_report;
};

// WelcomeScreen calls this first and unconditionally, so each render makes the same hook calls in
// the same order.
Cells use_cells() {
  Cells c;
  c.pending = ui::use_signal(std::optional<std::string>{});
  c.link_panel = ui::use_signal(false);
  c.busy = ui::use_signal(false);
  c.account = ui::use_signal(std::optional<std::string>{});
  c.error = ui::use_signal(std::optional<std::string>{});
  c.sites = ui::use_signal(Sites{});
  c.fetched_empty = ui::use_signal(false);
  c.sign_in_wait = ui::use_signal(std::uint64_t{0});
  c.linking = ui::use_signal(std::optional<std::string>{});
  c.link_report = ui::use_signal(std::optional<LinkReport>{});
  return c;
}

// The sign-in check on the blocking pool; a job that fails counts as no account.
rt::Task<std::optional<std::string>> sign_in_check() {
  auto job = rt::blocking_result([] { return welcome::check_sign_in(); });
  auto answer = co_await std::move(job);
  // Flattens two layers into one: a failed job and a check that found no account both come out as
  // an empty optional.
  co_return std::move(answer).value_or(std::nullopt);
}

// Unlike the sign-in check, this keeps the error, which on_fetch turns into the text of the error
// form.
rt::Task<azure_cli::AzResult<Sites>> fetch_sites() {
  auto job = services::detail::az_job([] { return sync::list_logic_app_sites(std::nullopt); });
  co_return co_await std::move(job);
}

// Runs the detection for a chosen site and splits its text into report lines. It reports failure
// through the result instead of an error, so the caller can go on to open the project either way.
rt::Task<LinkReport> detect_resources(std::string folder, sync::LogicAppSite site) {
  LinkReport report{site.name, {}, false};
  auto job = rt::blocking_result([folder, site] {
    return services::setup_manager::auto_detect_resources(folder, site.subscription_id, site.resource_group,
                                                         site.name);
  });
  const auto detected = co_await std::move(job);
  if (!detected) {
    report.lines = {"❌ Resource detection could not run: " + detected.error()};
    report.failed = true;
    co_return report;
  }
  const std::string& text = *detected;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The minimum turns "not found" into the end of the text, so a last line without a newline is
    // kept too.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    // Blank lines are dropped. For "a\n\nb" the passes start at 0, 2 and 3: the first adds a, the
    // second is empty, the third adds b, and the next start, 5, is past the size of 4 and ends the
    // loop.
    if (end > start) report.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A single line that begins with the cross marks the whole report as failed, since failed steps
  // are told apart only by that prefix in the text.
  for (const auto& line : report.lines) report.failed |= line.starts_with("❌");
  co_return report;
}

// Opens the interactive sign-in in a terminal, off the UI thread.
void start_terminal_sign_in() {
  ui::spawn([]() -> rt::Task<void> {
    // The launch result is dropped; whether an account is there is learned only from a later
    // sign-in check.
    auto job = rt::blocking([] { (void)azure_cli::launch_az_login(std::nullopt, std::nullopt); });
    co_await std::move(job);
  });
}

ui::Element Button(std::string_view cls, std::string_view label, std::function<void()> on_click) {
  return ui::button().cls(cls).on_click(std::move(on_click))(std::string(label));
}

ui::Element Waiting(std::string text) {
  return ui::div().cls("onboarding-loading")(ui::span().cls("onboarding-spinner"), ui::span()(std::move(text)));
}

// Offers the folder picker and, when there are any, the recent projects. A click on a recent row
// opens that folder directly, without the pending stage a newly picked folder may go through.
ui::Element PickView(const config::AppConfig& cfg, std::function<void()> on_browse,
                     const ui::Callback<std::string>& on_open) {
  std::vector<ui::Element> rows;
  for (const auto& dir : cfg.recent_dirs) {
    // The handler captures copies, because it runs long after this loop's reference to the folder
    // is gone.
    rows.push_back(ui::div().key(dir).cls("recent-item").on_click([on_open, dir] { on_open(dir); })(
        ui::div().cls("recent-text")(ui::div().cls("recent-path").title(dir)(ui::el("bdi")(dir)),
                                     ui::div().cls("recent-rg")(welcome::link_label(cfg, dir))),
        ui::span().cls("recent-arrow")("›")));
  }
  return ui::fragment({
      ui::div().cls("welcome-pick")(ui::p()("Choose the root folder of your vek_platform repo"),
                                    Button("btn-pick-folder", "📁  Browse…", std::move(on_browse))),
      ui::when(!cfg.recent_dirs.empty(),
               [&] { return ui::div().cls("recent-list")(ui::h3()("Recent Projects"), std::move(rows)); }),
  });
}

}  // namespace

// Handlers and tasks capture the cells by value, so a task that resumes after this function has
// returned still writes to the same signals.
ui::Element WelcomeScreen(const WelcomeScreenProps& props) {
  const Cells c = use_cells();
  auto cfg = props.config;
  auto on_open = props.on_open;

  // The sign-in wait loop. Each press of the sign-in button bumps the cell;
  // re-running this effect cancels the previous loop, so only one polls.
  ui::use_effect([c] {
    // Zero means the sign-in button has not been pressed, so the first render starts no loop.
    // Reading with get() is what lets a bump run the effect again.
    if (c.sign_in_wait.get() == 0) return;
    ui::spawn([c]() -> rt::Task<void> {
      for (;;) {
        // The pause comes before the check, which gives the first answer at least two seconds
        // after the press. The loop sets no limit on its tries; only each single check is bounded,
        // by its 60 second timeout.
        co_await rt::sleep(welcome::kSignInPollInterval);
        auto check = sign_in_check();
        auto account = co_await std::move(check);
        if (account) {
          c.account.set(std::move(account));
          c.busy.set(false);
          co_return;
        }
      }
    });
  });

  auto on_browse = [c, on_open] {
    ui::spawn([c, on_open, page = ui::use_page()]() -> rt::Task<void> {
      std::optional<std::string> folder;
      try {
        auto pick = config::pick_folder(web::window_of(page));
        folder = co_await std::move(pick);
      } catch (...) {
        // An exception from the picker is treated like a cancelled dialog: the screen stays as it
        // was.
        folder.reset();
      }
      if (!folder) co_return;
      // The file, not this window's copy: another window may have linked it.
      auto load = rt::blocking([] { return config::load(); });
      const config::AppConfig stored = co_await std::move(load);
      // A folder with a stored link has been through onboarding, so it opens without asking again.
      if (stored.workspace_links.contains(*folder)) {
        on_open(*folder);
        co_return;
      }
      c.pending.set(std::move(folder));
    });
  };

  auto on_link = [c] {
    // The batch applies the reset as one change, so no render mixes the new panel with leftovers
    // of an earlier visit. Busy with no account and no sites makes link_form answer Checking.
    ui::batch([&] {
      c.link_panel.set(true);
      c.busy.set(true);
      c.error.set(std::nullopt);
      c.account.set(std::nullopt);
      c.sites.set({});
      c.fetched_empty.set(false);
      c.link_report.set(std::nullopt);
    });
    ui::spawn([c]() -> rt::Task<void> {
      auto check = sign_in_check();
      auto account = co_await std::move(check);
      c.busy.set(false);
      c.account.set(std::move(account));
    });
  };

  auto on_sign_in = [c] {
    start_terminal_sign_in();
    c.busy.set(true);
    // The bump restarts the wait loop. It uses peek() because a click handler needs the current
    // value, not a subscription. Until an account turns up, the busy cell set above keeps the
    // waiting text on screen.
    c.sign_in_wait.set(c.sign_in_wait.peek() + 1);
  };

  // The account is left in place, so a fetch started while signed in shows the Fetching text and
  // not the session check.
  auto on_fetch = [c] {
    c.busy.set(true);
    c.error.set(std::nullopt);
    c.fetched_empty.set(false);
    ui::spawn([c]() -> rt::Task<void> {
      auto fetch = fetch_sites();
      auto result = co_await std::move(fetch);
      c.busy.set(false);
      if (result.ok()) {
        // This must come before the next line, which moves the site list out of the result.
        c.fetched_empty.set(result->empty());
        c.sites.set(std::move(result).value());
      } else {
        c.error.set(azure_cli::to_string(result.error()));
      }
    });
  };

  // With the account cleared and no sites listed, the panel falls back to the signed-out form,
  // whose button starts the wait loop.
  auto on_switch_account = [c] {
    c.account.set(std::nullopt);
    c.fetched_empty.set(false);
    start_terminal_sign_in();
  };

  auto on_error_login = [c] {
    // Clearing the error lets the other cells decide the form again: with an account still set,
    // that is the signed-in form with its fetch button.
    c.error.set(std::nullopt);
    start_terminal_sign_in();
  };

  // Links the pending folder to the clicked site. The link is saved before the detection starts,
  // so it stays in place even when the detection fails.
  auto on_pick_site = [c, cfg, on_open](const sync::LogicAppSite& site) {
    const auto folder = c.pending.peek();
    // A click is ignored while another site's detection is running, so two detections cannot run
    // at once from this window.
    if (!folder || c.linking.peek()) return;
    const config::WorkspaceLink link = welcome::link_for_site(site);
    // Reload-and-change so links other windows saved meanwhile survive.
    cfg.set(config::update([&](config::AppConfig& stored) { stored.workspace_links[*folder] = link; }));
    c.link_report.set(std::nullopt);
    // Set before the task is spawned, so the check above already holds for the next click.
    c.linking.set(site.name);
    ui::spawn([c, on_open, folder = *folder, site]() -> rt::Task<void> {
      auto detect = detect_resources(folder, site);
      LinkReport report = co_await std::move(detect);
      c.linking.set(std::nullopt);
      c.link_report.set(std::move(report));
      // Reached after a failed detection as well; the report set just before shows what went
      // wrong.
      on_open(folder);
    });
  };

  // Returns to the choice of opening or linking, since the pending folder is kept. The account
  // needs no reset here because on_link clears it on the next entry.
  auto on_link_back = [c] {
    ui::batch([&] {
      c.link_panel.set(false);
      c.error.set(std::nullopt);
      c.sites.set({});
      c.fetched_empty.set(false);
      c.link_report.set(std::nullopt);
    });
  };

  const auto& pending = c.pending.get();
  ui::Element box;
  if (!pending) {
    box = PickView(cfg.get(), on_browse, on_open);
  } else {
    const std::string folder = *pending;
    ui::Element panel;
    if (!c.link_panel.get()) {
      panel = ui::fragment({
          ui::h3()("Open project"),
          ui::p().cls("onboarding-hint")("You can open the project locally right away, or optionally link it to an "
                                         "Azure Logic App for cloud features (DevOps, Publish, SB counts)."),
          ui::div().cls("onboarding-actions")(
              Button("btn btn-run", "▶ Open locally", [on_open, folder] { on_open(folder); }),
              Button("btn btn-small", "🔗 Link to Azure…", on_link),
              Button("btn-back", "← Back", [c] { c.pending.set(std::nullopt); })),
      });
    } else {
      // Copies the cells into a plain value, so link_form can decide from it without touching the
      // UI.
      welcome::LinkState state;
      state.busy = c.busy.get();
      state.account = c.account.get();
      state.error = c.error.get();
      state.sites = c.sites.get();
      state.fetched_empty = c.fetched_empty.get();
      const auto& linking = c.linking.get();
      const auto& report = c.link_report.get();

      ui::Element block;
      // A running detection outranks the form, because the fetched sites are still in their cell
      // and would otherwise show the list again.
      if (linking) {
        block = Waiting("Linking to " + *linking + " — detecting Azure resources…");
      } else {
        // Two cases rely on the choice made here: SignedIn is returned only with an account set
        // and Error only with an error set, so both may dereference their optional.
        switch (welcome::link_form(state)) {
          case LinkForm::Checking:
            block = Waiting("Checking Azure session…");
            break;
          case LinkForm::Fetching:
            block = Waiting("Fetching Logic App sites…");
            break;
          case LinkForm::NotSignedIn:
            block = ui::fragment({
                ui::div().cls("onboarding-hint")("You are not signed in to Azure CLI.", ui::el("br"),
                                                 "Sign in to list your Logic App sites."),
                ui::div().cls("onboarding-actions")(Button("btn btn-run", "🔐 Sign in to Azure", on_sign_in)),
            });
            break;
          case LinkForm::SignedIn:
            block = ui::fragment({
                ui::div().cls("onboarding-hint")("Signed in as ", ui::el("b")(*state.account), ui::el("br"),
                                                 "Fetch all Logic App sites accessible to this account."),
                ui::div().cls("onboarding-actions")(Button("btn btn-run", "↻ Fetch Logic Apps", on_fetch),
                                                    Button("btn btn-small", "Switch account", on_switch_account)),
            });
            break;
          case LinkForm::Error:
            block = ui::div().cls("onboarding-error")(
                ui::div().cls("onboarding-error-text")(*state.error),
                Button("btn btn-small", "🔐 az login", on_error_login).style("margin-left", "10px"));
            break;
          case LinkForm::NoSites:
            block = ui::div().cls("onboarding-error")(
                ui::div().cls("onboarding-error-text")(
                    "No Logic App sites found in your Azure subscriptions.", ui::el("br"),
                    "Make sure you are logged in and have access to Logic Apps Standard resources."),
                Button("btn btn-small", "↻ Retry", on_fetch).style("margin-left", "10px"),
                Button("btn btn-small", "🔐 az login", start_terminal_sign_in).style("margin-left", "6px"));
            break;
          case LinkForm::Sites: {
            std::vector<ui::Element> rows;
            for (const auto& site : state.sites) {
              // The key joins subscription, resource group and name, because sites in different
              // groups may share a name. The click handler copies the site, as the state it comes
              // from ends with this render.
              rows.push_back(ui::div()
                                 .key(site.subscription_id + "/" + site.resource_group + "/" + site.name)
                                 .cls("onboarding-item")
                                 .title(site.subscription_id)
                                 .on_click([on_pick_site, site] { on_pick_site(site); })(
                                     ui::div().cls("onboarding-item-name")(site.name),
                                     ui::div().cls("onboarding-item-rg")(site.resource_group)));
            }
            block = ui::div().cls("onboarding-list")(std::move(rows));
            break;
          }
        }
      }
      ui::Element report_box;
      // The report sits above the form, so its lines stay readable along with the site list until
      // the panel is left or another site is picked.
      if (report) {
        std::vector<ui::Element> lines;
        for (const auto& line : report->lines) lines.push_back(ui::div().cls("onboarding-report-line")(line));
        report_box = ui::div().cls("onboarding-report").cls("failed", report->failed)(
            ui::div().cls("onboarding-report-title")("🔗 Linked to " + report->site +
                                                     " — the project opens in a new window."),
            std::move(lines));
      }
      panel = ui::fragment({
          ui::h3()("🔗 Link to Azure Logic App"),
          std::move(report_box),
          std::move(block),
          ui::div().cls("onboarding-actions")(Button("btn-back", "← Back", on_link_back)),
      });
    }
    box = ui::div().id("onboarding")(ui::p().cls("onboarding-path").title(folder)(folder), std::move(panel));
  }

  return ui::div().id("welcome")(
      ui::div().cls("welcome-header")(ui::div().cls("welcome-logo")(ui::span().cls("welcome-logo-mark")),
                                      ui::h1()("VEK Workbench"),
                                      ui::p()("Select your VEK platform folder to get started.")),
      ui::div().cls("welcome-box")(std::move(box)));
}

}  // namespace screens
