#include "services/workflow_folder.h"

#include <system_error>
#include <utility>

#include "services/workflow_scan.h"

namespace services::workflows {
namespace fs = std::filesystem;

bool is_workflow_project(const fs::path& project) {
  const fs::path apps = resolve_logic_apps_dir(project);
  std::error_code ec;
  if (fs::is_regular_file(apps / "host.json", ec)) return true;
  fs::directory_iterator it(apps, ec);
  if (ec) return true;  // nothing to tell from
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;
    std::error_code file_ec;
    if (fs::is_regular_file(it->path() / "workflow.json", file_ec)) return true;
  }
  return false;
}

std::string definition_file_label(const fs::path& project, const std::string& name) {
  const fs::path apps = resolve_logic_apps_dir(project).lexically_relative(project);
  return (apps / fs::path(name) / "workflow.json").lexically_normal().string();
}

std::vector<BrokenDefinition> scan_broken_definitions(const fs::path& project) {
  std::vector<BrokenDefinition> out;
  for (auto& broken : scan_broken_workflows(project)) {
    std::string file = definition_file_label(project, broken.name);
    out.push_back({std::move(broken.name), std::move(file), std::move(broken.message)});
  }
  return out;
}

std::string broken_health_error(const BrokenDefinition& broken) { return broken.file + ": " + broken.message; }

}  // namespace services::workflows
