// Local services as child processes: the run state every service shows, the
// search path every child of the workbench gets and the lookup of a program
// name on it. The lookups are plain blocking functions over the environment
// and the file system; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace services::process {

// The run state of one local service, written only by that service's
// handlers. A new main screen starts every service at Stopped.
enum class ServiceState { Stopped, Starting, Running };

// PATH's non-empty entries in order, then those of the fixed tool folders
// ("/opt/homebrew/bin" … "/sbin") it does not hold yet, joined by ":".
std::string rich_path();
// The same for a given PATH value (nullopt: unset or not valid text).
std::string rich_path_of(std::optional<std::string_view> path_value);

// An absolute PROGRAM unchanged; else the first regular file of that name
// on rich_path(); else PROGRAM itself, for the OS's lookup at spawn time.
std::string resolve_bin(std::string_view program);
std::string resolve_bin_on(std::string_view program, std::string_view search_path);

}  // namespace services::process
