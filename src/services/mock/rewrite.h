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
#include "services/mock/contract.h"
#include "services/mock/scan_error.h"

namespace services::mock::rewrite {

// Prefix of the marker keys that keep a setting's value from before its
// first rewrite: "__mock_original__" + name.
inline constexpr std::string_view kMarkerPrefix = "__mock_original__";

struct SanitizeReport {
  std::vector<std::string> repaired;    // sorted
  std::vector<std::string> unresolved;  // sorted
  std::uint64_t cleared = 0;            // marker keys removed
  // Who runs the mock the settings point at, when it still runs (another
  // window, another instance of the program): nothing was repaired then.
  std::string in_use;
  bool operator==(const SanitizeReport&) const = default;
};

// A replacement value for a setting name, or nothing.
using Fallback = std::function<std::optional<std::string>(const std::string& name)>;

// What a rewrite did, for the restore of the same run.
struct Rewritten {
  std::filesystem::path backup;     // ".vek-cache/local.settings.json.original"
  std::uint64_t count = 0;          // settings pointed at the mock
  std::string text;                 // the settings file as the rewrite wrote it
  std::vector<std::string> names;   // the settings it pointed at the mock
};

// Points the contract's URL settings, and settings still pointing at an
// earlier mock, at "http://127.0.0.1:{PORT}/__mock__/{name}". Before the first
// rewrite of a clean file its text is saved as the backup; each replaced
// value is kept under its marker key (an existing marker keeps its value).
// The change is recorded in the change journal, owned by this process, before
// the file is written. A failing backup or record stops before the settings
// file changes. Errors: Io, Json.
ScanResult<Rewritten> rewrite(const std::filesystem::path& root, const MockContract& contract, std::uint16_t port);

// Undoes REWRITTEN. While local.settings.json holds exactly what the rewrite
// wrote, the backup is copied back; otherwise (the file was changed since)
// each rewritten setting that still points at the mock gets its marker's
// value back and the marker keys go, keeping the other changes. False when
// there is no backup. The journal's record goes once the file is restored.
// Errors: Io, Json (a settings file no longer JSON).
ScanResult<bool> restore(const std::filesystem::path& root, const Rewritten& rewritten);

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
// Nothing is repaired while the mock's owner still runs (`in_use`).
ScanResult<SanitizeReport> sanitize_workspace_with_fallback(const std::filesystem::path& root,
                                                            const Fallback& fallback);

}  // namespace services::mock::rewrite
