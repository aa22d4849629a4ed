// The Functions view: the source files of the project's companion function
// apps ("function_apps" beside the Logic Apps folder) in a list, the selected
// one highlighted in the page with the application's own highlight.js, Copy
// and Edit for it, and Run/Stop of the Java function app with its state.
//
// UI thread. The folder is scanned once per mount and each selected file is
// read on the blocking pool; the highlighting runs in the page. The panel
// reuses the workflow list's ids and classes for the same look.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/local_endpoints.h"
#include "services/log_line.h"
#include "services/process.h"

namespace components {

struct FuncPanelProps {
  std::string folder;  // listed and built
  ui::Signal<services::process::ServiceState> java_state;
  services::process::SharedProcess java_process;
  ui::Signal<std::vector<services::LogLine>> log;
  ui::Signal<services::LineList> java_lines;
  int java_port = services::LocalEndpoints::kJavaPort;  // where the Java host runs
  std::string project;  // the window's, which the host is recorded under
  bool operator==(const FuncPanelProps&) const = default;
};

// One listed source file; texts with invalid UTF-8 replaced.
struct FuncFile {
  std::string name;
  std::string path;  // folder included
  std::string ext;   // "java", "cs", "py", "js" or "ts"
  bool operator==(const FuncFile&) const = default;
};

// The files under FOLDER with an accepted extension (case-sensitive),
// skipping ".git", "target", "__pycache__" and "node_modules" folders and
// every folder already visited through a link; sorted by the bytes of their
// names, equal names in walk order. A missing or unreadable folder gives none.
// Blocking.
std::vector<FuncFile> scan_func_files(const std::string& folder);

// Files larger than this show their first part and a "// … truncated" line.
inline constexpr std::size_t kMaxShownBytes = std::size_t{1} << 20;

// The text the viewer shows for PATH: the file as UTF-8 (invalid bytes
// replaced), or "// Error: {}" with the reason. Blocking.
std::string read_source(const std::string& path);

ui::Element FuncPanel(const FuncPanelProps& props);

}  // namespace components
