/*
 * Looks only at the direct subfolders and searches the raw text of each workflow.json without
 * parsing it; the log check likewise matches lower-cased text, and the two functions share no
 * state.
 */
#include "services/inline_js.h"

#include <algorithm>

#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_scan.h"

namespace services::inline_js {

namespace fs = std::filesystem;

bool is_inline_js_worker_error(std::string_view line) {
  const std::string lower = text::to_lower(line);
  return detail::contains(lower, "actively refused") ||
         (detail::contains(lower, "no connection could be made") && detail::contains(lower, "localhost"));
}

std::vector<std::string> workflows_with_inline_js(const fs::path& project) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(workflows::resolve_logic_apps_dir(project), ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path file = it->path() / "workflow.json";
    std::error_code fec;
    if (!fs::is_regular_file(file, fec)) continue;
    auto body = detail::read_text(file);
    // The quotes are part of the search, so a longer name such as JavaScriptCodeX does not match,
    // while a file that is not valid JSON still can.
    if (!body.ok() || !detail::contains(*body, "\"JavaScriptCode\"")) continue;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace services::inline_js
