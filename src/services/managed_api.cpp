/*
 * Finds which of a project's managed API connections a workflow uses. The connection names come
 * first, from the member names in connections.json; that set then filters the "referenceName"
 * texts of a workflow.json. A failed read or parse gives an empty result, so a caller cannot tell
 * a broken file from one without such connections.
 */
#include "services/managed_api.h"

#include "services/detail/definition_io.h"

namespace services::managed_api {
namespace {

namespace fs = std::filesystem;

// Depth-first walk; a branch deeper than kMaxWalkDepth is dropped without notice, which bounds the
// recursion. An object whose name matched is still searched, as its members may hold further
// references.
void collect(const Json& value, const std::set<std::string>& names, std::set<std::string>& out, int depth) {
  if (depth > detail::kMaxWalkDepth) return;
  if (value.is_array()) {
    for (const Json& element : value) collect(element, names, out, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  if (const Json* ref = detail::member(value, "referenceName"); ref && ref->is_string()) {
    const auto& name = ref->get_ref<const std::string&>();
    if (names.count(name)) out.insert(name);
  }
  for (const auto& [key, member] : value.items()) collect(member, names, out, depth + 1);
}

}  // namespace

std::set<std::string> managed_api_names(std::string_view connections_json) {
  auto doc = detail::parse_bounded(connections_json);
  if (!doc.ok()) return {};
  const Json* apis = detail::member(*doc, "managedApiConnections");
  if (!apis || !apis->is_object()) return {};
  std::set<std::string> out;
  for (const auto& [key, value] : apis->items()) out.insert(key);
  return out;
}

std::set<std::string> managed_api_names_in(const fs::path& folder) {
  auto text = detail::read_text(folder / "connections.json");
  return text.ok() ? managed_api_names(*text) : std::set<std::string>{};
}

void collect_reference_names(const Json& value, const std::set<std::string>& names, std::set<std::string>& out) {
  collect(value, names, out, 0);
}

std::vector<std::string> referenced_managed_apis(std::string_view workflow_json, const std::set<std::string>& names) {
  // Without names nothing can match, so the text is not even parsed.
  if (names.empty()) return {};
  auto doc = detail::parse_bounded(workflow_json);
  if (!doc.ok()) return {};
  std::set<std::string> found;
  collect_reference_names(*doc, names, found);
  return {found.begin(), found.end()};
}

std::vector<std::string> workflow_managed_apis(const fs::path& folder, std::string_view workflow,
                                               const std::set<std::string>& names) {
  // The name becomes a folder of the path below, so one that fails this test is refused before
  // anything is read.
  if (!detail::is_safe_segment(workflow)) return {};
  auto text = detail::read_text(folder / std::string(workflow) / "workflow.json");
  return text.ok() ? referenced_managed_apis(*text, names) : std::vector<std::string>{};
}

}  // namespace services::managed_api
