// The Java function app beside the Logic Apps project: a Maven project in
// the "function_apps" folder, built with `mvn package -DskipTests` and run in
// a second Functions host on its own port (LocalEndpoints::java_port, 7072).
// A stale host of this project holding the port is reclaimed; another
// project's host is never killed. A host that exits by itself is reaped and
// Stopped (detail/service_child.h).
//
// UI thread. The start's task and the host's log pump are followers of the
// Java process holder, so a stop cancels them. The owner query, the kill and
// the build run on the blocking pool; the build is bounded.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/process.h"
#include "services/runtime_manager.h"
#include "utils/utils.h"

namespace handlers::java {

using StateCell = ui::Signal<services::process::ServiceState>;
using LinesCell = ui::Signal<services::LineList>;

inline constexpr const char* kBuildOutput = "target/azure-functions/vek-functions";
// The Maven project file `mvn package` builds from.
inline constexpr const char* kProjectFile = "pom.xml";

// FOLDER holds the Maven project file. Blocking.
bool holds_project(const std::filesystem::path& folder);

// Where a JDK is looked for, in the order detect_java_home tries them.
struct JavaHomeSources {
  std::optional<std::string> java_home_env;  // nullopt: read JAVA_HOME
  bool read_env = true;                      // false: no JAVA_HOME at all
  std::filesystem::path lookup_program = "/usr/libexec/java_home";
  std::optional<services::runtime_manager::ToolRoots> tool_roots;  // for `java`; nullopt: default_roots()
  std::vector<std::filesystem::path> fallback_dirs = {
      "/opt/homebrew/opt/openjdk/libexec/openjdk.jdk/Contents/Home",
      "/usr/local/opt/openjdk/libexec/openjdk.jdk/Contents/Home",
      "/Library/Java/JavaVirtualMachines/temurin-17.jdk/Contents/Home",
      "/Library/Java/JavaVirtualMachines/openjdk-17.jdk/Contents/Home"};
};

struct JavaSettings {
  std::optional<services::runtime_manager::ToolRoots> tool_roots;  // for `func`; nullopt: default_roots()
  JavaHomeSources java_home;
  std::chrono::milliseconds build_bound = std::chrono::minutes(15);
  std::chrono::milliseconds stop_grace = services::process::kStopGrace;
};
const JavaSettings& java_settings();
void set_java_settings(JavaSettings settings);  // UI thread

// A JDK home: JAVA_HOME when it names something; else the lookup program's
// answer when it exists; else the folder above the `java` program's bin when
// it holds "lib" or "include"; else the first fallback folder that exists.
// Blocking (may run two programs).
std::optional<std::filesystem::path> detect_java_home();
std::optional<std::filesystem::path> detect_java_home(const JavaHomeSources& sources);

// The Maven output worth showing, with its level: "[ERROR]" lines, "[WARNING]"
// lines that do not mention "deprecated", and the BUILD SUCCESS / FAILURE line.
std::vector<std::pair<std::string, services::LogLevel>> build_lines(const std::string& out, const std::string& err);

// Sets Starting and starts the start task, which first checks that FOLDER
// exists, for a host on PORT; returns at once. The host is recorded as
// started by the window of PROJECT (services/service_record.h): sibling
// projects may build one FOLDER, and each window is still its own.
void handle_start(int port, StateCell state, services::process::SharedProcess process, utils::Console log,
                  LinesCell lines, std::filesystem::path folder, std::string project = {});

// Stops the host: Stopped with "Java Function App stopped.", or "Error: {}"
// and the state left as it was.
rt::Task<void> handle_stop(StateCell state, services::process::SharedProcess process, utils::Console log);

}  // namespace handlers::java
