// The command lines the supervisor hands to `docker` and `func`, built in one
// place so every caller passes the same arguments. Each builder returns an
// unstarted command whose program is the resolved tool; the `_args` forms
// give the arguments alone. Any thread (resolution may run `which`, so not
// the UI thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/proc/command.h"
#include "services/runtime_manager.h"

namespace services::tool_commands {

// ---- docker ----

struct PortMap {
  int host = 0;
  int container = 0;
};

std::vector<std::string> docker_version_args();  // --version
std::vector<std::string> docker_info_args();     // info
// compose -f FILE down --volumes --remove-orphans --timeout 10 (before a start)
std::vector<std::string> compose_clean_down_args(const std::filesystem::path& compose_file);
// compose -f FILE down [--volumes] (stop; reset removes the volumes too)
std::vector<std::string> compose_down_args(const std::filesystem::path& compose_file, bool volumes);
// compose -f FILE up (foreground, the managed child)
std::vector<std::string> compose_up_args(const std::filesystem::path& compose_file);
// rm -f NAME
std::vector<std::string> container_rm_args(const std::string& name);
// run -d --name NAME (-p 127.0.0.1:HOST:CONTAINER)… (-e ENTRY)… IMAGE; ports are
// published on the loopback interface only.
std::vector<std::string> container_run_args(const std::string& name, const std::vector<PortMap>& ports,
                                            const std::vector<std::string>& env, const std::string& image);

// ---- func ----

// start, in APP_DIR (the folder holding host.json), LC_ALL=C and LANG=C.
proc::Command func_start(const std::filesystem::path& app_dir);
// The same with func resolved in ROOTS.
proc::Command func_start(const std::filesystem::path& app_dir, const runtime_manager::ToolRoots& roots);
// host start --port PORT, in BUILD_DIR, with JAVA_HOME when a JDK was found,
// func resolved in ROOTS.
proc::Command func_java_host_start(const std::filesystem::path& build_dir,
                                   const std::optional<std::filesystem::path>& java_home, int port,
                                   const runtime_manager::ToolRoots& roots = runtime_manager::default_roots());
std::vector<std::string> func_start_args();
std::vector<std::string> func_java_host_start_args(int port);
std::vector<std::string> func_version_args();  // --version

}  // namespace services::tool_commands
