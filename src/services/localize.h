// Localisation at load: the loading screen's first step makes a project's
// settings runnable against the local services. It works out which
// managed-identity connections the local connection patch switches, stubs
// the empty settings that the patched connections reference, and redirects
// settings holding cloud values to local targets (a value no local service
// stands in for is left as it is).
//
// Only local.settings.json is written; connections.json is patched in memory
// only (the real file is prepared around each host run). Before its first
// change to local.settings.json a copy of the original is kept under
// .vek-cache, never overwritten once taken, so the cloud values it replaces
// can be looked up again.
//
// Blocking file I/O: run on the blocking pool. No state.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::localize {

// A connection no local service stands in for: it stays on its cloud target.
struct CloudOnly {
  std::string name;
  std::string what;  // "managed API connection", "Event Hubs connection", …
  auto operator<=>(const CloudOnly&) const = default;
};

struct LocalizeReport {
  std::vector<std::string> msi_switched;   // sorted
  std::vector<std::string> msi_remaining;  // sorted
  std::vector<std::string> redirected;     // sorted
  std::vector<std::string> filled;         // sorted, distinct
  std::vector<std::string> errors;         // step order
  // Connections of connections.json with a parameter that holds a literal
  // cloud value (no setting to redirect), sorted: they stay on their cloud
  // targets, and the run gate holds the workflows that use them.
  std::vector<std::string> cloud_literals;
  // Connections no local service stands in for (none of cloud_literals or
  // msi_remaining), sorted by name.
  std::vector<CloudOnly> cloud_only;
  // Settings with a local default that wait for a local.settings.json: the
  // project has none yet, so nothing was filled (Bootstrap creates it).
  std::vector<std::string> awaiting_settings;
  // Keys whose earlier value (not an empty one) was overwritten, sorted; the
  // earlier values stand in `original_copy`.
  std::vector<std::string> replaced;
  // The kept copy of local.settings.json as it was before localisation, when
  // this run changed the file.
  std::optional<std::string> original_copy;
  bool operator==(const LocalizeReport&) const = default;
};

// The kept copy, relative to the logic-apps folder.
inline constexpr std::string_view kOriginalCopy = ".vek-cache/local.settings.json.before-localize";

// Localises the project. Never fails as a whole: failed writes are listed in
// `errors` ("stub settings: {}", "rewrite settings: {}").
LocalizeReport localize(const std::filesystem::path& project);

// Connection name → serviceProvider.id ("" when not a string) of every
// service-provider connection whose parameterSetName is exactly
// "ManagedServiceIdentity".
std::map<std::string, std::string> msi_connections(const Json& connections);

// True when local.settings.json in FOLDER cannot be read, or Values lacks
// KEY, or its value is not a string or is "".
bool setting_is_empty(const std::filesystem::path& folder, const std::string& key);

namespace referenced_keys {
// Whole-string "@appsetting('…')" references of VALUE, appended in order.
void collect(const Json& value, std::vector<std::string>& out);
}  // namespace referenced_keys

}  // namespace services::localize
