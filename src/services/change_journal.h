// The journal of temporary changes to a project's files: the host start's
// local connections.json, the mock server's URL rewrite and a scenario's
// settings. Each change is recorded here before its file is written, so a
// run that never gets to undo it (the program was killed) is recognised at
// the next opening, and a change whose owner still runs (another window, a
// second instance of the program) is never taken for such a leftover.
//
// One record per change and folder, "FOLDER/.vek-cache/journal/{change}.json":
// the file changed, the saved copy of what it held before, the SHA-256 of
// the bytes written, and the owner (process identity and project).
//
// Blocking file I/O; any thread (the pool). No state between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/proc/identity.h"

namespace services::change_journal {

enum class ChangeKind { HostConnections, MockSettings, ScenarioSettings };

struct Owner {
  proc::Identity process;
  std::string project;  // the folder the owning window has open
  bool operator==(const Owner&) const = default;
};

struct Record {
  std::string file;      // the changed file, relative to the record's folder
  std::string original;  // the saved copy's name in the folder's .vek-cache
  // SHA-256 (hex) of the bytes the change wrote last; empty for a change
  // undone setting by setting (a scenario's), whose bytes the edit decides.
  std::string written;
  // None for a record an older version left (it named no owner).
  std::optional<Owner> owner;
  // False when what the file held before the change is not known to be the
  // committed text (an earlier run's local version, edited since).
  bool committed = true;
  bool operator==(const Record&) const = default;
};

// This process as the owner of a change made for PROJECT.
Owner owner_here(const std::filesystem::path& project);

// SHA-256 (hex) of BYTES, as records hold it.
std::string digest(std::string_view bytes);

// The record of KIND in FOLDER; nothing when there is none or it cannot be
// read.
std::optional<Record> read(const std::filesystem::path& folder, ChangeKind kind);

// Writes RECORD for KIND in FOLDER (replacing one), privately. Failure: a
// message naming the record's path.
[[nodiscard]] Result<void> write(const std::filesystem::path& folder, ChangeKind kind, const Record& record);

// Removes the record of KIND in FOLDER, if any.
void remove(const std::filesystem::path& folder, ChangeKind kind);

// True while the record's owner process runs (this process included).
bool owner_running(const Record& record);

// True when RECORD's owner is this process.
bool owned_here(const Record& record);

// Words for a running owner in a message: "this window or another one of
// this program" or "another instance of the program (process 1234)".
std::string describe_owner(const Record& record);

}  // namespace services::change_journal
