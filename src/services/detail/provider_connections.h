// The common reading of a project's service-provider connections: the
// entries of "serviceProviderConnections" in connections.json as this machine
// uses it (connections_local::effective), and app-setting
// references in their parameters resolved against the "Values" of
// local.settings.json. Both files come from the project's logic-apps folder.
// The SQL, SFTP, Blob and Cosmos DB detectors build their records on it.
//
// Blocking (two small file reads); no state; never fails: whatever cannot be
// read or parsed yields less data.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::detail {

// How a parameter names its app setting.
enum class RefMode {
  ReferenceOnly,  // only "@appsetting('name')" names a setting
  NameOrLiteral,  // any other text is itself the name; missing: the empty name
};

// The setting name that an "@appsetting('…')" text refers to: the text between
// "@appsetting('" and the closing "')" of a text at least 15 characters long.
std::optional<std::string> appsetting_reference(std::string_view text);

// One kept connection, in file order.
struct ProviderEntry {
  std::string name;
  const Json* connection = nullptr;  // the connection object (valid while the reader lives)
};

class ProviderConnections {
 public:
  // Reads both files of PROJECT's logic-apps folder.
  explicit ProviderConnections(const std::filesystem::path& project);

  // The connections whose "serviceProvider"."id" passes KEEP (a missing or
  // non-text id is tested as the empty text), sorted by name bytewise (stable).
  std::vector<ProviderEntry> entries(const std::function<bool(const std::string&)>& keep) const;

  // The setting name of PARAMETER in CONNECTION's "parameterValues" by MODE
  // (none in reference-only mode when it names none).
  static std::optional<std::string> setting_name(const Json& connection, std::string_view parameter, RefMode mode);
  // A text member of CONNECTION, else FALLBACK.
  static std::string text_member(const Json& connection, std::string_view member, std::string fallback);

  // The "Values" member called NAME when it is a JSON text; else the empty text.
  std::string resolve(const std::string& name) const;
  std::string resolve(const std::optional<std::string>& name) const { return name ? resolve(*name) : std::string(); }

 private:
  std::optional<Json> connections_;
  std::optional<Json> settings_;
};

}  // namespace services::detail
