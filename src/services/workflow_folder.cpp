/*
 * Answers what a project folder holds by listing directories and testing for workflow.json files.
 * Each function first finds the logic apps folder with resolve_logic_apps_dir, then works one or
 * two levels below it. File system errors go into error codes, so an entry that cannot be tested
 * counts as not matching. Paths meant for the user are made relative to the project by text alone.
 */
#include "services/workflow_folder.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "services/workflow_scan.h"

namespace services::workflows {
namespace fs = std::filesystem;

bool is_workflow_project(const fs::path& project) {
  const fs::path apps = resolve_logic_apps_dir(project);
  std::error_code ec;
  // host.json alone settles the answer, so the folder is listed only when it is absent.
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

namespace {

// The sub-folders of DIR, skipping hidden ones and node_modules; none when it
// cannot be listed.
std::vector<fs::path> sub_folders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that cannot be opened gives an empty list; a listing that fails partway keeps what it
  // found.
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (name.empty() || name[0] == '.' || name == "node_modules" || !it->is_directory(kind_ec)) continue;
    out.push_back(it->path());
  }
  return out;
}

bool holds_definition(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "workflow.json", ec);
}

}  // namespace

std::vector<NestedWorkflows> scan_nested_workflows(const fs::path& project) {
  std::vector<NestedWorkflows> out;
  const fs::path apps = resolve_logic_apps_dir(project);
  for (const auto& folder : sub_folders(apps)) {
    if (holds_definition(folder)) continue;
    std::size_t count = 0;
    for (const auto& inner : sub_folders(folder)) count += holds_definition(inner) ? 1 : 0;
    if (count == 0) continue;
    // With workflows/orders and workflows/billing each holding a definition, the entry is
    // {"workflows/", 2}, prefixed by the logic apps folder when that lies below the project.
    out.push_back({folder.lexically_relative(project).lexically_normal().string() + "/", count});
  }
  // Directory iteration has no defined order, so sorting keeps the result stable between calls.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
  return out;
}

std::string definition_file_label(const fs::path& project, const std::string& name) {
  const fs::path apps = resolve_logic_apps_dir(project).lexically_relative(project);
  // When the logic apps folder is the project itself, the relative part is "."; normalising turns
  // "./orders/workflow.json" into "orders/workflow.json".
  return (apps / fs::path(name) / "workflow.json").lexically_normal().string();
}

std::vector<BrokenDefinition> scan_broken_definitions(const fs::path& project) {
  std::vector<BrokenDefinition> out;
  for (auto& broken : scan_broken_workflows(project)) {
    // The label needs the name, so it is built before the name is moved away.
    std::string file = definition_file_label(project, broken.name);
    out.push_back({std::move(broken.name), std::move(file), std::move(broken.message)});
  }
  return out;
}

std::string broken_health_error(const BrokenDefinition& broken) { return broken.file + ": " + broken.message; }

}  // namespace services::workflows
