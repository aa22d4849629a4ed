// Settings of local.settings.json that point at the mock HTTP server, and
// the repair of a file left pointing at a mock that no longer runs (for
// instance after the program was killed while the mock ran).
//
// Files, relative to the logic-apps folder ROOT: "local.settings.json" and
// its backup ".vek-cache/local.settings.json.original". Every write is the
// whole document, pretty-printed, member order kept, replaced atomically.
// Synchronous file I/O on the caller's thread; no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "services/mock/scan_error.h"

namespace services::mock::rewrite {

// Prefix of the marker keys that keep a setting's value from before its
// first rewrite: "__mock_original__" + name.
inline constexpr std::string_view kMarkerPrefix = "__mock_original__";

struct SanitizeReport {
  std::vector<std::string> repaired;    // sorted
  std::vector<std::string> unresolved;  // sorted
  std::uint64_t cleared = 0;            // marker keys removed
  bool operator==(const SanitizeReport&) const = default;
};

// A replacement value for a setting name, or nothing.
using Fallback = std::function<std::optional<std::string>(const std::string& name)>;

// True when VALUE is a JSON string containing "/__mock__/".
bool points_at_mock(const Json& value);

// NAME's value before the rewrite, following marker keys of marker keys at
// most 16 lookups deep; nothing when none holds a value off the mock.
std::optional<std::string> recover_original(const Json& values, const std::string& name);

// Repairs one settings file: settings pointing at the mock get their
// original value (marker key, else FALLBACK), every marker key is removed.
// The file is written only when something changed. Errors: Io, Json.
ScanResult<SanitizeReport> sanitize_with_fallback(const std::filesystem::path& path, const Fallback& fallback);

// Repairs local.settings.json and, when present, its backup; one merged report.
ScanResult<SanitizeReport> sanitize_workspace_with_fallback(const std::filesystem::path& root,
                                                            const Fallback& fallback);

}  // namespace services::mock::rewrite
