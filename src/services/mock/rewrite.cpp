/*
 * Redirects the project's URL settings to a local mock server and puts them back afterwards.
 * rewrite() backs up the file, swaps the values and keeps each original under a marker key beside
 * its setting. restore() undoes this with the Rewritten that rewrite() returned; the sanitize
 * functions need no such value and work from the markers or a caller's fallback, for a run that
 * ended without restoring. What they share lives on disk: the settings file, its backup and a
 * change record, so a later process can do the repair.
 */
#include "services/mock/rewrite.h"

#include <algorithm>
#include <system_error>

#include "services/change_journal.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"

namespace services::mock::rewrite {
namespace fs = std::filesystem;

namespace {

bool is_marker(std::string_view key) { return key.substr(0, kMarkerPrefix.size()) == kMarkerPrefix; }

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace

// The path segment alone identifies a mock address, so one written by an earlier run on another
// port is recognised too.
bool points_at_mock(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find("/__mock__/") != std::string::npos;
}

// With P as the marker prefix, the original of "A" is sought under P+"A"; if that holds a mock
// address itself, under P+P+"A", and so on for at most 16 lookups. A missing or non-string marker
// ends the search with nothing.
std::optional<std::string> recover_original(const Json& values, const std::string& name) {
  std::string key = std::string(kMarkerPrefix) + name;
  for (int lookups = 0; lookups < 16; ++lookups) {
    const Json* value = services::detail::member(values, key);
    if (!value || !value->is_string()) return std::nullopt;
    if (!points_at_mock(*value)) return value->get<std::string>();
    key = std::string(kMarkerPrefix) + key;
  }
  return std::nullopt;
}

ScanResult<Rewritten> rewrite(const fs::path& root, const MockContract& contract, std::uint16_t port) {
  const fs::path file = root / "local.settings.json";
  auto text = services::detail::read_text(file);
  if (!text) return ScanError::io(file.string() + ": " + text.error());
  auto doc = services::detail::parse_bounded(*text);
  if (!doc) return ScanError::json(doc.error());

  auto made = services::detail::program_folder(root, services::detail::kCacheFolder);
  if (!made) return ScanError::io(made.error());
  const fs::path cache = *made;

  Rewritten out;
  out.backup = cache / "local.settings.json.original";
  Json* values = doc->is_object() && doc->contains("Values") && (*doc)["Values"].is_object() ? &(*doc)["Values"] : nullptr;
  bool rewritten_before = false;
  if (values) {
    // One marker or mock address is enough to show that the file is not in its original state.
    for (const auto& [key, value] : values->items()) rewritten_before |= is_marker(key) || points_at_mock(value);
  }
  // The backup is taken only from settings not yet redirected; otherwise a second run would
  // replace the saved originals with mock addresses.
  if (!rewritten_before) {
    if (auto saved = services::detail::write_atomic(out.backup, *text); !saved) {
      return ScanError::io(out.backup.string() + ": " + saved.error());
    }
  }

  if (values) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // New markers are collected here and added after the loop, since inserting members while
    // iterating over the same object could invalidate the iteration.
    std::vector<std::pair<std::string, Json>> markers;
    for (auto& [key, value] : values->items()) {
      if (is_marker(key) || !value.is_string()) continue;
      // A value left by an earlier run gets the current port but no marker, because it is not an
      // original worth keeping. On port 5000, setting "Api" ends up at port 5000 with the path
      // "/__mock__/Api" either way.
      const bool stale = points_at_mock(value);
      auto setting = contract.app_settings.find(key);
      const bool is_url = setting != contract.app_settings.end() && setting->second.kind == SettingKind::Url;
      if (!stale && !is_url) continue;
      if (!stale) markers.emplace_back(std::string(kMarkerPrefix) + key, value);
      value = base + "/__mock__/" + key;
      out.names.push_back(key);
    }
    for (auto& [marker, original] : markers) {
      if (!values->contains(marker)) (*values)[marker] = std::move(original);
    }
  }
  out.count = out.names.size();
  // The exact text is kept so that restore() can tell whether anyone edited the file during the
  // run.
  out.text = jsonio::pretty(*doc);
  // The record is written before the settings file, so a run that dies between the two writes
  // leaves a record without redirected settings, not redirected settings without a record.
  const change_journal::Record record{"local.settings.json", "local.settings.json.original",
                                      change_journal::digest(out.text), change_journal::owner_here(root), true};
  if (auto noted = change_journal::write(root, change_journal::ChangeKind::MockSettings, record); !noted) {
    return ScanError::io(noted.error());
  }
  if (auto written = services::detail::write_atomic(file, out.text); !written) {
    return ScanError::io(file.string() + ": " + written.error());
  }
  return out;
}

ScanResult<bool> restore(const fs::path& root, const Rewritten& rewritten) {
  const fs::path file = root / "local.settings.json";
  const fs::path backup = root / ".vek-cache" / "local.settings.json.original";
  // Without a backup nothing is touched, and false tells the caller so.
  if (!services::detail::exists_entry(backup)) return false;
  auto current = services::detail::read_text(file);
  // A file that is unedited since the rewrite, or unreadable, is replaced by the backup's bytes,
  // which brings back its layout too. An edited file takes the longer way below, which undoes only
  // the redirected values and so keeps the edits.
  if (!current || *current == rewritten.text) {
    auto saved = services::detail::read_text(backup);
    if (!saved) return ScanError::io(backup.string() + ": " + saved.error());
    if (auto written = services::detail::write_atomic(file, *saved); !written) {
      return ScanError::io(file.string() + ": " + written.error());
    }
    change_journal::remove(root, change_journal::ChangeKind::MockSettings);
    return true;
  }
  auto doc = services::detail::parse_bounded(*current);
  if (!doc) return ScanError::json(doc.error());
  if (doc->is_object() && doc->contains("Values") && (*doc)["Values"].is_object()) {
    Json& values = (*doc)["Values"];
    const Json snapshot = values;
    for (const auto& name : rewritten.names) {
      auto it = values.find(name);
      // A setting that was removed or given another address during the run is left as the user
      // made it.
      if (it == values.end() || !points_at_mock(*it)) continue;
      if (auto original = recover_original(snapshot, name)) *it = *original;
    }
    // Markers hold the originals, so they go only after the values are recovered. Their keys are
    // listed first because erasing would disturb the iteration.
    std::vector<std::string> markers;
    for (const auto& [key, value] : values.items()) {
      if (is_marker(key)) markers.push_back(key);
    }
    for (const auto& key : markers) jsonio::erase_member(values, key);
  }
  if (auto written = services::detail::write_atomic(file, jsonio::pretty(*doc)); !written) {
    return ScanError::io(file.string() + ": " + written.error());
  }
  // Reached only after a successful write; a failed restore keeps the record for a later repair.
  change_journal::remove(root, change_journal::ChangeKind::MockSettings);
  return true;
}

namespace {

bool changed_anything(const SanitizeReport& r) {
  return !r.repaired.empty() || !r.unresolved.empty() || r.cleared != 0;
}

// After a repair the settings usually hold exactly what the backup holds
// (the run that rewrote them never got to restore); the backup's bytes then
// give the file back as it was, blank lines and final newline included.
void write_backup_bytes_if_same(const fs::path& file, const fs::path& backup) {
  auto repaired = services::detail::read_text(file);
  auto saved = services::detail::read_text(backup);
  if (!repaired || !saved || *repaired == *saved) return;
  auto a = services::detail::parse_bounded(*repaired);
  auto b = services::detail::parse_bounded(*saved);
  // Comparing parsed values lets files that differ only in spacing count as equal, while any real
  // difference keeps the repaired file.
  if (!a || !b || *a != *b) return;
  (void)services::detail::write_atomic(file, *saved);
}

}  // namespace

ScanResult<SanitizeReport> sanitize_with_fallback(const fs::path& path, const Fallback& fallback) {
  auto text = services::detail::read_text(path);
  if (!text) return ScanError::io(path.string() + ": " + text.error());
  auto doc = services::detail::parse_bounded(*text);
  if (!doc) return ScanError::json(doc.error());

  SanitizeReport report;
  auto values = doc->is_object() ? doc->find("Values") : doc->end();
  if (doc->is_object() && values != doc->end() && values->is_object()) {
    // The loop reads this copy while replacements go into the live object, so neither the
    // iteration nor the marker lookups see half-changed values.
    const Json snapshot = *values;
    for (const auto& [key, value] : snapshot.items()) {
      if (is_marker(key) || !points_at_mock(value)) continue;
      std::optional<std::string> original = recover_original(snapshot, key);
      // The caller's fallback is asked only when no marker yields an original; a setting neither
      // can supply is reported as unresolved and keeps its value.
      if (!original && fallback) original = fallback(key);
      if (original) {
        (*values)[key] = *original;
        report.repaired.push_back(key);
      } else {
        report.unresolved.push_back(key);
      }
    }
    std::vector<std::string> markers;
    for (const auto& [key, value] : values->items()) {
      if (is_marker(key)) markers.push_back(key);
    }
    for (const auto& key : markers) {
      if (jsonio::erase_member(*values, key)) ++report.cleared;
    }
  }
  sort_unique(report.repaired);
  sort_unique(report.unresolved);
  // A file with nothing to repair is not written, so its formatting stays as the user left it.
  if (changed_anything(report)) {
    if (auto written = services::detail::write_atomic(path, jsonio::pretty(*doc)); !written) {
      return ScanError::io(path.string() + ": " + written.error());
    }
  }
  return report;
}

ScanResult<SanitizeReport> sanitize_workspace_with_fallback(const fs::path& root, const Fallback& fallback) {
  if (auto record = change_journal::read(root, change_journal::ChangeKind::MockSettings)) {
    // While the recorded owner still runs, its mock depends on the redirected values, so the call
    // returns before touching either file.
    if (change_journal::owner_running(*record)) {
      SanitizeReport report;
      report.in_use = change_journal::describe_owner(*record);
      return report;
    }
  }
  const fs::path file = root / "local.settings.json";
  auto report = sanitize_with_fallback(file, fallback);
  if (!report) return report;
  // The file no longer points at a mock that nobody runs.
  change_journal::remove(root, change_journal::ChangeKind::MockSettings);
  const fs::path backup = root / ".vek-cache" / "local.settings.json.original";
  if (!services::detail::exists_entry(backup)) return report;
  // The backup is repaired as well, because restore() copies it back whole and would bring along
  // any mock address in it.
  auto from_backup = sanitize_with_fallback(backup, fallback);
  if (!from_backup) return from_backup;
  // Both files must be repaired by now, as the comparison inside would otherwise see leftover
  // markers as differences.
  if (changed_anything(*report)) write_backup_bytes_if_same(file, backup);
  // A setting repaired in both files is listed once, whereas cleared markers are summed: two in
  // each file give four.
  auto merge = [](std::vector<std::string>& into, const std::vector<std::string>& more) {
    for (const auto& name : more) {
      if (std::find(into.begin(), into.end(), name) == into.end()) into.push_back(name);
    }
    std::sort(into.begin(), into.end());
  };
  merge(report->repaired, from_backup->repaired);
  merge(report->unresolved, from_backup->unresolved);
  report->cleared += from_backup->cleared;
  return report;
}

}  // namespace services::mock::rewrite
