// The committed connections.json kept aside while the Functions host runs
// with a local version of it, and put back when the host stops.
//
// The backup is ".vek-cache/connections.json.original" in the application
// folder, the committed text byte for byte. The change is recorded in the
// project's change journal (change_journal.h) before connections.json is
// written: the SHA-256 of the text written and the run's owner. A restore can
// so tell that the developer edited the file during the run and leave it,
// and a run that never got to restore (the program was killed) is
// recognised later, while one whose owner still runs is left to it.
//
// A backup that may be the only committed text is never replaced: when the
// file was edited after a run that never restored, the backup moves aside to
// ".vek-cache/connections.json.original.{UTC time stamp}" and stays until the
// file holds its bytes again.
//
// Blocking file I/O; any thread (the pool). The only state kept between
// calls is each folder's turn between a patch and the restores that undo it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace services::connections_snapshot {

inline constexpr const char* kCacheDir = ".vek-cache";
inline constexpr const char* kBackupFile = "connections.json.original";

// Before the start writes WRITTEN over connections.json, which holds
// COMMITTED: saves COMMITTED as the backup and records the change, owned by
// this process. A record of an earlier run whose text COMMITTED
// still is keeps its backup (that run's local version is never taken for a
// committed one). Failure: the OS's reason; nothing is recorded then.
[[nodiscard]] Result<void> begin(const std::filesystem::path& folder, std::string_view committed,
                                 std::string_view written);

// The write that begin announced failed: nothing is left to undo.
void abandon(const std::filesystem::path& folder);

enum class Restore {
  Nothing,     // no change recorded, or the file already is the backup
  Restored,    // the committed text is back in connections.json
  RestoredStart,  // what the file held before the start is back; the
                  // committed text is still kept aside (`committed`)
  KeptEdited,  // connections.json changed since it was written: left as it
               // is, the committed text kept in `committed`
  InUse,       // the change belongs to a run that still goes on (`owner`)
};

struct Outcome {
  Restore kind = Restore::Nothing;
  std::string source;     // the saved copy put back, relative to the folder
  std::string committed;  // where the committed text is kept, relative to the folder
  std::string owner;  // for InUse: who runs it
  bool operator==(const Outcome&) const = default;
};

// Puts the backup back while connections.json still holds what was recorded
// (a missing or unreadable connections.json is restored too), for the run's
// own undo: a Stop, the end of the program, a start after a run of this
// process that could not restore. A change another running process made is
// InUse. Restored only when connections.json then reads back as the
// backup's bytes. It waits for a patch of FOLDER being written
// (patch_in_turn) and makes every ticket taken before it stale. Failure: the
// OS's reason.
[[nodiscard]] Result<Outcome> restore(const std::filesystem::path& folder);

// The same restore for a caller that already holds FOLDER's turn: the patch
// passed to patch_in_turn, putting back what an earlier run left before it
// patches again.
[[nodiscard]] Result<Outcome> restore_in_turn(const std::filesystem::path& folder);

// The opening's recovery: as restore, but a change whose owner still runs,
// this process included (another window), is InUse.
[[nodiscard]] Result<Outcome> recover(const std::filesystem::path& folder);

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
