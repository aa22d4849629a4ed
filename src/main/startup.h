// Process start-up: the tool search path, the crash log and its fault
// handler, and the one window configuration every window of the process uses.
//
// Everything here runs on the main thread before any window exists, except
// the fault handler itself (any thread, any time) and open_in_new_window
// (UI thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/window_config.h"
#include "services/local_endpoints.h"

namespace shell {

// The PATH value after prepending those EXTRA folders that OLD does not hold
// (entries compared trimmed); nullopt when nothing is missing and PATH should
// stay as it is. OLD is nullopt when PATH is unset or not valid UTF-8.
std::optional<std::string> extended_path(std::optional<std::string_view> old_path,
                                         const std::vector<std::filesystem::path>& extra);

// Prepends the supervisor's missing extra tool folders to this process's PATH.
// Main thread, before other threads exist (setenv is not thread-safe).
void refresh_unix_path();

// Appends "[%Y-%m-%d %H:%M:%S] TEXT\n" (local time) to LOG in one write.
// Failures are ignored.
void append_crash_record(const std::filesystem::path& log, std::string_view text);

// "panicked at WHERE", then ":\n" and MESSAGE when there is one.
std::string panic_report(std::string_view where, std::string_view message);

// Sends every later fault to "[…] PANIC: …" records in CRASH_LOG: exceptions
// escaping tasks and pool jobs (the task ends, the windows stay), an uncaught
// exception that terminates the process, and fatal signals (written with
// async-signal-safe calls; the process then ends by the signal's default
// action, also when another handler chained to ours). Nothing is printed to
// stderr.
void install_fault_handler(const std::filesystem::path& crash_log);

// The 64 × 64 RGBA window icon: three white nodes joined by a bar and one
// diagonal on a blue gradient disc.
web::RgbaImage window_icon();

struct WindowSetup {
  web::WindowConfig window;
  std::filesystem::path data_dir;  // the web view's data directory
};

WindowSetup window_config(std::filesystem::path data_dir);

// Opens another top-level window in this process whose root starts on the
// loading screen of FOLDER, its projects on ENDPOINTS. UI thread.
void open_in_new_window(const services::LocalEndpoints& endpoints, const std::string& folder);

// Opens the first window, on the welcome screen, its projects on ENDPOINTS.
// UI thread.
void open_first_window(const services::LocalEndpoints& endpoints);

}  // namespace shell
