/*
 * Reads the "Values" of a project's local settings and sums up its blob endpoints as one mode,
 * with a text and a style class to show it. detect_mode chains the steps: read_values loads the
 * file, values_of picks the string members, blob_keys selects the endpoints and mode_of counts
 * them. Trouble with the file becomes an empty map, which ends as Unknown.
 */
#include "services/env_mode.h"

#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_scan.h"

namespace services::env_mode {

// Without a default label, compilers that check enum switches can point here when a mode is added.
// The last return serves a value outside the enumerators.
std::string_view badge_text(EnvMode mode) {
  switch (mode) {
    case EnvMode::Local: return "🏠 Local";
    case EnvMode::Azure: return "☁ Azure";
    case EnvMode::Mixed: return "⚠ Mixed";
    case EnvMode::Unknown: return "? Env";
  }
  return "? Env";
}

std::string_view badge_class(EnvMode mode) {
  switch (mode) {
    case EnvMode::Local: return "env-badge local";
    case EnvMode::Azure: return "env-badge azure";
    case EnvMode::Mixed: return "env-badge mixed";
    case EnvMode::Unknown: return "env-badge unknown";
  }
  return "env-badge unknown";
}

Values read_values(const std::filesystem::path& project) {
  auto path = workflows::resolve_logic_apps_dir(project) / "local.settings.json";
  auto text = services::detail::read_text(path);
  // Text that is not valid UTF-8 is given up before the parser sees it.
  if (!text || !text::is_valid_utf8(*text)) return {};
  auto doc = jsonio::parse(*text);
  if (!doc) return {};
  return values_of(*doc);
}

Values values_of(const Json& settings) {
  if (!settings.is_object()) return {};
  auto it = settings.find("Values");
  if (it == settings.end() || !it->is_object()) return {};
  Values values;
  for (const auto& [name, value] : it->items()) {
    // Numbers, booleans and nulls are left out, as get<std::string>() would throw on them.
    if (value.is_string()) values[name] = value.get<std::string>();
  }
  return values;
}

std::vector<std::string> blob_keys(const Values& values) {
  static constexpr std::string_view kSuffix = "_blobStorageEndpoint";
  std::vector<std::string> keys;
  for (const auto& [name, value] : values) {
    // The match is case-sensitive and looks at the end alone: "AzureBlob_blobStorageEndpoint"
    // counts, "x_blobstorageendpoint" does not.
    if (std::string_view(name).ends_with(kSuffix)) keys.push_back(name);
  }
  return keys;  // std::map already iterates in byte order
}

bool is_azurite(std::string_view value) {
  if (value.find("127.0.0.1:10000") != std::string_view::npos) return true;
  if (value.find("localhost:10000") != std::string_view::npos) return true;
  return text::to_lower(value).find("usedevelopmentstorage=true") != std::string::npos;
}

EnvMode detect_mode(const std::filesystem::path& project) { return mode_of(read_values(project)); }

EnvMode mode_of(const Values& values) {
  auto keys = blob_keys(values);
  if (keys.empty()) return EnvMode::Unknown;
  int local = 0, cloud = 0;
  for (const auto& key : keys) {
    // at() cannot throw here, as the keys were taken from this same map.
    const std::string& v = values.at(key);
    if (is_azurite(v)) {
      ++local;
    } else if (!v.empty()) {
      ++cloud;
    }
  }
  // Empty values count for neither side: one emulator endpoint beside one empty value gives Local
  // (1 and 0), while endpoints that are all empty give 0 and 0 and fall through to Mixed.
  if (local > 0 && cloud == 0) return EnvMode::Local;
  if (local == 0 && cloud > 0) return EnvMode::Azure;
  return EnvMode::Mixed;
}

}  // namespace services::env_mode
