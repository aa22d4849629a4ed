/*
 * Builds the root of a window: an update banner above one of three screens, chosen by a single
 * screen signal. A window given a folder starts on the loading screen, which leads to the main
 * screen; one without starts on the welcome screen, and going back returns there. Opening a folder
 * from the welcome screen does not switch this window's screen: the press is recorded in a signal,
 * and an effect resolves the path and hands it to the process-wide opener. That opener has to be
 * set beforehand, or the press has no further effect than updating the recent list.
 */
#include "main/app.h"

#include "main/project_windows.h"
#include "main/startup.h"
#include "utils/app_info.h"
#include "platform/rt/blocking.h"
#include "platform/rt/task.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"
#include "platform/web/theme.h"
#include "platform/web/window.h"
#include "screens/loading_screen.h"
#include "screens/main_screen.h"
#include "screens/welcome_screen.h"
#include "services/config.h"
#include "services/config_watch.h"

namespace shell {
namespace {

namespace config = services::config;

// Shared by all windows of the process and empty until set_window_opener is called, so callers
// test it before use.
std::function<void(OpenRequest)>& window_opener() {
  static std::function<void(OpenRequest)> opener;
  return opener;
}

// Asks the desktop unless set_dark_preference replaced the probe. A window uses it only for its
// theme's starting value, so a replacement has to be in place before the window is built.
std::function<bool()>& dark_preference() {
  static std::function<bool()> probe = [] { return web::desktop_prefers_dark(); };
  return probe;
}

// Carries the signals, not their values, so UpdateBanner reads them itself and AppWindow need not.
struct BannerProps {
  ui::Signal<std::optional<update_check::UpdateInfo>> offer;
  ui::Signal<bool> dismissed;
  bool operator==(const BannerProps&) const = default;
};

// Shows nothing until an offer arrives or once it is dismissed. The dismissal lives in this
// window's signal and is not saved to the configuration.
ui::Element UpdateBanner(const BannerProps& props) {
  const auto& offer = props.offer.get();
  if (!offer || props.dismissed.get()) return ui::nothing();
  auto dismissed = props.dismissed;
  return ui::div().cls("update-banner")(
      ui::span().cls("update-banner-text")("vek-runner ", ui::el("b")(offer->version),
                                           " is available (you have " + std::string(utils::kVersion) + ")."),
      ui::a().cls("update-banner-link").attr("href", offer->download_url).attr("target", "_blank")("Download"),
      ui::button().cls("update-banner-dismiss").attr("title", "Dismiss").on_click([dismissed] {
        dismissed.set(true);
      })("×"));
}

// When the check finds nothing the offer stays unset, so no banner or message appears.
rt::Task<void> offer_update(update_check::UpdateSettings settings,
                            ui::Signal<std::optional<update_check::UpdateInfo>> offer) {
  auto found = co_await update_check::check_for_update(std::move(settings));
  if (found) offer.set(std::move(found));
}

}  // namespace

// Treats the fields already on the page, then watches for ones added later. An added subtree is
// reported by its root alone, so apply also searches inside each node. The guard on matches is
// needed because document has no such method, and the node type test skips added text nodes.
const char kPlainInputsScript[] = R"JS(
const plain = (el) => {
  el.setAttribute('autocorrect', 'off');
  el.setAttribute('autocapitalize', 'none');
  el.setAttribute('autocomplete', 'off');
  el.setAttribute('spellcheck', 'false');
};
const apply = (node) => {
  if (node.matches && node.matches('input, textarea')) plain(node);
  if (node.querySelectorAll) node.querySelectorAll('input, textarea').forEach(plain);
};
apply(document);
new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType === Node.ELEMENT_NODE) apply(node);
    }
  }
}).observe(document.body, {childList: true, subtree: true});
)JS";

void set_window_opener(std::function<void(OpenRequest)> opener) { window_opener() = std::move(opener); }
void set_dark_preference(std::function<bool()> probe) { dark_preference() = std::move(probe); }

ui::Element AppWindow(const AppWindowProps& props) {
  auto screen = ui::use_signal([&] {
    return props.folder ? Screen{ScreenKind::Loading, *props.folder, nullptr} : Screen{ScreenKind::Welcome, {}, nullptr};
  });
  auto cfg = ui::use_signal([] { return config::load(); });
  // What other windows save reaches this one's copy (a folder refused as no
  // project leaves the recent list it was put first in).
  ui::use_effect([cfg] {
    auto watch = config::watch_writes([cfg](const config::AppConfig& saved) { cfg.set(saved); });
    // The empty cleanup matters for its capture: it holds the watch until the effect is cleaned
    // up, where otherwise the local handle would be gone as soon as the effect returned.
    ui::on_cleanup([watch] {});
  });
  auto light_theme = ui::use_signal([] { return !dark_preference()(); });
  auto theme_chosen = ui::use_signal(false);
  auto offer = ui::use_signal(std::optional<update_check::UpdateInfo>{});
  auto dismissed = ui::use_signal(false);

  ui::use_page().set_stylesheet(std::string(stylesheet()));

  ui::use_effect([light_theme] {
    // Reading the signal here makes the effect run again on a theme change. The script replaces
    // the body's whole class attribute, so a class added there by other means would be lost.
    ui::run_script(light_theme.get() ? "document.body.className = 'light';" : "document.body.className = '';");
  });
  ui::use_effect([] { ui::run_script(kPlainInputsScript); });
  const update_check::UpdateSettings update = props.update;
  ui::use_effect([offer, update] { ui::spawn(offer_update(update, offer)); });

  // The folder being opened, from a press until its window shows: a second
  // press (the second half of a double-click lands on the row that moved
  // into place) opens nothing.
  auto opening = ui::use_signal(std::optional<std::string>{});
  auto on_open = ui::use_callback([cfg, opening](std::string folder) {
    if (opening.peek()) return;
    // Reload and change only the recent list: another window may have saved
    // links since this window read its copy.
    cfg.set(config::update([&](config::AppConfig& c) { c.push_dir(folder); }));
    // Set last: the update above uses the folder by reference, and this moves it away. The write
    // starts the effect below.
    opening.set(std::move(folder));
  });
  // An effect owns the open, whatever called on_open (a row's handler, or
  // Browse…'s task after its dialog).
  ui::use_effect([opening] {
    // Clearing the signal runs this effect again too, and the test below ends that run.
    const std::optional<std::string> folder = opening.get();
    if (!folder) return;
    ui::spawn([folder = *folder, opening]() -> rt::Task<void> {
      auto job = rt::blocking_result([folder] { return canonical_project_path(folder); });
      // The folder as given names the project.
      auto answer = co_await std::move(job);
      // If the path cannot be resolved, the folder as given stands in and the open still goes
      // ahead.
      std::string project = std::move(answer).value_or(folder);
      // Has to be called once the open has ended, whatever its outcome: until then on_open ignores
      // every press. Without an opener nobody else would call it, so that branch does.
      auto done = [opening] { opening.set(std::nullopt); };
      if (!window_opener()) {
        done();
        co_return;
      }
      window_opener()(OpenRequest{folder, std::move(project), std::move(done)});
    });
  });
  // The snapshot found while loading travels inside the screen value and reaches the main screen
  // as its opening.
  auto on_done = ui::use_callback([screen](std::string folder, std::shared_ptr<const screens::OpeningSnapshot> found) {
    screen.set(Screen{ScreenKind::Main, std::move(folder), std::move(found)});
  });
  // Serves both the loading and the main screen. The window gives up its project before the
  // welcome screen shows; a page without a window skips that step but still gets its title and
  // screen reset.
  auto on_back = ui::use_callback([screen, page = ui::use_page()] {
    if (web::Window* window = web::window_of(page)) release_project_window(window->id());
    ui::set_title(std::string(utils::kWindowTitle));
    screen.set(Screen{ScreenKind::Welcome, {}, nullptr});
  });

  const Screen& now = screen.get();
  ui::Element body;
  switch (now.kind) {
    case ScreenKind::Welcome:
      body = ui::component(screens::WelcomeScreen, screens::WelcomeScreenProps{cfg, on_open});
      break;
    case ScreenKind::Loading:
      body = ui::component(screens::LoadingScreen, screens::LoadingScreenProps{now.folder, on_done, on_back});
      break;
    case ScreenKind::Main:
      body = ui::component(screens::MainScreenWithContext,
                           screens::MainScreenProps{now.folder, on_back, light_theme, theme_chosen, props.endpoints,
                                                    now.opening});
      break;
  }
  // The banner sits outside the app element, so it stays in place whichever screen is shown.
  return ui::fragment({ui::component(UpdateBanner, BannerProps{offer, dismissed}),
                       ui::div().id("app")(std::move(body))});
}

ui::Element App() { return ui::component(AppWindow, AppWindowProps{}); }

}  // namespace shell
