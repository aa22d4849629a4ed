/*
 * Readies an app folder for a local host run and reports what happened as log lines. prepare runs
 * four steps in a fixed order: a missing package.json, connections.json made local, settings that
 * do not fit their connection, then defaults and warnings for the settings still empty. The steps
 * pass nothing to each other but the files on disk and the shared list of lines, so a later step
 * reads what an earlier one wrote. A failure becomes a warning line and does not stop the steps
 * that follow.
 */
#include "services/host_prepare.h"

#include <set>
#include <utility>

#include "platform/json/json.h"
#include "platform/text/strings.h"
#include "services/connection_diag.h"
#include "services/connections_local.h"
#include "services/connections_snapshot.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/setup_kinds.h"
#include "services/setup_manager.h"
#include "services/workflow_scan.h"
#include "services/control_names.h"

namespace services::host_prepare {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<PrepLine>;

// Gives 0 both for a missing member and for one that is not an object, so the summary line needs
// no checks.
std::uint64_t member_count(const Json& doc, std::string_view key) {
  const Json* m = detail::member(doc, key);
  return m && m->is_object() ? m->size() : 0;
}

void ensure_package_json(const fs::path& app, Lines& out) {
  const fs::path file = app / "package.json";
  // Whatever already bears the name is left alone, so a package.json of the project is not
  // overwritten.
  if (detail::exists_entry(file)) return;
  if (auto w = detail::write_atomic(file, default_package_json()); !w) {
    out.push_back({"  ⚠ Could not create package.json: " + w.error(), LogLevel::Warn});
    return;
  }
  out.push_back({"  ✅ Created missing package.json", LogLevel::Ok});
}

// A connections.json that an earlier run patched and never restored (the
// program was killed) goes back first, so the committed text, not that run's
// local version, is what this run saves and patches. False when this run
// must leave the file alone: a running owner holds the patch, or it could
// not be put back.
bool put_back_leftover(const fs::path& app, Lines& out) {
  // Has to run before connections.json is read: otherwise the text taken as the committed one
  // could be the local version of an earlier run.
  auto restored = connections_snapshot::restore_in_turn(app);
  if (!restored.ok()) {
    out.push_back({"  ⚠ connections.json still holds an earlier run's local version and could not be put back (" +
                       restored.error() + ") — left as it is; the committed copy is in " +
                       connections_snapshot::backup_path().string(),
                   LogLevel::Warn});
    return false;
  }
  using connections_snapshot::Restore;
  switch (restored->kind) {
    case Restore::Nothing:
      return true;
    case Restore::Restored:
    case Restore::RestoredStart:
      out.push_back({"  ✓ Put back connections.json, left patched by an earlier run that did not end cleanly, from " +
                         restored->source,
                     LogLevel::Info});
      return true;
    // The run goes on, so the edited text is now treated as the committed one: it is what gets
    // saved, patched and later restored.
    case Restore::KeptEdited:
      out.push_back({"  ⚠ connections.json was edited after an earlier run left it patched — kept as it is; the "
                     "committed copy is in " +
                         restored->committed + " (copy it over connections.json to go back to it)",
                     LogLevel::Warn});
      return true;
    case Restore::InUse:
      out.push_back({"  ⚠ connections.json is patched for a host that " + restored->owner +
                         " runs — left as it is for this run",
                     LogLevel::Warn});
      return false;
  }
  // Reached only for a value outside the cases above; it is treated like a file that must be left
  // alone.
  return false;
}

// The line for a connections.json this run leaves as it is.
PrepLine not_made_local(const std::string& why) {
  return {"  ⚠ connections.json was not made local (" + why + ") — the host runs with it as it is", LogLevel::Warn};
}

void localise_connections(const fs::path& app, Lines& out) {
  const fs::path file = app / "connections.json";
  if (!detail::exists_entry(file)) return;
  if (!put_back_leftover(app, out)) return;
  auto read = detail::read_text(file);
  if (!read.ok()) {
    out.push_back(not_made_local("it could not be read: " + read.error()));
    return;
  }
  const std::string& text = *read;
  const setup_manager::LocalConnections local = setup_manager::make_connections_local(text);
  // Serves the report alone: comparing it with the original tells whether the ARM syntax fix
  // changed anything. What gets written starts from the text of the local version.
  const std::string fixed = setup_manager::fix_connections_json(text);

  std::string final_text = local.text;
  // Held back until the outcome is known. They are reported when the file needs no change or once
  // its text is saved, and dropped when the file cannot be patched, where the one warning says
  // why.
  Lines override_lines;
  bool merged = false;
  std::uint64_t overridden = 0, provider_count = 0, managed_count = 0;
  auto overrides = connections_local::load_overrides(app);
  if (!overrides.ok()) {
    override_lines.push_back(
        {"  ⚠ connections.local.json present but invalid — skipped: " + overrides.error(), LogLevel::Warn});
  } else if (*overrides) {
    auto doc = detail::parse_bounded(local.text);
    // Only the overrides are given up here; final_text still holds the local version and goes on
    // to be written.
    if (!doc.ok() || !doc->is_object()) {
      override_lines.push_back(
          {"  ⚠ connections.local.json not applied — connections.json is not valid JSON", LogLevel::Warn});
    } else {
      connections_local::merge_in(*doc, **overrides, overridden);
      // The document is printed anew, so final_text can differ from the file in layout even when
      // the merge changed no value; that counts as a change below.
      final_text = jsonio::pretty(*doc);
      merged = true;
      // Counts the connections named in the overrides file, not the fields changed; OVERRIDDEN
      // counts those.
      provider_count = member_count(**overrides, "serviceProviderConnections");
      managed_count = member_count(**overrides, "managedApiConnections");
    }
  }

  // With nothing to write, no snapshot is begun, so there is nothing to restore on stop either.
  // Overrides that repeat what the file already says are still mentioned.
  if (final_text == text) {
    out.insert(out.end(), override_lines.begin(), override_lines.end());
    if (merged && overridden > 0) {
      out.push_back({"  ✓ connections.local.json applied (" + std::to_string(overridden) +
                         " field(s) matched current state)",
                     LogLevel::Info});
    }
    return;
  }

  // A file that cannot be replaced is left before anything is saved for it.
  if (auto writable = detail::check_writable(file); !writable) {
    out.push_back(not_made_local(writable.error()));
    return;
  }
  // The committed text is saved and the change recorded before the write: a
  // run that ends before its restore leaves a file the next opening
  // recognises as this run's. Without the saved text nothing is patched.
  if (auto begun = connections_snapshot::begin(app, text, final_text); !begun) {
    out.push_back(not_made_local("its committed text could not be saved: " + begun.error()));
    return;
  }
  out.push_back({"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info});
  out.insert(out.end(), override_lines.begin(), override_lines.end());
  if (auto w = detail::write_atomic(file, final_text); !w) {
    // The file still has its old text, so the record made just before describes a patch that did
    // not happen and is withdrawn.
    connections_snapshot::abandon(app);
    out.push_back({"  ⚠ Could not write connections.json: " + w.error() + " — it was left as it is", LogLevel::Warn});
    return;
  }
  if (fixed != text) out.push_back({"  ✅ Fixed ARM template syntax in connections.json", LogLevel::Ok});
  if (local.patched) {
    out.push_back({"  ✅ Patched connections.json: MSI → local (AzureBlob → Azurite, ServiceBus → emulator)",
                   LogLevel::Ok});
  }
  if (merged && overridden > 0) {
    out.push_back({"  ✅ Applied connections.local.json — " + std::to_string(overridden) + " field(s) overridden (" +
                       std::to_string(provider_count) + " service-provider, " + std::to_string(managed_count) +
                       " managed-api connection(s) touched)",
                   LogLevel::Ok});
  }
}

// The setting a risk text names after "setting '", up to the next "'".
std::optional<std::string> risk_setting(std::string_view risk) {
  // Ties this to the wording of the risk texts: "setting 'Blob_key' is empty" gives "Blob_key". If
  // the wording changes there, the risk gives no name and stub_and_warn passes over it.
  constexpr std::string_view kMark = "setting '";
  const auto at = risk.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = risk.substr(at + kMark.size());
  return std::string(rest.substr(0, rest.find('\'')));
}

// Settings that a connection of known kind cannot use (a SQL string or a bare
// word for Service Bus) would fail the host's start as surely as empty ones:
// those with a local stand-in take it, their values kept in the copy first.
void replace_misfits(const fs::path& app, Lines& out) {
  const fs::path dir = workflows::resolve_logic_apps_dir(app);
  // Read afresh, after localise_connections has run, so the settings are judged against the
  // connections the host will get.
  const Json connections = detail::read_json_or_null(dir / "connections.json");
  const Json settings = detail::read_json_or_null(dir / "local.settings.json");
  const auto misfits = setup_kinds::misfit_settings(connections, settings);
  // A map, so that the names come out sorted and a key reported twice is written once.
  std::map<std::string, std::string> values;
  std::vector<std::string> unreplaceable;
  for (const auto& [key, local] : misfits) {
    if (local.empty()) {
      unreplaceable.push_back(key);
    } else {
      values[key] = local;
    }
  }
  if (!values.empty()) {
    // Collected before VALUES is moved into apply_settings, since the messages below still need
    // the names.
    std::vector<std::string> keys;
    for (const auto& [key, local] : values) keys.push_back(key);
    Result<void> written = Ok();
    // If the copy cannot be made, apply_settings is not called: the settings stay as they were and
    // the failed copy is given as the reason.
    if (auto kept = detail::keep_original_copy(dir / "local.settings.json", keys); !kept) {
      written = kept.failure();
    } else {
      written = setup_manager::apply_settings(app, std::move(values));
    }
    if (written) {
      out.push_back(
          {"  ✅ Replaced settings their connection cannot use with local values: " + text::join(keys, ", "), LogLevel::Ok});
    } else {
      out.push_back({"  ⚠ Could not replace settings their connection cannot use (" + text::join(keys, ", ") +
                         "): " + written.error(),
                     LogLevel::Warn});
    }
  }
  for (const auto& key : unreplaceable) {
    out.push_back({"  ⚠ '" + key +
                       "' holds a value its connection cannot use and no local service stands in for it — set a "
                       "real value in local.settings.json",
                   LogLevel::Warn});
  }
}

void stub_and_warn(const fs::path& app, Lines& out) {
  const fs::path dir = workflows::resolve_logic_apps_dir(app);
  const Json connections = detail::read_json_or_null(dir / "connections.json");
  // Read again because replace_misfits may have just rewritten this file.
  const Json settings = detail::read_json_or_null(dir / "local.settings.json");
  // Workflows share settings: each name is stubbed, and named, once.
  std::vector<std::string> stubbed;
  std::set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> needs_values;
  for (const auto& [workflow, risks] : connection_diag::scan_startup_risks(app)) {
    for (const auto& risk : risks) {
      auto name = risk_setting(risk);
      if (!name) continue;
      // A non-empty default means that a local service can stand in, so the name is stubbed; an
      // empty one means that the user has to supply the value.
      if (!setup_kinds::setting_default(connections, *name, settings).empty()) {
        // insert() reports true only the first time a name is seen, so the list stays free of
        // duplicates and in the order found.
        if (seen.insert(*name).second) stubbed.push_back(*name);
      } else {
        // Kept per workflow, unlike the stubbed names, because each line below tells which
        // workflow needs the value.
        needs_values.emplace_back(workflow, *name);
      }
    }
  }
  if (!stubbed.empty()) {
    if (auto written = setup_manager::stub_missing_keys(app, stubbed); written) {
      out.push_back({"  ✅ Auto-stubbed settings with local defaults: " + text::join(stubbed, ", "), LogLevel::Ok});
    } else {
      out.push_back({"  ⚠ Could not stub settings with local defaults (" + text::join(stubbed, ", ") +
                         "): " + written.error(),
                     LogLevel::Warn});
    }
  }
  if (!needs_values.empty()) {
    // Counts workflows, not settings: if one lacks A and B and another lacks A, there are 3 pairs,
    // and the text says 2 workflows above 3 lines.
    std::set<std::string> workflows;
    for (const auto& [workflow, name] : needs_values) workflows.insert(workflow);
    out.push_back({"  ⚠ " + std::to_string(workflows.size()) +
                       " workflow(s) still have empty settings that require real values — run history may fail "
                       "for ALL workflows:",
                   LogLevel::Warn});
    for (const auto& [workflow, name] : needs_values) {
      out.push_back({"     • '" + workflow + "': set '" + name + "' in local.settings.json", LogLevel::Warn});
    }
    out.push_back({"     → Open " + std::string(control_names::kConnectors) + " → set the values above, or remove the workflow folder.",
                   LogLevel::Warn});
  }

  // Scanned last, when connections.json and the settings are as the host will find them.
  const std::set<std::string> msi = connection_diag::scan_msi_local_trigger_workflows(app);
  if (msi.empty()) return;
  out.push_back({"  ⚠ " + std::to_string(msi.size()) +
                     " workflow(s) have blob triggers using Managed Identity auth against Azurite — the trigger "
                     "poller cannot authenticate and will never fire:",
                 LogLevel::Warn});
  for (const auto& name : msi) out.push_back({"     • " + name, LogLevel::Warn});
  out.push_back({"     Fix: in connections.json set parameterSetName: \"connectionString\" for the blob connection, "
                 "then add <Name>_connectionString = \"UseDevelopmentStorage=true\" to local.settings.json.",
                 LogLevel::Warn});
}

}  // namespace

// The added newline ends the file's last line.
std::string default_package_json() { return std::string(setup_manager::DEFAULT_PACKAGE_JSON) + "\n"; }

// The order matters: connections are made local before settings are matched against them, and
// misfits are replaced before empty settings are stubbed. The lines come back in the same order,
// ready to be shown as a log.
std::vector<PrepLine> prepare(const fs::path& app_dir) {
  Lines out;
  ensure_package_json(app_dir, out);
  localise_connections(app_dir, out);
  replace_misfits(app_dir, out);
  stub_and_warn(app_dir, out);
  return out;
}

}  // namespace services::host_prepare
