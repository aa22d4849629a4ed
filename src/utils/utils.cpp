#include "utils/utils.h"

#include <glib.h>

#include "platform/text/time.h"
#include "platform/web/clipboard.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

// Starts PROGRAM ARG detached: GLib's intermediate child makes the program a
// child of init, so nothing is left to reap here.
bool start_detached(const char* program, const std::string& arg) {
  gchar* argv[] = {const_cast<gchar*>(program), const_cast<gchar*>(arg.c_str()), nullptr};
  GError* error = nullptr;
  gboolean ok = g_spawn_async(nullptr, argv, nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                              nullptr, nullptr, &error);
  g_clear_error(&error);
  return ok;
}

}  // namespace

Pusher make_push(Console console) {
  return [console](std::string msg, services::LogLevel level) {
    // One sequence for every console of the process, so the row keys of
    // consoles that were cleared or fed by several pushers never repeat.
    static std::uint64_t next_seq = 1;
    console.update([&](std::vector<services::LogLine>& lines) {
      lines.push_back(services::LogLine{now(), std::move(msg), level, next_seq++});
      if (lines.size() > kConsoleCap) lines.erase(lines.begin(), lines.end() - kConsoleCap);
    });
  };
}

std::string now() { return text::format_local(std::chrono::system_clock::now(), "%H:%M:%S"); }

std::string fmt_utc_as_local(std::string_view t) {
  if (auto tp = text::parse_rfc3339(t)) return text::format_local(*tp, "%Y-%m-%d %H:%M:%S");
  std::string head(t.substr(0, 19));
  for (char& c : head) {
    if (c == 'T') c = ' ';
  }
  return head;
}

std::vector<services::workflows::RunItem> filter_cleared(std::vector<services::workflows::RunItem> runs,
                                                         const std::optional<std::string>& mark) {
  if (!mark) return runs;
  auto cleared = text::parse_rfc3339(*mark);
  if (!cleared) return runs;
  const auto cutoff = *cleared - std::chrono::seconds(2);
  std::erase_if(runs, [&](const services::workflows::RunItem& run) {
    if (!run.properties.startTime) return true;
    auto start = text::parse_rfc3339(*run.properties.startTime);
    return !start || *start <= cutoff;
  });
  return runs;
}

rt::Task<void> sweep_run_history(std::vector<std::string> names, ui::Signal<std::set<std::string>> with_runs,
                                 ui::Signal<std::map<std::string, std::string>> marks, HasRuns has_runs) {
  for (const auto& name : names) {
    const bool has = co_await has_runs(name);
    if (!has || marks.peek().contains(name)) continue;
    with_runs.update([&](std::set<std::string>& set) { set.insert(name); });
  }
}

void open_in_editor(const std::string& path) {
  std::error_code ec;
  // Absolute: the editor's working folder is not ours, and a leading "/"
  // keeps the path from reading as an option.
  std::string absolute = fs::absolute(path, ec).string();
  if (ec) return;
  if (!start_detached("code", absolute)) start_detached("xdg-open", absolute);
}

void copy_to_clipboard(const std::string& text) { (void)web::clipboard_write(text); }

}  // namespace utils
