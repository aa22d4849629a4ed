// The check of the outside programs the workbench relies on: each is
// resolved the way the service handlers resolve it, asked for its version,
// and (Docker) whether its daemon answers. Everything done is written to
// "tool-check.log" so a user told a tool is missing can see where we looked.
//
// A probe runs short child processes and the log write is file I/O: both
// block. run_check runs them on the blocking pool, every probe at once, from
// the UI thread. A missing or broken tool is a status, not a failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/task.h"
#include "services/runtime_manager.h"

namespace services::system_check {

struct ToolStatus {
  std::string name;
  bool available = false;
  std::optional<std::string> version;  // first non-empty line of the version output
  std::string install_hint;            // empty for a Docker that answers
  std::string log;                     // this tool's section of the log, lines end in "\n"
  bool operator==(const ToolStatus&) const = default;
};

inline constexpr std::string_view kFuncHint = "npm install -g azure-functions-core-tools@4";
inline constexpr std::string_view kAzuriteHint = "npm install -g azurite";
inline constexpr std::string_view kAzHint = "https://learn.microsoft.com/cli/azure/install-azure-cli";
inline constexpr std::string_view kNodeHint = "https://nodejs.org/";
inline constexpr std::string_view kMavenHint = "https://maven.apache.org/install.html";
inline constexpr std::string_view kDockerHint = "https://www.docker.com/products/docker-desktop/";
inline constexpr std::string_view kDockerNotRunningHint =
    "Docker is installed but its daemon is not running — start the Docker service (`systemctl start docker`) or "
    "Docker Desktop";

inline constexpr std::string_view kLogName = "tool-check.log";

// Resolves NAME with its trace and runs "NAME --version".
ToolStatus probe(std::string_view name, std::string_view install_hint);
ToolStatus probe(std::string_view name, std::string_view install_hint, const runtime_manager::ToolRoots& roots);

// Docker's "--version", then "info" when that answered.
ToolStatus probe_docker(const runtime_manager::ToolRoots& roots);

// One tool's check; blocking, and independent of every other probe.
using Probe = std::function<ToolStatus()>;

// The tool check in parts that can run at once: a probe per tool, and what
// becomes of the statuses once every probe has answered (empty: nothing).
struct ToolCheck {
  std::vector<Probe> probes;
  std::function<void(const std::vector<ToolStatus>&)> record;
};

// The probes of func, azurite, az, node, mvn and docker, in that order; the
// record rewrites DATA_DIR/tool-check.log (the folder is made when missing;
// write errors are ignored). DATA_DIR is the per-user data folder.
ToolCheck tool_check(const std::filesystem::path& data_dir);
ToolCheck tool_check(const std::filesystem::path& data_dir, const runtime_manager::ToolRoots& roots);

// Runs CHECK's probes at once, each a pool job of its own, then its record on
// the pool. The statuses keep the order of the probes. A probe that throws
// fails the check with its message (the first such probe in that order), and
// nothing is recorded. UI thread.
rt::Task<Result<std::vector<ToolStatus>>> run_check(ToolCheck check);

// The log file's text for STATUSES, PATH_VALUE (the empty text when PATH is
// unset) and the check's time.
std::string format_log(const std::vector<ToolStatus>& statuses, std::string_view path_value,
                       std::chrono::system_clock::time_point when);

}  // namespace services::system_check
