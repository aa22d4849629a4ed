// App settings that the project's workflows and project files reference with
// @appsetting('…') but that local.settings.json does not define. The settings
// editor lists them and offers to add them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace services::missing_settings {

struct MissingSetting {
  std::string key;                   // as written in the reference
  std::vector<std::string> sources;  // workflow folder names and project file names, byte order
  bool operator==(const MissingSetting&) const = default;
};

// Setting names referenced in TEXT, single-quoted matches first, repeats kept.
std::vector<std::string> extract_appsetting_keys(std::string_view text);

// The missing settings in byte order of key. Synchronous file reads; never
// fails: unreadable files are skipped, and without a readable "Values"
// object every referenced key counts as missing.
std::vector<MissingSetting> scan(const std::filesystem::path& project);

}  // namespace services::missing_settings
