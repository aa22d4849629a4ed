// Small services shared across the program: the console pusher, clock texts,
// the cleared-runs filter, the run-history sweep and opening a file in the
// developer's editor.
//
// make_push's pusher, filter_cleared and sweep_run_history are UI-thread
// code (they touch cells); now and fmt_utc_as_local are pure; open_in_editor
// may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/log_line.h"
#include "services/workflow_records.h"

namespace utils {

inline constexpr std::size_t kConsoleCap = 2000;

using Console = ui::Signal<std::vector<services::LogLine>>;
using Pusher = std::function<void(std::string, services::LogLevel)>;

// A pusher appending to CONSOLE with the time of the push and a fresh
// sequence number and keeping the newest kConsoleCap lines; one
// notification per push.
Pusher make_push(Console console);

// The local time as "%H:%M:%S".
std::string now();

// An RFC 3339 time in local time as "%Y-%m-%d %H:%M:%S"; otherwise the first
// 19 characters of TEXT with every "T" made a blank.
std::string fmt_utc_as_local(std::string_view text);

// RUNS without those that started before MARK minus 2 s (or have no
// parseable start); unchanged when MARK is absent or not RFC 3339.
std::vector<services::workflows::RunItem> filter_cleared(std::vector<services::workflows::RunItem> runs,
                                                         const std::optional<std::string>& mark);

// The has-runs answer of the management API for one workflow (false on any failure).
using HasRuns = std::function<rt::Task<bool>(std::string workflow)>;

// Checks NAMES one after the other and adds to WITH_RUNS each that has runs
// and no cleared mark in MARKS. Only adds. UI thread; cancelled with its owner.
rt::Task<void> sweep_run_history(std::vector<std::string> names, ui::Signal<std::set<std::string>> with_runs,
                                 ui::Signal<std::map<std::string, std::string>> marks, HasRuns has_runs);

// Starts `code PATH`, or `xdg-open PATH` when code cannot be started, with
// the standard streams inherited; not waited for (the child is reaped).
// Nothing is reported. Any thread.
void open_in_editor(const std::string& path);

// Puts TEXT on the desktop clipboard as plain text; a clipboard that cannot
// be opened or written is ignored. UI thread (GTK's clipboard lives there);
// headless tests read it through web::FakeClipboard.
void copy_to_clipboard(const std::string& text);

}  // namespace utils
