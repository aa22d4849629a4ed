/*
 * Points a project's settings at local services and reports which connections still need the
 * cloud. localize works out connections.json as a local run would see it, classifies its
 * connections, then makes two passes over local.settings.json: the first fills empty or unusable
 * settings that the connections reference, the second re-reads the file and redirects cloud values
 * that remain. Each write comes after keep_original has saved the values it replaces, and a failed
 * copy cancels that write. Failures become entries in the report's errors, so one pass failing
 * does not stop the other.
 */
#include "services/localize.h"

#include <algorithm>
#include <system_error>

#include "services/connection_diag.h"
#include "services/connections_local.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/run_readiness.h"
#include "services/setup_kinds.h"
#include "services/setup_manager.h"
#include "services/workflow_scan.h"

namespace services::localize {
namespace fs = std::filesystem;

namespace referenced_keys {
void collect(const Json& value, std::vector<std::string>& out) { connection_diag::collect_appsetting_refs(value, out); }
}  // namespace referenced_keys

namespace {

Json parse_or_null(std::string_view text) {
  auto doc = services::detail::parse_bounded(text);
  return doc ? std::move(*doc) : Json(nullptr);
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// Keeps the copy of local.settings.json from before localisation, holding
// the values of KEYS that are about to be replaced.
Result<void> keep_original(const fs::path& dir, const std::vector<std::string>& keys) {
  auto kept = services::detail::keep_original_copy(dir / "local.settings.json", keys);
  if (!kept) return Err("cannot keep a copy of the original local.settings.json: " + kept.error());
  return Ok();
}

// An error of a settings write, naming the file once.
std::string settings_error(const std::string& error) {
  constexpr std::string_view kFile = "local.settings.json";
  // An error that already starts with the file name passes unchanged; "access denied" becomes
  // "local.settings.json: access denied".
  if (services::detail::starts_with(error, kFile)) return error;
  std::string out(kFile);
  out.append(": ").append(error);
  return out;
}

// True when KEY holds something in SETTINGS that a write would lose.
bool holds_value(const Json& settings, const std::string& key) {
  // Only a missing key or an empty string counts as nothing to lose; a number, an object or a
  // string of spaces counts as held.
  const Json* value = services::detail::path(settings, {"Values", key});
  return value && !(value->is_string() && value->get_ref<const std::string&>().empty());
}

// The service-provider connections with a parameter whose literal value
// points at a cloud service, sorted.
std::vector<std::string> cloud_literal_connections(const Json& connections) {
  std::vector<std::string> names;
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});
  if (!section || !section->is_object()) return names;
  for (const auto& [name, connection] : section->items()) {
    const Json* params = services::detail::member(connection, "parameterValues");
    if (!params || !params->is_object()) continue;
    for (const auto& [parameter, value] : params->items()) {
      // A switched connection keeps its old parameters, which it no longer reads.
      if (!value.is_string() || !connection_diag::detail::parameter_in_use(connection, parameter)) continue;
      const auto& text = value.get_ref<const std::string&>();
      if (connection_diag::detail::parameter_kind(text) == connection_diag::detail::ParameterKind::Literal &&
          run_readiness::is_cloud_value(text)) {
        names.push_back(name);
        // One hit is enough: stopping here keeps a connection with several cloud parameters from
        // being listed more than once.
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The connections no local service stands in for, with what they are; those
// already named in SKIP (warned about otherwise) left out.
std::vector<CloudOnly> cloud_only_connections(const Json& connections, const std::vector<std::string>& skip) {
  std::vector<CloudOnly> out;
  auto add = [&](const std::string& name, std::string what) {
    if (std::find(skip.begin(), skip.end(), name) == skip.end()) out.push_back({name, std::move(what)});
  };
  if (const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"})) {
    for (const auto& [name, connection] : section->items()) {
      const auto kind = setup_kinds::kind_of(connection);
      if (kind && !setup_kinds::has_local_service(*kind)) add(name, setup_kinds::kind_label(*kind));
    }
  }
  if (const Json* section = services::detail::object_at(connections, {"managedApiConnections"})) {
    // Unlike the service providers above, entries of this section and the next get no kind check:
    // each is reported unless skip names it.
    for (const auto& [name, connection] : section->items()) add(name, "managed API connection");
  }
  if (const Json* section = services::detail::object_at(connections, {"agentConnections"})) {
    for (const auto& [name, connection] : section->items()) add(name, "agent connection");
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::map<std::string, std::string> msi_connections(const Json& connections) {
  std::map<std::string, std::string> out;
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});
  if (!section) return out;
  for (const auto& [name, connection] : section->items()) {
    auto set_name = services::detail::string_at(connection, {"parameterSetName"});
    if (!set_name || *set_name != "ManagedServiceIdentity") continue;
    // A connection without an id is still recorded, with an empty string, because localize looks
    // only at the names.
    out[name] = services::detail::string_at(connection, {"serviceProvider", "id"}).value_or("");
  }
  return out;
}

bool setting_is_empty(const fs::path& folder, const std::string& key) {
  const Json settings = services::detail::read_json_or_null(folder / "local.settings.json");
  auto value = services::detail::string_at(settings, {"Values", key});
  return !value || value->empty();
}

LocalizeReport localize(const fs::path& project) {
  LocalizeReport report;
  const fs::path dir = workflows::resolve_logic_apps_dir(project);
  const fs::path settings_path = dir / "local.settings.json";
  bool changed = false;

  // A settings file that is absent or does not parse is never written: the
  // step says so (the setup check names the parse error's position).
  const bool settings_exist = services::detail::exists_entry(settings_path);
  // Stays false for an absent file as well, so this one flag guards both writes; settings_exist
  // tells the two cases apart.
  bool settings_readable = false;
  if (settings_exist) {
    auto text = services::detail::read_text(settings_path);
    settings_readable = text && services::detail::parse_bounded(*text).ok();
    if (!settings_readable) {
      report.errors.push_back("settings: local.settings.json cannot be read as JSON, so nothing in it was changed");
    }
  }

  // connections.json as a host run sees it: the kind of each connection
  // decides the local values of the settings it references.
  Json patched = nullptr;
  // Without this file patched stays null and the stubbing pass is skipped, but the redirect pass
  // further down still runs.
  if (services::detail::exists_entry(dir / "connections.json")) {
    const Json effective = connections_local::effective(dir);
    // Taken before the switch and compared with the same list afterwards: a name in both goes to
    // msi_remaining, a name only in before goes to msi_switched. With before {a, b} and after {b},
    // a was switched and b remains.
    const auto before = msi_connections(effective);
    patched = parse_or_null(setup_manager::make_connections_local(jsonio::compact(effective)).text);
    const auto after = msi_connections(patched);
    for (const auto& [name, id] : before) (after.count(name) ? report.msi_remaining : report.msi_switched).push_back(name);
    report.cloud_literals = cloud_literal_connections(patched);
    // Connections already reported as cloud literals or remaining managed identities are passed as
    // the skip list, so cloud_only does not repeat them.
    std::vector<std::string> warned = report.cloud_literals;
    warned.insert(warned.end(), report.msi_remaining.begin(), report.msi_remaining.end());
    report.cloud_only = cloud_only_connections(patched, warned);

    std::vector<std::string> refs;
    referenced_keys::collect(patched, refs);
    sort_unique(refs);
    // Empty settings with a local default, and values their connection's
    // kind cannot use that a local value can replace.
    const Json settings = services::detail::read_json_or_null(settings_path);
    const auto misfits = setup_kinds::misfit_settings(patched, settings);
    std::vector<std::string> names;
    for (const auto& name : refs) {
      // A misfit is a candidate even when it holds a value, which is how a filled setting comes to
      // be overwritten; other settings qualify only when empty. For A (empty), B (filled, fits)
      // and C (filled, misfit), A and C go on to the default check and B is skipped.
      const bool misfit = misfits.count(name) > 0;
      if (!misfit && !setting_is_empty(dir, name)) continue;
      if (!setup_kinds::setting_default(patched, name, settings).empty()) names.push_back(name);
    }
    // With no settings file the names are only reported as awaiting one. A file that exists but
    // does not parse takes neither branch, as its error is already recorded.
    if (!names.empty() && !settings_exist) {
      report.awaiting_settings = names;
    } else if (!names.empty() && settings_readable) {
      // A snapshot from before stubbing: holds_value below needs the old contents, because after
      // the write a setting that was empty would look as if it had held something.
      const Json current = services::detail::read_json_or_null(settings_path);
      if (auto kept = keep_original(dir, names); !kept) {
        report.errors.push_back("stub settings: " + kept.error());
      } else if (auto stubbed = setup_manager::stub_missing_keys(project, names); !stubbed) {
        report.errors.push_back("stub settings: " + settings_error(stubbed.error()));
      } else {
        changed = true;
        report.filled = names;
        for (const auto& name : names) {
          if (holds_value(current, name)) report.replaced.push_back(name);
        }
      }
    }
  }

  // Read again because the stubbing pass may have changed the file; the earlier text could still
  // show cloud values that have since been replaced.
  if (auto text = services::detail::read_text(settings_path); settings_readable && text) {
    if (auto doc = services::detail::parse_bounded(*text)) {
      std::map<std::string, std::string> targets;
      if (const Json* values = services::detail::object_at(*doc, {"Values"})) {
        for (const auto& [key, value] : values->items()) {
          if (services::detail::ends_with(key, "_connectionUrl") || !value.is_string()) continue;
          const auto& current = value.get_ref<const std::string&>();
          if (!run_readiness::is_cloud_value(current)) continue;
          // A value with no local stand-in stays; the run gate names it.
          if (auto target = run_readiness::redirect_target(patched, key, current, *doc); !target.empty()) {
            targets[key] = std::move(target);
          }
        }
      }
      if (!targets.empty()) {
        // The names are copied out first because targets is moved into apply_settings, while the
        // report still needs them after the write.
        std::vector<std::string> keys;
        for (const auto& [key, target] : targets) keys.push_back(key);
        if (auto kept = keep_original(dir, keys); !kept) {
          report.errors.push_back("rewrite settings: " + kept.error());
        } else if (auto written = setup_manager::apply_settings(project, std::move(targets)); !written) {
          report.errors.push_back("rewrite settings: " + settings_error(written.error()));
        } else {
          changed = true;
          report.redirected = keys;
          report.replaced.insert(report.replaced.end(), keys.begin(), keys.end());
        }
      }
    }
  }

  // A setting stubbed in the first pass can be redirected in the second, which would list it
  // twice.
  sort_unique(report.replaced);
  // Testing changed limits this to runs that wrote something, so a copy left by an earlier run is
  // not reported when nothing was written.
  if (changed && services::detail::exists_entry(dir / kOriginalCopy)) report.original_copy = (dir / kOriginalCopy).string();
  return report;
}

}  // namespace services::localize
