// The Functions host's extension-bundle download cache, and the recognisers
// of bundle failures in the host's output. The recognisers are pure and run
// on the task that drains the host's output; clear() is blocking.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace services::bundle_cache {

// HOME/.azure-functions-core-tools/Functions/ExtensionBundles (whether or
// not it exists); empty when the home folder is unknown.
std::vector<std::filesystem::path> cache_dirs();

// Removes each cache folder that exists, with its contents. The removed
// folders as text (empty when none existed); an error ("{folder}: {why}"
// entries joined by "; ") only when nothing was removed and a removal failed.
// Blocking: the pool.
[[nodiscard]] Result<std::vector<std::string>> clear();
[[nodiscard]] Result<std::vector<std::string>> clear_dirs(const std::vector<std::filesystem::path>& dirs);

// A native module the bundle ships no build of for this platform: the line
// (lower-cased) names "prebuilds" and "cannot find module" or "not available".
bool is_missing_prebuild(std::string_view line);

// A corrupt or failed bundle download: not a missing prebuild, names the
// extension bundle and a failure word.
bool is_bundle_error(std::string_view line);

}  // namespace services::bundle_cache
