#include "services/mock/rewrite.h"

#include <algorithm>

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

bool points_at_mock(const Json& value) {
  return value.is_string() && value.get_ref<const std::string&>().find("/__mock__/") != std::string::npos;
}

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

ScanResult<SanitizeReport> sanitize_with_fallback(const fs::path& path, const Fallback& fallback) {
  auto text = services::detail::read_text(path);
  if (!text) return ScanError::io(path.string() + ": " + text.error());
  auto doc = services::detail::parse_bounded(*text);
  if (!doc) return ScanError::json(doc.error());

  SanitizeReport report;
  auto values = doc->is_object() ? doc->find("Values") : doc->end();
  if (doc->is_object() && values != doc->end() && values->is_object()) {
    const Json snapshot = *values;
    for (const auto& [key, value] : snapshot.items()) {
      if (is_marker(key) || !points_at_mock(value)) continue;
      std::optional<std::string> original = recover_original(snapshot, key);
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
  if (!report.repaired.empty() || !report.unresolved.empty() || report.cleared != 0) {
    if (auto written = services::detail::write_atomic(path, jsonio::pretty(*doc)); !written) {
      return ScanError::io(path.string() + ": " + written.error());
    }
  }
  return report;
}

ScanResult<SanitizeReport> sanitize_workspace_with_fallback(const fs::path& root, const Fallback& fallback) {
  auto report = sanitize_with_fallback(root / "local.settings.json", fallback);
  if (!report) return report;
  const fs::path backup = root / ".vek-cache" / "local.settings.json.original";
  if (!services::detail::exists_entry(backup)) return report;
  auto from_backup = sanitize_with_fallback(backup, fallback);
  if (!from_backup) return from_backup;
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
