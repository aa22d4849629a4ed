/*
 * Turns the progress of a folder's checks into a live page. An effect spawns run_checks and gives
 * it a sink whose callbacks write into signals; the render body reads those signals, so a new log
 * line or blocker list redraws the page. The pointer in `found` stays null until the checks
 * return, and its becoming non-null replaces the spinner with a verdict and lets the open button
 * appear. A folder refused as a project also starts a separate task that edits the saved recent
 * list.
 */
#include "screens/loading_screen.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/rt/blocking.h"
#include "platform/text/time.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "screens/loading_checks.h"
#include "services/config.h"

namespace screens {
namespace {

using loading::LoadingLogLevel;
using services::preflight::Blocker;

struct LogEntry {
  std::string text;  // "[%H:%M:%S] message"
  LoadingLogLevel level = LoadingLogLevel::Info;
  bool operator==(const LogEntry&) const = default;
};

// The id has to match the one LogBox gives its outer div. If no such element is in the page, the
// guard makes the script do nothing.
constexpr const char* kScrollLogToEnd =
    "const log = document.getElementById('loading-log'); if (log) log.scrollTop = log.scrollHeight;";

std::string blockers_footer(std::size_t n) {
  return "✗ Local configuration is incomplete — opening the project would start func against unreachable "
         "endpoints, and no workflow would ever trigger. Fix the " +
         std::to_string(n) + " problem(s) listed above, then press ← Back and open the project again.";
}

constexpr const char* kNotAProjectFooter =
    "✗ This folder is not a workflow project — press ← Back and choose the folder that holds host.json and the "
    "workflow folders.";

bool has_error_line(const std::vector<LogEntry>& log) {
  for (const auto& entry : log) {
    if (entry.level == LoadingLogLevel::Error) return true;
  }
  return false;
}

ui::Element LogBox(const std::vector<LogEntry>& log) {
  std::vector<ui::Element> lines;
  lines.reserve(log.size());
  for (const auto& entry : log) {
    // The stamp "[HH:MM:SS] " is dimmed; the line's text stays whole.
    const std::size_t close = entry.text.find("] ");
    // In "[12:34:56] Checking" the first "] " is at index 9, so the stamp takes 11 characters and
    // the message starts at "C". Text without "] " gives 0: an empty stamp and the whole text as
    // message.
    const std::size_t stamp = close == std::string::npos ? 0 : close + 2;
    lines.push_back(ui::div().cls("log-line log-" + std::string(loading::level_suffix(entry.level)))(
        ui::span().cls("log-time")(entry.text.substr(0, stamp)), entry.text.substr(stamp)));
  }
  return ui::div().id("loading-log")(
      log.empty() ? ui::div().cls("log-empty")("Starting initialization...") : ui::fragment(std::move(lines)));
}

// The first matching state wins, so the order is the priority. With 2 blockers and some error
// lines, the footer asks for the 2 fixes and never reaches the text that says the user can still
// proceed.
ui::Element Footer(bool done, bool not_project, std::size_t blockers, bool errors) {
  if (!done) return ui::div().cls("loading-spinner")(ui::div().cls("spinner"));
  if (not_project) return ui::div().cls("loading-footer loading-footer-error")(ui::p()(kNotAProjectFooter));
  if (blockers > 0) {
    return ui::div().cls("loading-footer loading-footer-error")(ui::p()(blockers_footer(blockers)));
  }
  if (errors) {
    return ui::div().cls("loading-footer loading-footer-warning")(
        ui::p()("⚠ Some checks failed. See details above. You can still proceed."));
  }
  return ui::div().cls("loading-footer")(ui::p()("✓ All checks passed! Ready to open your project."));
}

}  // namespace

namespace {

// A folder refused as no workflow project leaves the recent list its opening
// put it first in (by its own text or by the folder it names).
rt::Task<void> forget_recent(std::string folder) {
  auto job = rt::blocking([folder] {
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist. If it still fails, ec is
    // set and entries are matched by their text alone.
    const std::filesystem::path refused = std::filesystem::weakly_canonical(folder, ec);
    (void)services::config::try_update([&](services::config::AppConfig& c) {
      std::erase_if(c.recent_dirs, [&](const std::string& dir) {
        std::error_code dir_ec;
        // Equal text is enough. Otherwise both paths must resolve without error and agree:
        // refusing /work/app also removes /work/./app. The ec tests keep two failed lookups, which
        // both give an empty path, from counting as a match.
        return dir == folder || (!ec && std::filesystem::weakly_canonical(dir, dir_ec) == refused && !dir_ec);
      });
    });
  });
  co_await std::move(job);
}

}  // namespace

ui::Element LoadingScreen(const LoadingScreenProps& props) {
  auto log = ui::use_signal(std::vector<LogEntry>{});
  auto blockers = ui::use_signal(std::vector<Blocker>{});
  auto not_project = ui::use_signal(false);
  auto found = ui::use_signal(std::shared_ptr<const OpeningSnapshot>{});
  const std::string folder = props.logic_apps_dir;

  // The body calls get on none of the signals it captures, so the lines and blockers that the
  // checks write do not start the checks again.
  ui::use_effect([log, blockers, not_project, found, folder] {
    loading::Sink sink;
    sink.write = [log](loading::Message m) {
      std::string text = "[" + text::format_local(std::chrono::system_clock::now(), "%H:%M:%S") + "] " + m.text;
      log.update([&](std::vector<LogEntry>& lines) { lines.push_back({std::move(text), m.level}); });
    };
    sink.set_blockers = [blockers](std::vector<Blocker> list) { blockers.set(std::move(list)); };
    // The flag changes the page at once, while the recent list is edited in a task of its own, so
    // the checks do not wait for that file work.
    sink.not_a_project = [not_project, folder] {
      not_project.set(true);
      ui::spawn(forget_recent(folder));
    };
    // Captures belong to the lambda object, not to its coroutine frame, so the callable itself
    // goes to spawn. Calling it here would leave a suspended frame using a destroyed temporary.
    ui::spawn([folder, sink, found, jobs = loading::current_jobs()]() -> rt::Task<void> {
      auto checks = loading::run_checks(folder, jobs, sink);
      auto snapshot = co_await std::move(checks);
      // Set after run_checks has returned, so the blockers or refusal it reported on the way are
      // already stored when is_done becomes true.
      found.set(std::make_shared<const OpeningSnapshot>(std::move(snapshot)));
    });
  });
  // Keep the newest line in view while the checks write.
  ui::use_effect([log] {
    (void)log.get().size();
    // The size read just before is discarded; it subscribes this effect to the log, so an appended
    // line scrolls the box again.
    ui::run_script(kScrollLogToEnd);
  });

  const bool is_done = found.get() != nullptr;  // the checks have answered
  const std::size_t blocker_count = blockers.get().size();
  const auto& lines = log.get();
  auto on_done = props.on_done;
  auto on_back = props.on_back;

  const bool is_project = !not_project.get();
  ui::Element open;
  // While the checks run, or for a refused folder, `open` stays an empty element and only the back
  // button is shown.
  if (is_done && is_project) {
    auto button = ui::button().id("loading-open").cls("btn btn-run");
    if (blocker_count > 0) {
      button.disabled(true).title("Resolve the blocking problems listed above first");
    } else {
      // peek reads the snapshot at click time without subscribing. It is non-null here, because
      // the button is built only once is_done holds.
      button.on_click([on_done, folder, found] { on_done(folder, found.peek()); });
    }
    open = std::move(button)("▶ Open Project");
  }

  return ui::div().id("loading-screen")(
      ui::div().id("loading-header")(ui::h2()("Initializing..."),
                                     ui::p()("Please wait while we check your environment."),
                                     ui::div().cls("loading-folder").title(folder)(folder)),
      ui::div().id("loading-content")(LogBox(lines), Footer(is_done, !is_project, blocker_count, has_error_line(lines))),
      ui::div().cls("loading-actions")(
          std::move(open),
          ui::button().id("loading-back").cls("btn-back").on_click([on_back] { on_back(); })("← Back")));
}

}  // namespace screens
