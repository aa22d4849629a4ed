/*
 * Extracts facts from workflow definitions: connector kinds, action names, triggers and blob
 * containers. One group of functions reads a document that is already parsed; the project-wide
 * scans go over project_workflows or for_each_definition, pick what they need from each result and
 * put it in a fixed order through a sort or a map. The recursive walkers carry a depth and ignore
 * what lies below detail::kMaxWalkDepth, so deep nesting shortens the answer instead of exhausting
 * the stack. Definitions that do not parse are left out, except in scan_broken_workflows, which
 * lists just those.
 */
#include "services/workflow_scan.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_definitions.h"
#include "platform/text/ascii.h"

namespace services::workflows {
namespace fs = std::filesystem;
using detail::member;

namespace {

// The parsed definition in FILE; null when it cannot be read or parsed.
std::shared_ptr<const Json> read_definition_file(const fs::path& file) { return load_definition(file)->doc; }

// Visits every nested object and array, not only known action members, so a provider counts
// wherever it stands: the one under "inputs" is found when the walk reaches the "inputs" object.
// KINDS is a set, so ten SQL actions add one kind.
void collect_connectors_at(jsonio::View value, std::set<ConnectorKind>& kinds, int depth) {
  if (depth > detail::kMaxWalkDepth) return;
  if (value.is_array()) {
    for (std::size_t i = 0, n = value.size(); i < n; ++i) collect_connectors_at(value.item(i), kinds, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  if (const auto id = detail::path(value, {"serviceProviderConfiguration", "serviceProviderId"}); id.is_string()) {
    std::string lower = text::to_lower(id.string());
    using detail::contains;
    // The first match wins, so one id adds at most one kind. "/serviceProviders/AzureBlob" is
    // lower-cased and matches "azureblob". The slash in "/sql" keeps an id ending in "/mysql" from
    // counting as SQL. An id that matches nothing adds no kind.
    if (contains(lower, "servicebus")) {
      kinds.insert(ConnectorKind::ServiceBus);
    } else if (contains(lower, "azureblob") || contains(lower, "/blob")) {
      kinds.insert(ConnectorKind::Blob);
    } else if (contains(lower, "documentdb") || contains(lower, "cosmos")) {
      kinds.insert(ConnectorKind::Cosmos);
    } else if (contains(lower, "/sql")) {
      kinds.insert(ConnectorKind::Sql);
    } else if (contains(lower, "sftp")) {
      kinds.insert(ConnectorKind::Sftp);
    } else if (contains(lower, "eventgrid")) {
      kinds.insert(ConnectorKind::EventGrid);
    }
  }
  // Compares the whole text, so "HTTP" counts and "HttpWebhook" does not. This test is separate
  // from the provider chain, so one object can add two kinds.
  if (const auto type = value.find("type"); type.is_string() && text::ascii_iequals(type.string(), "http")) {
    kinds.insert(ConnectorKind::Http);
  }
  for (std::size_t i = 0, n = value.size(); i < n; ++i) collect_connectors_at(value.value(i), kinds, depth + 1);
}

// Follows the places where an action holds other actions: its own "actions", the else branch, the
// default branch and each case. A container's own name is collected too: a switch S with A in a
// case and B in the default gives A, B and S. A new kind of branch must be added here, or its
// actions go missing from the callers' answers.
void collect_action_names_at(const Json& actions, std::set<std::string>& names, int depth) {
  if (!actions.is_object() || depth > detail::kMaxWalkDepth) return;
  for (const auto& [name, action] : actions.items()) {
    names.insert(name);
    if (const Json* nested = member(action, "actions")) collect_action_names_at(*nested, names, depth + 1);
    if (const Json* nested = detail::path(action, {"else", "actions"}))
      collect_action_names_at(*nested, names, depth + 1);
    if (const Json* nested = detail::path(action, {"default", "actions"}))
      collect_action_names_at(*nested, names, depth + 1);
    if (const Json* cases = detail::object_at(action, {"cases"})) {
      for (const auto& [case_name, c] : cases->items()) {
        if (const Json* nested = member(c, "actions")) collect_action_names_at(*nested, names, depth + 1);
      }
    }
  }
}

void collect_container_names(const Json& value, std::set<std::string>& out, int depth) {
  if (depth > detail::kMaxWalkDepth) return;
  if (value.is_array()) {
    for (const Json& element : value) collect_container_names(element, out, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, child] : value.items()) {
    if (key == "containerName" && child.is_string()) {
      // A leading '@' marks a workflow expression, whose value is known only at run time, so it
      // names no container.
      const auto& name = child.get_ref<const std::string&>();
      if (!name.empty() && name[0] != '@') out.insert(name);
    }
    // Runs for "containerName" members as well; a text child returns at once, an object or array
    // is searched further.
    collect_container_names(child, out, depth + 1);
  }
}

// Judges only the form: 3 to 63 lower-case letters, digits or hyphens. "orders-in" passes;
// "Orders" fails on its capital and "in" on its length.
bool is_container_name(std::string_view s) {
  if (s.size() < 3 || s.size() > 63) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

fs::path resolve_logic_apps_dir(const fs::path& project) {
  std::error_code ec;
  for (const char* name : {"logic_apps", "logic-apps"}) {
    fs::path candidate = project / name;
    // symlink_status does not follow links, so a link counts as present even when its target is
    // missing. The error code overload keeps a failed lookup from throwing; the next name is tried
    // then, and at last the project folder itself is used.
    if (fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return project;
}

WorkflowItem workflow_item(std::string name, jsonio::View doc) {
  WorkflowItem item;
  item.name = std::move(name);
  item.healthy = true;
  apply_first_trigger(detail::path(doc, {"definition", "triggers"}), item);
  return item;
}

// Looks at the first trigger only. The path in "parameters" wins over "containerName"; with
// neither there is no result, whereas a missing connection name falls back to "AzureBlob".
std::optional<BlobTriggerInfo> blob_trigger_info(jsonio::View doc) {
  const jsonio::View triggers = detail::object_at(doc, {"definition", "triggers"});
  if (triggers.size() == 0) return std::nullopt;
  const jsonio::View trigger = triggers.value(0);
  auto container = detail::string_at(trigger, {"inputs", "parameters", "path"});
  if (!container) container = detail::string_at(trigger, {"inputs", "serviceProviderConfiguration", "containerName"});
  if (!container) return std::nullopt;
  auto connection = detail::string_at(trigger, {"inputs", "serviceProviderConfiguration", "connectionName"});
  return BlobTriggerInfo{std::move(*container), connection.value_or("AzureBlob")};
}

std::optional<std::string> trigger_provider(jsonio::View doc) {
  const jsonio::View triggers = detail::object_at(doc, {"definition", "triggers"});
  if (triggers.size() == 0) return std::nullopt;
  return detail::string_at(triggers.value(0), {"inputs", "serviceProviderConfiguration", "serviceProviderId"});
}

// Covers every trigger, unlike the two functions above, and keeps duplicates: two triggers on one
// connection give its name twice.
std::vector<std::string> trigger_connections(jsonio::View doc) {
  std::vector<std::string> out;
  const jsonio::View triggers = detail::object_at(doc, {"definition", "triggers"});
  for (std::size_t i = 0, n = triggers.size(); i < n; ++i) {
    auto connection = detail::string_at(triggers.value(i), {"inputs", "serviceProviderConfiguration", "connectionName"});
    if (connection) out.push_back(std::move(*connection));
  }
  return out;
}

std::vector<WorkflowItem> scan_local_workflows(const fs::path& project) {
  std::vector<WorkflowItem> out;
  for (const auto& workflow : project_workflows(project)) {
    if (workflow.summary->parsed) out.push_back(workflow.summary->item);
  }
  sort_by_name(out);
  return out;
}

std::vector<BrokenWorkflow> scan_broken_workflows(const fs::path& project) {
  std::vector<BrokenWorkflow> out;
  for (auto& workflow : project_workflows(project)) {
    if (!workflow.summary->parsed) out.push_back({std::move(workflow.name), workflow.summary->error});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

void collect_connectors(jsonio::View value, std::set<ConnectorKind>& kinds) {
  collect_connectors_at(value, kinds, 0);
}

std::map<std::string, std::vector<ConnectorKind>> scan_all_connectors(const fs::path& project) {
  std::map<std::string, std::vector<ConnectorKind>> out;
  for (auto& workflow : project_workflows(project)) {
    // A parsed workflow without connectors still gets an entry with an empty list, so a missing
    // key means that its definition did not parse.
    if (workflow.summary->parsed) out[std::move(workflow.name)] = workflow.summary->connectors;
  }
  return out;
}

void collect_action_names(const Json& actions, std::set<std::string>& names) {
  collect_action_names_at(actions, names, 0);
}

namespace {

std::optional<std::set<std::string>> action_names_of(const Json& doc) {
  const Json* definition = member(doc, "definition");
  // Accepts both layouts: a document that wraps the definition in "definition", and one that is
  // the definition itself.
  if (!definition) definition = &doc;
  const Json* actions = member(*definition, "actions");
  // Nothing means there is no "actions" member; an empty set means the member is there but yields
  // no names. Callers can tell the two apart.
  if (!actions) return std::nullopt;
  std::set<std::string> names;
  collect_action_names(*actions, names);
  return names;
}

}  // namespace

std::optional<std::set<std::string>> definition_action_names(const fs::path& project,
                                                             std::string_view workflow) {
  // The name is checked before it becomes part of a path. A refused name gives the same empty
  // answer as a file that cannot be read.
  if (!detail::is_safe_segment(workflow)) return std::nullopt;
  auto doc = read_definition_file(resolve_logic_apps_dir(project) / fs::path(std::string(workflow)) /
                                  "workflow.json");
  if (!doc) return std::nullopt;
  return action_names_of(*doc);
}

std::vector<std::string> workflows_containing_action(const fs::path& project, std::string_view action) {
  std::vector<std::string> out;
  for_each_definition(project, [&](const std::string& name, const Definition& definition) {
    if (!definition.doc) return;
    auto names = action_names_of(*definition.doc);
    // Matches the exact, case-sensitive name, and also finds an action nested in a branch, since
    // action_names_of collects those.
    if (names && names->count(std::string(action))) out.push_back(name);
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<BlobTriggerInfo> read_blob_trigger_info(std::string_view workflow_json) {
  auto doc = detail::parse_bounded(workflow_json);
  if (!doc) return std::nullopt;
  return blob_trigger_info(*doc);
}

std::vector<BlobTriggerEntry> scan_all_blob_triggers(const fs::path& project) {
  std::vector<BlobTriggerEntry> out;
  for (auto& workflow : project_workflows(project)) {
    // The entry is there only when blob_trigger_info's kind of result exists in the summary, so
    // other workflows are skipped.
    if (const auto& blob = workflow.summary->blob_trigger) out.push_back({std::move(workflow.name), blob->container_path});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.workflow < b.workflow; });
  return out;
}

std::map<std::string, std::string> scan_trigger_providers(const fs::path& project) {
  std::map<std::string, std::string> out;
  for (auto& workflow : project_workflows(project)) {
    if (const auto& id = workflow.summary->trigger_provider) out[std::move(workflow.name)] = *id;
  }
  return out;
}

std::vector<std::string> extract_all_blob_containers(std::string_view workflow_json) {
  auto doc = detail::parse_bounded(workflow_json);
  if (!doc) return {};
  return all_blob_containers(*doc);
}

// Merges three sources into one set, so the result is sorted and holds each name once: trigger
// paths, "containerName" members anywhere in the actions, and parameter defaults. Here all
// triggers count, not just the first.
std::vector<std::string> all_blob_containers(const Json& doc) {
  std::set<std::string> found;
  if (const Json* triggers = detail::object_at(doc, {"definition", "triggers"})) {
    for (const auto& [name, trigger] : triggers->items()) {
      auto path = detail::string_at(trigger, {"inputs", "parameters", "path"});
      if (path && !path->empty() && (*path)[0] != '@') found.insert(*path);
    }
  }
  if (const Json* actions = detail::path(doc, {"definition", "actions"}))
    collect_container_names(*actions, found, 0);
  if (const Json* parameters = detail::object_at(doc, {"definition", "parameters"})) {
    for (const auto& [name, parameter] : parameters->items()) {
      auto value = detail::string_at(parameter, {"defaultValue"});
      // A parameter default can be any text, so only one that has the form of a container name is
      // taken.
      if (value && is_container_name(*value)) found.insert(*value);
    }
  }
  return {found.begin(), found.end()};
}

// A run that has not ended has no end time and so no duration. A start and an end 90 seconds apart
// give 90000; an end before the start gives a negative number, and fractions of a millisecond are
// cut off toward zero.
std::optional<std::int64_t> duration_ms(const std::optional<std::string>& start,
                                        const std::optional<std::string>& end) {
  if (!start || !end) return std::nullopt;
  auto from = text::parse_rfc3339(*start);
  auto to = text::parse_rfc3339(*end);
  if (!from || !to) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
}

}  // namespace services::workflows
