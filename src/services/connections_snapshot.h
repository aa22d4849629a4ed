// The committed connections.json kept aside while the Functions host runs
// with a local version of it, and put back when the host stops.
//
// The backup is ".vek-cache/connections.json.original" in the application
// folder, the committed text byte for byte; it is never deleted. Beside it
// the SHA-256 of the text the preparation wrote is kept, so a restore can
// tell that the developer edited the file during the run and leave it.
//
// Blocking file I/O, no state between calls; any thread (the pool).
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/base/result.h"

namespace services::connections_snapshot {

inline constexpr const char* kCacheDir = ".vek-cache";
inline constexpr const char* kBackupFile = "connections.json.original";
inline constexpr const char* kWrittenFile = "connections.json.written.sha256";

// Saves COMMITTED as the backup, replacing an earlier one, and forgets what
// an earlier run wrote. Failure: the OS's reason.
[[nodiscard]] Result<void> snapshot(const std::filesystem::path& folder, std::string_view committed);

// Records WRITTEN as the text now in connections.json. Failure: the OS's reason.
[[nodiscard]] Result<void> record_written(const std::filesystem::path& folder, std::string_view written);

// Drops the record: a later restore then leaves connections.json alone.
void forget_written(const std::filesystem::path& folder);

enum class Restore {
  Nothing,     // no backup, nothing recorded, or the file already is the backup
  Restored,    // the backup's text is back in connections.json
  KeptEdited,  // connections.json changed since it was written: left as it is
};

// Puts the backup back while connections.json still holds what was recorded
// (a missing or unreadable connections.json is restored too). The record is
// dropped afterwards, so each run restores or warns once. Failure: the OS's reason.
[[nodiscard]] Result<Restore> restore(const std::filesystem::path& folder);

}  // namespace services::connections_snapshot
