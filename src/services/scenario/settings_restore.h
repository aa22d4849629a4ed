// Changing the project's local.settings.json for a scenario run and putting
// it back afterwards. The run keeps, per setting it changes, the member's JSON
// from before its first change; the same backup is also kept on disk in
// ".vek-cache/scenario-settings-backup.json" beside local.settings.json from
// before the first change until a restore succeeds, so a run that never got
// to its restore (a crash) can still be put back; the change journal names
// the run's owner, so a run that still goes on is never taken for one.
//
// The *_sync functions block (call them on the blocking pool); the *_now
// tasks run on the UI thread and do their file work on the pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/rt/task.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// The settings document; an empty or blank file gives {"IsEncrypted": false,
// "Values": {}}. Failure: "Failed to read file: {}", or "local.settings.json
// is invalid JSON: {}" (also for a top level that is not an object).
[[nodiscard]] Result<Json> read_settings_json(const std::filesystem::path& project);

// The document's "Values" object, appended empty when missing or null.
// Failure: "local.settings.json has a non-object \"Values\"".
[[nodiscard]] Result<Json*> values_object(Json& document);

// Writes the document pretty-printed over local.settings.json (atomically).
[[nodiscard]] Result<void> write_settings_json(const std::filesystem::path& project, const Json& document);

// The backup file's path for PROJECT.
std::filesystem::path settings_backup_path(const std::filesystem::path& project);

// Sets each of VALUES (as JSON strings; existing members in place, new ones
// appended) and returns BACKUP with the changes merged in (a name's original
// is kept from its first change; its set text follows the last). Before the
// settings file is written, the merged backup is written to the backup file.
// Failure: the read, parse or write text of either file; the settings are not
// changed then and the backup file is as before.
[[nodiscard]] Result<SettingsBackup> set_settings_sync(const std::filesystem::path& project, const TextMap& values,
                                                       SettingsBackup backup);

// Puts every name of BACKUP back: its original JSON in place (appended when
// gone), or the member removed (the others keep their order). When that gives
// the document the file held before the run's first change, the file's bytes
// from then are written back unchanged. On success the backup file is
// removed. Failure: the read, parse or write text.
[[nodiscard]] Result<void> restore_settings_sync(const std::filesystem::path& project, const SettingsBackup& backup);

// The run's set_settings: the change on the pool, then the backup merged into
// STATE. STATE must outlive the task. Failure: as set_settings_sync, or
// "task panicked: {}".
rt::Task<Result<void>> set_settings_now(RunContext context, RunState& state, TextMap values);

// The run's restore: "no settings were changed — nothing to restore" when the
// backup is empty; else the restore on the pool and "restored {} setting(s)".
// The backup stays in STATE until a restore succeeds. STATE must outlive the
// task.
rt::Task<Result<std::string>> restore_settings_now(RunContext context, RunState& state);

// What restore_leftover_settings did.
struct LeftoverSettings {
  std::size_t restored = 0;  // names put back
  bool whole = false;        // the file's bytes from before the run are back
  // Who runs the scenario that made the change, when it still runs (another
  // window, another instance of the program): nothing was touched then.
  std::string in_use;
  bool operator==(const LeftoverSettings&) const = default;
};

// A backup file left by a run that did not restore: puts back each name whose
// member still holds the text the run set (others were changed since and stay)
// and removes the file. Left alone while the run's owner still runs. Nothing
// restored without a file. Failure: the read, parse or write text; the file
// stays then.
[[nodiscard]] Result<LeftoverSettings> restore_leftover_settings(const std::filesystem::path& project);

}  // namespace services::scenario
