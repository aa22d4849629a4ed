/*
 * Predicts trouble in local runs by joining three inputs: the connection names found in a
 * workflow's definition, the merged connections from connections_local::effective, and the Values
 * of local.settings.json. Parameter text is first sorted into setting reference, literal or
 * expression; a reference is then looked up in the settings, while a literal is judged by its own
 * text. The per-workflow checks share visit_endpoints, fed by read_workflow_files, so a caller can
 * read the files once and run both. The project-wide scans read the two project files themselves,
 * then walk the connections or definitions.
 */
#include "services/connection_diag.h"

#include <algorithm>

#include "platform/text/regex.h"
#include "platform/text/unicode.h"
#include "services/connections_local.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/run_readiness.h"
#include "services/workflow_definitions.h"
#include "services/workflow_scan.h"
#include "platform/text/ascii.h"

namespace services::connection_diag {
namespace fs = std::filesystem;

namespace detail {

// Searching the text instead of walking the tree finds a use at whatever depth it is nested. The
// set drops repeats and yields the names sorted, which fixes the order of the messages
// scan_startup_risks builds from it.
std::set<std::string> used_connections(std::string_view text) {
  static const text::Regex kUse{R"re("connectionName"\s*:\s*"([^"]+)")re"};
  std::set<std::string> names;
  for (const auto& m : kUse.find_all(text)) {
    if (auto name = m.group(1)) names.insert(std::move(*name));
  }
  return names;
}

namespace {
constexpr std::string_view kBracedOpen = "@{appsetting('";
}  // namespace

// The setting test must come first, because a setting reference also starts with "@" and would
// otherwise end up as Expression. "@appsetting('A')" gives Setting, "@@home" and an empty text
// give Literal, "@parameters('p')" gives Expression.
ParameterKind parameter_kind(std::string_view parameter) {
  if (setting_name_of(parameter)) return ParameterKind::Setting;
  if (!services::detail::starts_with(parameter, "@") || services::detail::starts_with(parameter, "@@")) {
    return ParameterKind::Literal;
  }
  return ParameterKind::Expression;
}

// Tries the plain form through the shared collector, then the braced form. Wrapped as a single
// JSON string, the parameter can give at most one reference, hence front().
std::optional<std::string> setting_name_of(std::string_view parameter) {
  std::vector<std::string> refs;
  collect_appsetting_refs(Json(std::string(parameter)), refs);
  if (!refs.empty()) return refs.front();
  // The braced form, which the host-run preparation rewrites into the plain one.
  if (parameter.size() > kBracedOpen.size() + 3 && services::detail::starts_with(parameter, kBracedOpen) &&
      services::detail::ends_with(parameter, "')}")) {
    // The three characters dropped at the end are "')}". "@{appsetting('SB_NS')}" has 22
    // characters and the opening 14, so 22 - 14 - 3 leaves the 5 of "SB_NS". The size test above
    // asks for at least 18, so the name is not empty and the subtraction cannot wrap.
    std::string_view name = parameter.substr(kBracedOpen.size(), parameter.size() - kBracedOpen.size() - 3);
    // A quote inside means several expressions joined: "@{appsetting('A')}-@{appsetting('B')}"
    // opens and closes correctly but names no single setting, so parameter_kind calls it an
    // Expression.
    if (name.find('\'') == std::string_view::npos) return std::string(name);
  }
  return std::nullopt;
}

// The set name is compared without regard to case, the parameter name exactly. Without a
// parameterSetName, every parameter counts as read.
bool parameter_in_use(const Json& connection, std::string_view parameter) {
  auto set = services::detail::string_at(connection, {"parameterSetName"});
  if (set && text::ascii_lower(*set) == "connectionstring") return parameter == "connectionString";
  return true;
}

}  // namespace detail

namespace {

constexpr std::string_view kRefOpen = "@appsetting('";

void collect(const Json& value, std::vector<std::string>& out, int depth) {
  // Bounds the recursion; references nested deeper than the limit are left out silently.
  if (depth > services::detail::kMaxWalkDepth) return;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // Fifteen is the 13-character opening plus the 2 closing characters. Without this test the 14
    // characters of "@appsetting(')" would match both ends through one shared quote, and the
    // length 14 - 13 - 2 would wrap. An empty name passes and is collected as an empty string.
    if (s.size() >= 15 && services::detail::starts_with(s, kRefOpen) && services::detail::ends_with(s, "')")) {
      out.push_back(s.substr(kRefOpen.size(), s.size() - kRefOpen.size() - 2));
    }
  } else if (value.is_array() || value.is_object()) {
    for (const auto& element : value) collect(element, out, depth + 1);
  }
}

// A setting holding a string of at least one character.
bool is_present(const Json& settings, const std::string& name) {
  auto value = services::detail::string_at(settings, {"Values", name});
  return value && !value->empty();
}

Json read_or_null(const fs::path& file) { return services::detail::read_json_or_null(file); }

// The order matters: missing_endpoints_for_workflow reports only the first unfilled parameter of a
// connection in this sequence.
constexpr std::string_view kGapParameters[] = {"blobStorageEndpoint", "fullyQualifiedNamespace", "connectionString",
                                               "topicEndpoint",       "VaultUri",                "sshHostAddress"};
// The order has no effect on the result here, since one local endpoint is enough to select a
// connection.
constexpr std::string_view kMsiParameters[] = {"blobStorageEndpoint", "fullyQualifiedNamespace", "topicEndpoint",
                                               "VaultUri",            "sshHostAddress",          "accountEndpoint"};

}  // namespace

void collect_appsetting_refs(const Json& value, std::vector<std::string>& out) { collect(value, out, 0); }

namespace {

// Calls VISIT(connection, parameter, value) for the string endpoint parameters
// of the connections the workflow uses, connection by connection in file order
// and in the order of PARAMETERS; VISIT returns false to skip the rest of that
// connection. Nothing is visited when a file cannot be read or parsed.
template <class Visit>
void visit_endpoints(const WorkflowFiles& files, Visit visit) {
  if (!files.doc) return;
  const auto used = detail::used_connections(jsonio::compact(*files.doc));
  const Json* section = services::detail::object_at(files.connections, {"serviceProviderConnections"});
  if (!section || used.empty()) return;
  // Walks the section, not the used names, so a used connection that connections.json lacks is not
  // visited; scan_startup_risks reports that case.
  for (const auto& [name, connection] : section->items()) {
    if (!used.count(name)) continue;
    const Json* params = services::detail::member(connection, "parameterValues");
    for (auto parameter : kGapParameters) {
      if (!detail::parameter_in_use(connection, parameter)) continue;
      const Json* value = services::detail::member(params, parameter);
      if (!value || !value->is_string()) continue;
      if (!visit(name, parameter, value->get_ref<const std::string&>())) break;
    }
  }
}

}  // namespace

// The two project files are read before the name is checked, so they are filled in even when the
// definition is not.
WorkflowFiles read_workflow_files(const fs::path& project, std::string_view workflow) {
  WorkflowFiles files;
  const fs::path dir = workflows::resolve_logic_apps_dir(project);
  files.connections = connections_local::effective(dir);
  files.settings = read_or_null(dir / "local.settings.json");
  // The name becomes a path component below, so one that is not a plain folder name must stop
  // here.
  if (!services::detail::is_safe_segment(workflow)) return files;
  const auto definition = workflows::load_definition(dir / std::string(workflow) / "workflow.json");
  if (definition->text.empty()) return files;
  files.text = definition->text;
  files.doc = definition->doc;
  return files;
}

std::vector<EndpointGap> missing_endpoints_for_workflow(const fs::path& project, std::string_view workflow) {
  return missing_endpoints_for_workflow(read_workflow_files(project, workflow));
}

// The visitor returns true to go on to the connection's next parameter and false to finish with
// that connection. If fullyQualifiedNamespace and topicEndpoint both name empty settings, only the
// gap for fullyQualifiedNamespace is recorded.
std::vector<EndpointGap> missing_endpoints_for_workflow(const WorkflowFiles& files) {
  std::vector<EndpointGap> gaps;
  visit_endpoints(files, [&](const std::string& connection, std::string_view, const std::string& value) {
    auto setting = detail::setting_name_of(value);
    if (!setting || is_present(files.settings, *setting)) return true;
    gaps.emplace_back(connection, std::move(*setting));
    return false;
  });
  std::sort(gaps.begin(), gaps.end());
  return gaps;
}

std::vector<EndpointProblem> endpoint_problems_for_workflow(const fs::path& project, std::string_view workflow) {
  return endpoint_problems_for_workflow(read_workflow_files(project, workflow));
}

std::vector<EndpointProblem> endpoint_problems_for_workflow(const WorkflowFiles& files) {
  std::vector<EndpointProblem> problems;
  visit_endpoints(files, [&](const std::string& connection, std::string_view parameter, const std::string& value) {
    switch (detail::parameter_kind(value)) {
      // Whether the named setting has a value is left to missing_endpoints_for_workflow.
      case detail::ParameterKind::Setting:
        break;
      case detail::ParameterKind::Literal:
        if (run_readiness::is_cloud_value(value)) {
          problems.push_back({connection, std::string(parameter), EndpointProblemKind::CloudLiteral});
        }
        break;
      case detail::ParameterKind::Expression:
        problems.push_back({connection, std::string(parameter), EndpointProblemKind::Expression});
        break;
    }
    // Going on after a problem lets one connection contribute several, unlike the gap check.
    return true;
  });
  // The defaulted comparison orders by connection, then parameter, then kind.
  std::sort(problems.begin(), problems.end());
  return problems;
}

std::vector<StartupRisk> scan_startup_risks(const fs::path& project) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project);
  const Json connections = connections_local::effective(dir);
  const Json settings = read_or_null(dir / "local.settings.json");
  // Points into connections, which therefore has to stay alive and unchanged while the definitions
  // are walked.
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});

  std::vector<StartupRisk> risks;
  workflows::for_each_definition(project, [&](const std::string& name, const workflows::Definition& definition) {
    // A file that cannot be read is no risk of the start's own.
    if (!definition.doc && definition.error.starts_with("cannot read")) return;
    std::vector<std::string> messages;
    if (!definition.doc) {
      messages.push_back("invalid JSON — will crash func startup");
    } else {
      for (const auto& used : detail::used_connections(jsonio::compact(*definition.doc))) {
        if (!section) {
          messages.push_back("connection '" + used + "' used but connections.json is missing");
          continue;
        }
        const Json* connection = services::detail::member(*section, used);
        if (!connection) {
          messages.push_back("connection '" + used + "' used but not in connections.json");
          continue;
        }
        std::vector<std::string> refs;
        // Covers each parameter in use whatever its name, nested values included, where the
        // endpoint checks look only at the kGapParameters names.
        if (const Json* params = services::detail::object_at(*connection, {"parameterValues"})) {
          for (const auto& [parameter, value] : params->items()) {
            if (detail::parameter_in_use(*connection, parameter)) collect_appsetting_refs(value, refs);
          }
        }
        for (const auto& setting : refs) {
          // An absent or non-string setting fails this test too, so the message stands for those
          // cases as well as for an empty string.
          if (!is_present(settings, setting)) {
            messages.push_back("connection '" + used + "': setting '" + setting + "' is empty");
          }
        }
      }
    }
    if (!messages.empty()) risks.emplace_back(name, std::move(messages));
  });
  std::stable_sort(risks.begin(), risks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return risks;
}

std::set<std::string> msi_local_connections(const fs::path& project) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project);
  const Json connections = connections_local::effective(dir);
  std::set<std::string> msi_local;
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});
  if (!section) return msi_local;
  const Json settings = read_or_null(dir / "local.settings.json");
  for (const auto& [name, connection] : section->items()) {
    auto set_name = services::detail::string_at(connection, {"parameterSetName"});
    if (!set_name || text::ascii_lower(*set_name) != "managedserviceidentity") continue;
    const Json* params = services::detail::member(connection, "parameterValues");
    for (auto parameter : kMsiParameters) {
      const Json* value = services::detail::member(params, parameter);
      if (!value || !value->is_string()) continue;
      const std::string& text = value->get_ref<const std::string&>();
      std::optional<std::string> target;
      // A reference is resolved through Values and a literal stands for itself. An expression
      // leaves target empty, so it cannot match even if its text mentions localhost.
      if (auto setting = detail::setting_name_of(text)) {
        target = services::detail::string_at(settings, {"Values", *setting});
      } else if (detail::parameter_kind(text) == detail::ParameterKind::Literal) {
        target = text;
      }
      if (target && (target->find("127.0.0.1") != std::string::npos || target->find("localhost") != std::string::npos)) {
        msi_local.insert(name);
        break;
      }
    }
  }
  return msi_local;
}

// False when either collection is empty.
bool uses_connection(const std::vector<std::string>& used, const std::set<std::string>& connections) {
  return std::ranges::any_of(used, [&](const std::string& name) { return connections.contains(name); });
}

std::set<std::string> scan_msi_local_trigger_workflows(const fs::path& project) {
  std::set<std::string> result;
  const std::set<std::string> msi_local = msi_local_connections(project);
  // Without such a connection no workflow can match, so the definitions need not be loaded.
  if (msi_local.empty()) return result;
  for (auto& workflow : workflows::project_workflows(project)) {
    if (uses_connection(workflow.summary->trigger_connections, msi_local)) result.insert(std::move(workflow.name));
  }
  return result;
}

}  // namespace services::connection_diag
