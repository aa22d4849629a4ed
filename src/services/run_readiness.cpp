/*
 * Works out what keeps a workflow from running against local services and writes the local values
 * that can replace it. check hands one set of read files to several scans: empty endpoints become
 * fills, cloud values become redirects, values that cannot belong to a connection's kind become
 * misfits, and what has no local value ends up unresolved. Redirect values are chosen by
 * connection kind first and by the service suffix found in the value second. apply_fixes takes a
 * finished result, merges its three fix lists into one settings write and then scaffolds the
 * override file. It does not scan again, so it acts on the settings as they stood when check read
 * them.
 */
#include "services/run_readiness.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "services/cloud_domains.h"
#include "platform/text/strings.h"
#include "services/connection_diag.h"
#include "services/connections_local.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/settings_file.h"
#include "services/setup_kinds.h"
#include "services/setup_manager.h"
#include "services/workflow_scan.h"
#include "platform/text/ascii.h"

namespace services::run_readiness {
namespace fs = std::filesystem;

namespace {

using text::contains;

}  // namespace

// Two tests in order: a known service suffix settles it at once, whatever else the value holds;
// otherwise only an https value can still count as cloud. So a value with a known suffix is cloud
// even if it also contains "placeholder", while an unknown https host with that word is not.
bool is_cloud_value(std::string_view value) {
  const std::string lower = text::ascii_lower(value);
  for (auto suffix : {cloud_domains::kSqlDatabase, cloud_domains::kServiceBus, cloud_domains::kStorage,
                      cloud_domains::kCosmos, cloud_domains::kKeyVault, cloud_domains::kAppService}) {
    if (cloud_domains::names_suffix(lower, suffix)) return true;
  }
  // The suffix loop has already run, so this line decides only for values without a known suffix.
  // Plain http and bare words end here as not cloud.
  if (contains(lower, cloud_domains::kApimDomain) || !services::detail::starts_with(lower, "https://")) return false;
  if (contains(lower, "localhost") || contains(lower, "127.0.0.1")) return false;
  return !contains(lower, "placeholder");
}

// With key "orders_connectionString" and a setting "orders_databaseName" of " Sales ", the result
// is "Sales". A key without the suffix, a missing sibling and a blank one all give nullopt, so
// callers need only one fallback.
std::optional<std::string> sibling_database(std::string_view key, const Json& settings) {
  constexpr std::string_view kSuffix = "_connectionString";
  if (!services::detail::ends_with(key, kSuffix)) return std::nullopt;
  const std::string sibling = std::string(key.substr(0, key.size() - kSuffix.size())) + "_databaseName";
  auto value = services::detail::string_at(settings, {"Values", sibling});
  if (!value) return std::nullopt;
  std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Matching runs on a lowercased copy, and the first suffix that fits decides. Only the SQL branch
// uses the key and settings, to carry the database name over to the local server.
std::string local_target_for(std::string_view key, std::string_view value, const Json& settings) {
  const auto database = sibling_database(key, settings);
  const std::string lower = text::ascii_lower(value);
  if (cloud_domains::names_suffix(lower, cloud_domains::kSqlDatabase)) {
    // Without a sibling database name the connection string still needs a database, so "master" is
    // used.
    return setup_manager::detail::sql_edge_connection(database.value_or("master"));
  }
  if (cloud_domains::names_suffix(lower, cloud_domains::kCosmos)) return setup_manager::detail::cosmos_emulator_connection();
  if (cloud_domains::names_suffix(lower, cloud_domains::kServiceBus)) return setup_manager::detail::service_bus_emulator_connection();
  if (cloud_domains::names_suffix(lower, cloud_domains::kStorage)) return "UseDevelopmentStorage=true";
  // No local service stands in for Key Vault, App Service or another https
  // host. The mock server would, but on a port the system picks when it
  // starts (and it rewrites URL settings itself while it runs), so any fixed
  // address here would point at nothing.
  return {};
}

// Tries three sources in turn: the referencing connection's kind, the project's connections, then
// the value's own suffix. An empty result means there is no local replacement, and
// scan_cloud_values turns that into an unresolved entry.
std::string redirect_target(const Json& connections, std::string_view key, std::string_view value,
                            const Json& settings, std::string_view connection) {
  std::optional<std::string> by_kind;
  if (!connection.empty()) {
    if (const Json* entry = services::detail::object_at(connections, {"serviceProviderConnections", connection})) {
      by_kind = setup_kinds::connection_default(*entry, key, settings);
    }
  }
  // Runs only if the named connection gave no answer at all. An answer that is present but empty
  // skips this step and goes on to local_target_for.
  if (!by_kind) by_kind = setup_kinds::project_default(connections, key, settings);
  if (by_kind && !by_kind->empty()) return std::move(*by_kind);
  return local_target_for(key, value, settings);
}

void collect_appsetting_refs(const Json& value, std::vector<std::string>& out) {
  connection_diag::collect_appsetting_refs(value, out);
}

namespace {

// The cloud values referenced by the workflow's connections: those with a
// local target become redirects, the others block the run as unresolved
// (named by the first connection that references them).
struct CloudScan {
  std::vector<Redirect> redirects;
  std::vector<Unresolved> untargeted;
};

using connection_diag::WorkflowFiles;

// First collects the setting keys that the workflow's connections reference, then classifies each
// key once. Without workflow text it is unknown which connections are used, so the scan stays
// empty.
CloudScan scan_cloud_values(const WorkflowFiles& files) {
  CloudScan scan;
  if (!files.text) return scan;
  const Json& connections = files.connections;
  const Json& settings = files.settings;
  const auto used = connection_diag::detail::used_connections(*files.text);

  std::vector<std::pair<std::string, std::string>> refs;  // (key, connection) in file order
  if (const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"})) {
    for (const auto& [name, connection] : section->items()) {
      if (!used.count(name)) continue;
      if (const Json* params = services::detail::object_at(connection, {"parameterValues"})) {
        std::vector<std::string> keys;
        for (const auto& [parameter, value] : params->items()) {
          // Parameters that the connection does not currently use are skipped, so a leftover cloud
          // value in one of them neither causes a redirect nor blocks the run.
          if (connection_diag::detail::parameter_in_use(connection, parameter)) collect_appsetting_refs(value, keys);
        }
        for (auto& key : keys) refs.emplace_back(std::move(key), name);
      }
    }
  }
  std::set<std::string> seen;
  for (const auto& [key, connection] : refs) {
    // The first connection to reference a key speaks for it. If A and then B reference the same
    // key, only A is passed to redirect_target and named in an unresolved entry.
    if (!seen.insert(key).second) continue;
    const std::string value = services::detail::string_at(settings, {"Values", key}).value_or("");
    if (!is_cloud_value(value)) continue;
    std::string target = redirect_target(connections, key, value, settings, connection);
    if (target.empty()) {
      scan.untargeted.push_back({connection, key});
    } else {
      scan.redirects.push_back({key, value, std::move(target)});
    }
  }
  // Redirects compare by key first, and the keys are distinct here, so the order depends on the
  // key alone.
  std::sort(scan.redirects.begin(), scan.redirects.end());
  return scan;
}

// A name counts as defined if any of the three sections has it; the entry's content is not
// examined.
std::vector<std::string> missing_connections_in(const WorkflowFiles& files) {
  if (!files.text) return {};
  std::set<std::string> defined;
  for (const char* section : {"serviceProviderConnections", "managedApiConnections", "functionConnections"}) {
    if (const Json* object = services::detail::object_at(files.connections, {section})) {
      for (const auto& [name, value] : object->items()) defined.insert(name);
    }
  }
  std::vector<std::string> missing;
  for (const auto& name : connection_diag::detail::used_connections(*files.text)) {
    if (!defined.count(name)) missing.push_back(name);
  }
  return missing;  // a std::set walk: distinct and sorted
}

}  // namespace

// Reads the files and runs the full cloud scan, but drops the values that have no local target. An
// empty result therefore does not mean that no setting points at the cloud.
std::vector<Redirect> cloud_pointing_for(const fs::path& project, std::string_view workflow) {
  return scan_cloud_values(connection_diag::read_workflow_files(project, workflow)).redirects;
}

std::vector<std::string> missing_connections_for(const fs::path& project, std::string_view workflow) {
  return missing_connections_in(connection_diag::read_workflow_files(project, workflow));
}

namespace {

// Calls VISIT(parameter, key) for each string parameter of CONNECTION that
// references the setting KEY, in file order.
template <class Visit>
void for_each_setting_parameter(const Json& connection, Visit visit) {
  const Json* params = services::detail::object_at(connection, {"parameterValues"});
  if (!params) return;
  for (const auto& [parameter, value] : params->items()) {
    if (!value.is_string()) continue;
    const std::string& text = value.template get_ref<const std::string&>();
    if (auto key = connection_diag::detail::setting_name_of(text)) visit(parameter, *key);
  }
}

// The settings of the workflow's connections of known kind whose values cannot
// be that kind's. Empty and cloud values are left to the fills and redirects;
// a misfit no local value can replace is unresolved.
std::vector<Misfit> scan_misfits(const WorkflowFiles& files, const Json& settings,
                                 std::vector<Unresolved>& unreplaceable) {
  std::vector<Misfit> misfits;
  if (!files.text) return misfits;
  const Json* section = services::detail::object_at(files.connections, {"serviceProviderConnections"});
  if (!section) return misfits;
  const auto used = connection_diag::detail::used_connections(*files.text);
  std::set<std::string> seen;
  for (const auto& [name, connection] : section->items()) {
    if (!used.count(name)) continue;
    const auto kind = setup_kinds::kind_of(connection);
    if (!kind) continue;
    for_each_setting_parameter(connection, [&](const std::string& parameter, const std::string& key) {
      const std::string value = services::detail::string_at(settings, {"Values", key}).value_or("");
      // Tested before the key is marked as seen, so a key that suits one connection's kind can
      // still be reported for a later connection of another kind.
      if (!setup_kinds::misfits(*kind, parameter, value)) return;
      if (!seen.insert(key).second) return;
      std::string local = setup_kinds::local_default(*kind, parameter, key, settings);
      if (local.empty()) {
        // The caller passes in the cloud scan's untargeted list, so these entries join the
        // unresolved ones in check.
        unreplaceable.push_back({name, key});
      } else {
        misfits.push_back({name, key, value, std::move(local)});
      }
    });
  }
  std::sort(misfits.begin(), misfits.end());
  return misfits;
}

}  // namespace

// Reads the files once, so every scan judges the same snapshot.
RunReadiness check(const fs::path& project, std::string_view workflow) {
  return check(connection_diag::read_workflow_files(project, workflow), workflow);
}

// Pure apart from its result: the files are only read. The unresolved list is built from four
// sources, namely endpoints without a default, untargeted cloud values, irreplaceable misfits and
// endpoint problems.
RunReadiness check(const WorkflowFiles& files, std::string_view workflow) {
  RunReadiness readiness;
  const Json& connections = files.connections;
  const Json& settings = files.settings;
  for (auto& [connection, key] : connection_diag::missing_endpoints_for_workflow(files)) {
    std::string value = setup_kinds::setting_default(connections, key, settings, connection);
    if (value.empty()) {
      readiness.unresolved.push_back({connection, key});
    } else {
      readiness.fills.push_back({connection, key, std::move(value)});
    }
  }
  readiness.workflow = std::string(workflow);
  CloudScan cloud = scan_cloud_values(files);
  readiness.redirects = std::move(cloud.redirects);
  // Appends to cloud.untargeted, so it has to run before that list is merged into unresolved
  // below.
  readiness.misfits = scan_misfits(files, settings, cloud.untargeted);
  // A literal or an expression names no setting, so no fix writes one for it.
  for (auto& problem : connection_diag::endpoint_problems_for_workflow(files)) {
    const auto kind = problem.kind == connection_diag::EndpointProblemKind::CloudLiteral ? UnresolvedKind::CloudLiteral
                                                                                         : UnresolvedKind::Expression;
    // For these two kinds the key field carries the parameter's name, not a setting's.
    cloud.untargeted.push_back({std::move(problem.connection), std::move(problem.parameter), kind});
  }
  if (!cloud.untargeted.empty()) {
    readiness.unresolved.insert(readiness.unresolved.end(), cloud.untargeted.begin(), cloud.untargeted.end());
    // The kind is not compared; the stable sort leaves entries with equal connection and key in
    // the order they were added.
    std::stable_sort(readiness.unresolved.begin(), readiness.unresolved.end(), [](const auto& a, const auto& b) {
      return std::tie(a.connection, a.key) < std::tie(b.connection, b.key);
    });
  }
  readiness.missing_connections = missing_connections_in(files);
  return readiness;
}

// Acts only on fills, redirects and misfits. Unresolved entries and missing connections are left
// as they are, so a workflow can still be unready after a report without errors.
FixReport apply_fixes(const fs::path& project, const RunReadiness& readiness) {
  FixReport report;
  // One value per key: if a key is in several lists, the later assignment wins, so a misfit's
  // value replaces a redirect's and a redirect's replaces a fill's. The report still lists the key
  // under each heading.
  std::map<std::string, std::string> values;
  for (const auto& fill : readiness.fills) {
    values[fill.key] = fill.value;
    report.filled.push_back(fill.key);
  }
  for (const auto& redirect : readiness.redirects) {
    values[redirect.key] = redirect.local_value;
    report.redirected.push_back(redirect.key);
  }
  for (const auto& misfit : readiness.misfits) {
    values[misfit.key] = misfit.local_value;
    report.replaced.push_back(misfit.key);
  }
  std::sort(report.filled.begin(), report.filled.end());
  std::sort(report.redirected.begin(), report.redirected.end());
  std::sort(report.replaced.begin(), report.replaced.end());
  if (!values.empty()) {
    // A redirected or replaced value is kept in the copy before it goes;
    // without the copy nothing is written.
    std::vector<std::string> keep = report.redirected;
    keep.insert(keep.end(), report.replaced.begin(), report.replaced.end());
    // Called even when there are only fills and the keep list is empty, so a failure here stops
    // those from being written too.
    auto kept = services::detail::keep_original_copy(settings_file::local_settings_path(project), keep);
    if (!kept) {
      report.errors.push_back("local.settings.json: " + kept.error());
      report.filled.clear();
      report.redirected.clear();
      report.replaced.clear();
    } else if (auto written = setup_manager::apply_settings(project, std::move(values)); !written) {
      // Nothing was written, so nothing may be reported as filled or redirected.
      report.errors.push_back("local.settings.json: " + written.error());
      report.filled.clear();
      report.redirected.clear();
      report.replaced.clear();
    }
  }
  // Outside the settings block on purpose of order: it runs when there was nothing to write and
  // also after a failed write, so one report can carry errors from both steps.
  auto override_file = connections_local::scaffold_override_file(workflows::resolve_logic_apps_dir(project));
  if (override_file) {
    report.override_file = override_file->string();
  } else {
    report.errors.push_back("connections.local.json: " + override_file.error());
  }
  return report;
}

}  // namespace services::run_readiness
