// The scan's view of the project's configuration: the Values of
// local.settings.json as AppSetting records with their kinds, which workflow
// parameters stand for which settings (parameters.json), and the
// substitution of braced setting and parameter references in URL templates.
// One Resolver per scan, used by one thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "services/mock/contract.h"
#include "services/mock/scan_error.h"

namespace services::mock {

// The file's JSON value, or the reader's failure text. Blocking.
Result<Json> read_json(const std::filesystem::path& file);

// The kind of a setting from its NAME and string VALUE.
SettingKind classify_setting(std::string_view name, std::string_view value);

// True when VALUE, an "http://" or "https://" address in any case, names
// localhost, a loopback or any-address, or a host under ".localhost".
bool is_local_address(std::string_view value);

class Resolver {
 public:
  // Loads WORKSPACE/local.settings.json (any failure: SettingsMissing) and,
  // when readable, WORKSPACE/parameters.json. Blocking file I/O.
  static ScanResult<Resolver> load(const std::filesystem::path& workspace);

  // TEMPLATE with its "@{parameters('…')}" and "@{appsetting('…')}"
  // references substituted; nothing when one cannot be, or "@{" remains.
  std::optional<std::string> resolve(std::string_view url_template) const;

  // Adds WORKFLOW to SETTING's references once; unknown settings are ignored.
  void record_reference(const std::string& setting, const std::string& workflow);

  std::map<std::string, AppSetting> settings;
  std::map<std::string, std::string> param_settings;  // parameter → setting
};

}  // namespace services::mock
