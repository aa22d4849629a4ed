// The committed connections.json kept aside while the Functions host runs
// with a local version of it, and put back when the host stops.
//
// The backup is ".vek-cache/connections.json.original" in the application
// folder, the committed text byte for byte; it is never deleted. Beside it
// the SHA-256 of the text the preparation is about to write is recorded
// before the write, so a restore can tell that the developer edited the file
// during the run and leave it, and a run that never got to restore (the
// program was killed) is recognised later: a connections.json that still
// holds what was recorded is a leftover of that run.
//
// Blocking file I/O; any thread (the pool). The only state kept between
// calls is each folder's turn between a patch and the restores that undo it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/base/result.h"

namespace services::connections_snapshot {

inline constexpr const char* kCacheDir = ".vek-cache";
inline constexpr const char* kBackupFile = "connections.json.original";
inline constexpr const char* kWrittenFile = "connections.json.written.sha256";

// Saves COMMITTED as the backup, replacing an earlier one, and forgets what
// an earlier run wrote. COMMITTED equal to the recorded text is that run's
// local version, never a committed one: the backup and the record are then
// kept as they are. Failure: the OS's reason.
[[nodiscard]] Result<void> snapshot(const std::filesystem::path& folder, std::string_view committed);

// Records WRITTEN as the text connections.json is about to hold; called
// before the write. Failure: the OS's reason.
[[nodiscard]] Result<void> record_written(const std::filesystem::path& folder, std::string_view written);

// Drops the record: a later restore then leaves connections.json alone.
void forget_written(const std::filesystem::path& folder);

enum class Restore {
  Nothing,     // no backup, nothing recorded, or the file already is the backup
  Restored,    // the backup's text is back in connections.json
  KeptEdited,  // connections.json changed since it was written: left as it is
};

// Puts the backup back while connections.json still holds what was recorded
// (a missing or unreadable connections.json is restored too). Restored only
// when connections.json then reads back as the backup's bytes. The record is
// dropped afterwards, so each run restores or warns once. It waits for a
// patch of FOLDER being written (patch_in_turn) and makes every ticket taken
// before it stale. Failure: the OS's reason.
[[nodiscard]] Result<Restore> restore(const std::filesystem::path& folder);

// The same restore for a caller that already holds FOLDER's turn: the patch
// passed to patch_in_turn, putting back what an earlier run left before it
// patches again.
[[nodiscard]] Result<Restore> restore_in_turn(const std::filesystem::path& folder);

// The backup's path relative to FOLDER, for messages.
std::filesystem::path backup_path();

// The start patches on the pool while a Stop, or the end of the program, may
// restore on another thread. The two take turns, so that the committed file
// is what stays after both, whichever comes first: a patch is handed to the
// pool with a ticket taken when it was decided, and is not written when a
// restore of the folder has begun since.
using Ticket = std::uint64_t;
Ticket patch_ticket(const std::filesystem::path& folder);
// Runs PATCH unless a restore of FOLDER has begun since TICKET was taken,
// holding restores of FOLDER off until it returns. False when it did not run.
bool patch_in_turn(const std::filesystem::path& folder, Ticket ticket, const std::function<void()>& patch);

}  // namespace services::connections_snapshot
