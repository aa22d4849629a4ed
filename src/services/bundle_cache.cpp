/*
 * Deletes the extension-bundle cache below the home folder and recognises bundle failures in
 * single lines of host output. The two halves share no state: clear() feeds cache_dirs() to
 * clear_dirs(), while the recognisers look only at the line they are given. is_bundle_error() asks
 * is_missing_prebuild() first, so one line is never both kinds.
 */
#include "services/bundle_cache.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/text/unicode.h"

#include "platform/text/strings.h"

namespace services::bundle_cache {
namespace {

namespace fs = std::filesystem;

using text::contains;

// An empty HOME counts as unset; the user database is then asked.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> cache_dirs() {
  auto home = home_dir();
  if (!home) return {};
  return {*home / ".azure-functions-core-tools" / "Functions" / "ExtensionBundles"};
}

Result<std::vector<std::string>> clear() { return clear_dirs(cache_dirs()); }

Result<std::vector<std::string>> clear_dirs(const std::vector<fs::path>& dirs) {
  std::vector<std::string> removed;
  std::vector<std::string> errors;
  for (const auto& dir : dirs) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link still counts as
    // present and is removed.
    if (!fs::exists(fs::symlink_status(dir, ec))) continue;
    fs::remove_all(dir, ec);
    const std::string shown = text::lossy_utf8(dir.native());
    if (ec) {
      errors.push_back(shown + ": " + ec.message());
    } else {
      removed.push_back(shown);
    }
  }
  // A partial success wins: with one folder removed and another failed, the caller gets the
  // removed one and no error.
  if (removed.empty() && !errors.empty()) {
    std::string joined;
    for (const auto& e : errors) {
      if (!joined.empty()) joined += "; ";
      joined += e;
    }
    return Err(std::move(joined));
  }
  return removed;
}

bool is_missing_prebuild(std::string_view line) {
  const std::string lower = text::to_lower(line);
  return contains(lower, "prebuilds") && (contains(lower, "cannot find module") || contains(lower, "not available"));
}

bool is_bundle_error(std::string_view line) {
  if (is_missing_prebuild(line)) return false;
  const std::string lower = text::to_lower(line);
  if (!contains(lower, "extensionbundle") && !contains(lower, "extension bundle")) return false;
  constexpr std::string_view kFailureWords[] = {"already exists", "could not", "failed", "ssl",
                                                "handshake",      "unable to", "error"};
  // One word is enough: "Failed to load extension bundle" matches through "failed".
  return std::any_of(std::begin(kFailureWords), std::end(kFailureWords),
                     [&](std::string_view w) { return contains(lower, w); });
}

}  // namespace services::bundle_cache
