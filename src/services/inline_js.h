// Workflows with inline JavaScript actions, and the recogniser of the Node
// language worker failing to start (which the host reports as a refused
// localhost connection).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace services::inline_js {

// The line (lower-cased) names "actively refused", or both "no connection
// could be made" and "localhost". Pure.
bool is_inline_js_worker_error(std::string_view line);

// The workflow folders under resolve_logic_apps_dir(PROJECT) whose
// workflow.json holds the JSON string "JavaScriptCode", sorted byte by byte.
// Unreadable folders and files count as none. Blocking: the pool.
std::vector<std::string> workflows_with_inline_js(const std::filesystem::path& project);

}  // namespace services::inline_js
