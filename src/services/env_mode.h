// Whether a project's blob storage settings point at the local storage
// emulator, at Azure, at both, or at nothing recognisable — judged from the
// "Values" settings of local.settings.json whose names end in
// "_blobStorageEndpoint".
//
// detect_mode and read_values read a file and block (call them on the
// blocking pool); the others are pure. None of them fails.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::env_mode {

enum class EnvMode { Local, Azure, Mixed, Unknown };

// The badge shown for a mode: "🏠 Local", "☁ Azure", "⚠ Mixed", "? Env".
std::string_view badge_text(EnvMode mode);
// "env-badge local", "env-badge azure", "env-badge mixed", "env-badge unknown".
std::string_view badge_class(EnvMode mode);

using Values = std::map<std::string, std::string>;

// The string members of "Values" in the project's local.settings.json; empty
// when the file is missing, unreadable, not JSON or has no "Values" object.
Values read_values(const std::filesystem::path& project);
// The same of a parsed local.settings.json.
Values values_of(const Json& settings);

// The names ending in "_blobStorageEndpoint", in ascending byte order.
std::vector<std::string> blob_keys(const Values& values);

// True when VALUE addresses the local emulator ("127.0.0.1:10000",
// "localhost:10000", or "UseDevelopmentStorage=true" in any case).
bool is_azurite(std::string_view value);

// The mode of read_values(PROJECT).
EnvMode detect_mode(const std::filesystem::path& project);
EnvMode mode_of(const Values& values);

}  // namespace services::env_mode
