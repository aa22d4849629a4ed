// The windows that hold projects: a project is held by at most one window
// of the process, named by the canonical path of the application folder its
// services act on, so opening it again, by any path that leads there, raises
// that window instead of starting a second set of services on it.
//
// UI thread, except canonical_project_path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "services/local_endpoints.h"

namespace shell {

// What names one project whatever path text led to it: the application
// folder of FOLDER (handlers::func_start::application_folder), made absolute
// with symbolic links and dot segments resolved, without a trailing
// separator. Blocking (it asks the file system): call it on the blocking pool.
std::string canonical_project_path(const std::string& folder);

// Shows the project PROJECT (a canonical_project_path) on FOLDER: raises the
// window that holds it, or opens another top-level window on FOLDER's loading
// screen, its services on ENDPOINTS, that holds it from now on. SHOWN runs
// once that window shows: at once for a raised one, when the new one's page
// is ready, or when it closed first.
void show_project_window(const services::LocalEndpoints& endpoints, const std::string& folder,
                         const std::string& project, std::function<void()> shown);

// What a launch of the program asked for: FOLDER's project shown (its
// window raised, or opened as show_project_window does), or, with no folder,
// the newest window raised.
void show_launch_request(const services::LocalEndpoints& endpoints, std::optional<std::string> folder);

// The window WINDOW (a web::Window id) no longer holds a project (it went
// back to its welcome screen).
void release_project_window(std::uint64_t window);

}  // namespace shell
