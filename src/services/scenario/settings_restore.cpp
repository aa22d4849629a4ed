#include "services/scenario/settings_restore.h"

#include <system_error>
#include <utility>

#include "platform/json/atomic_file.h"
#include "platform/json/bounded_read.h"
#include "platform/rt/blocking.h"
#include "services/change_journal.h"
#include "services/scenario/blocking.h"
#include "services/settings_file.h"
#include "services/detail/setup_io.h"

namespace services::scenario {
namespace {

namespace fs = std::filesystem;

// The program's folder beside local.settings.json, which holds the backups.
Result<fs::path> make_cache_folder(const fs::path& project) {
  return services::detail::program_folder(settings_file::local_settings_path(project).parent_path(),
                                          services::detail::kCacheFolder);
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

Json backup_to_json(const SettingsBackup& backup) {
  Json out = Json::object();
  for (const auto& [name, entry] : backup) {
    Json item = Json::object();
    if (entry.original) item["original"] = *entry.original;
    item["set"] = entry.set;
    out[name] = std::move(item);
  }
  return out;
}

// The backup file holds the original values, which may be secrets: it is
// private to the user like the settings it mirrors should be.
Result<void> write_backup_file(const fs::path& project, const SettingsBackup& backup) {
  const fs::path path = settings_backup_path(project);
  if (auto made = make_cache_folder(project); !made) return made.failure();
  return jsonio::write_file_atomic(path, jsonio::pretty(backup_to_json(backup)) + "\n",
                                   fs::perms::owner_read | fs::perms::owner_write);
}

// The bytes of local.settings.json from before a run's first change, so a
// restore that gives back the same document gives back the same file.
fs::path original_bytes_path(const fs::path& project) {
  return settings_backup_path(project).parent_path() / "scenario-settings-original.json";
}

fs::path settings_folder(const fs::path& project) { return settings_file::local_settings_path(project).parent_path(); }

void remove_backup_file(const fs::path& project) {
  std::error_code ignored;
  fs::remove(settings_backup_path(project), ignored);
  fs::remove(original_bytes_path(project), ignored);
  change_journal::remove(settings_folder(project), change_journal::ChangeKind::ScenarioSettings);
}

// Records the run's change, owned by this process, before the file is
// written. It is undone setting by setting, so no digest is kept.
Result<void> note_change(const fs::path& project) {
  return change_journal::write(settings_folder(project), change_journal::ChangeKind::ScenarioSettings,
                               {"local.settings.json", original_bytes_path(project).filename().string(), "",
                                change_journal::owner_here(project), true});
}

// Keeps the file's bytes before the run's first change. Best effort: without
// them a restore writes the merged document instead.
void keep_original_bytes(const fs::path& project) {
  const fs::path path = original_bytes_path(project);
  std::error_code ignored;
  fs::remove(path, ignored);
  auto text = settings_file::read_local_settings(project);
  if (!text) return;
  if (!make_cache_folder(project)) return;
  (void)jsonio::write_file_atomic(path, *text, fs::perms::owner_read | fs::perms::owner_write);
}

// Writes the restored DOCUMENT. When it is the very document the file held
// before the run (nothing else changed it meanwhile), the original bytes go
// back, with their indent, number spellings, escapes and final newline: the
// answer is then true.
Result<bool> write_restored(const fs::path& project, const Json& document) {
  if (auto original = jsonio::read_regular_file(original_bytes_path(project))) {
    auto parsed = jsonio::parse(*original);
    if (parsed && *parsed == document) {
      if (auto written = settings_file::write_local_settings(project, *original); !written) return written.failure();
      return true;
    }
  }
  if (auto written = write_settings_json(project, document); !written) return written.failure();
  return false;
}

// Puts NAME back to ORIGINAL in VALUES: in place (appended when gone), or
// removed with the other members keeping their order.
void put_back(Json& values, const std::string& name, const std::optional<Json>& original) {
  if (original) {
    values[name] = *original;
  } else {
    jsonio::erase_member(values, name);
  }
}

}  // namespace

Result<Json> read_settings_json(const fs::path& project) {
  auto text = settings_file::read_local_settings(project);
  if (!text) return text.failure();
  if (is_blank(*text)) return Json{{"IsEncrypted", false}, {"Values", Json::object()}};
  auto document = jsonio::parse(*text);
  if (!document) return Err("local.settings.json is invalid JSON: " + document.error());
  if (!document->is_object()) return Err("local.settings.json is invalid JSON: the top level is not an object");
  return document;
}

Result<Json*> values_object(Json& document) {
  Json& values = document["Values"];
  if (values.is_null()) values = Json::object();
  if (!values.is_object()) return Err("local.settings.json has a non-object \"Values\"");
  return &values;
}

Result<void> write_settings_json(const fs::path& project, const Json& document) {
  return settings_file::edit_local_settings(project, jsonio::pretty(document));
}

fs::path settings_backup_path(const fs::path& project) {
  return settings_file::local_settings_path(project).parent_path() / services::detail::kCacheFolder /
         "scenario-settings-backup.json";
}

Result<SettingsBackup> set_settings_sync(const fs::path& project, const TextMap& values, SettingsBackup backup) {
  auto document = read_settings_json(project);
  if (!document) return document.failure();
  auto members = values_object(*document);
  if (!members) return members.failure();
  Json& current = **members;

  const SettingsBackup before = backup;
  if (before.empty()) keep_original_bytes(project);
  for (const auto& [name, value] : values) {
    auto [entry, added] = backup.try_emplace(name);
    if (added && current.contains(name)) entry->second.original = current[name];
    entry->second.set = value;
    current[name] = value;
  }
  if (auto kept = write_backup_file(project, backup); !kept) return kept.failure();
  auto noted = note_change(project);
  auto written = noted ? write_settings_json(project, *document) : noted;
  if (!written) {
    // Nothing changed: the file on disk goes back to what the run had.
    if (before.empty()) {
      remove_backup_file(project);
    } else {
      (void)write_backup_file(project, before);
    }
    return written.failure();
  }
  return backup;
}

Result<void> restore_settings_sync(const fs::path& project, const SettingsBackup& backup) {
  auto document = read_settings_json(project);
  if (!document) return document.failure();
  auto members = values_object(*document);
  if (!members) return members.failure();
  for (const auto& [name, entry] : backup) put_back(**members, name, entry.original);
  if (auto written = write_restored(project, *document); !written) return written.failure();
  remove_backup_file(project);
  return Ok();
}

rt::Task<Result<void>> set_settings_now(RunContext context, RunState& state, TextMap values) {
  fs::path project = context.project_dir;
  SettingsBackup backup = state.settings_backup;
  auto work = [project = std::move(project), values = std::move(values), backup = std::move(backup)] {
    return set_settings_sync(project, values, backup);
  };
  auto job = rt::blocking_result(std::move(work), kTaskPanicked);
  auto merged = co_await std::move(job);
  if (!merged) co_return merged.failure();
  state.settings_backup = std::move(merged).value();
  co_return Ok();
}

rt::Task<Result<std::string>> restore_settings_now(RunContext context, RunState& state) {
  if (state.settings_backup.empty()) co_return std::string("no settings were changed — nothing to restore");
  fs::path project = context.project_dir;
  SettingsBackup backup = state.settings_backup;
  const size_t count = backup.size();
  auto work = [project = std::move(project), backup = std::move(backup)] {
    return restore_settings_sync(project, backup);
  };
  auto job = rt::blocking_result(std::move(work), kTaskPanicked);
  auto restored = co_await std::move(job);
  if (!restored) co_return restored.failure();
  state.settings_backup.clear();
  co_return "restored " + std::to_string(count) + " setting(s)";
}

Result<LeftoverSettings> restore_leftover_settings(const fs::path& project) {
  const fs::path path = settings_backup_path(project);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return LeftoverSettings{};
  if (auto record = change_journal::read(settings_folder(project), change_journal::ChangeKind::ScenarioSettings);
      record && change_journal::owner_running(*record)) {
    return LeftoverSettings{0, false, change_journal::describe_owner(*record)};
  }
  auto text = jsonio::read_regular_file(path);
  if (!text) return Err("Could not read " + path.string() + ": " + text.error());
  auto saved = jsonio::parse(*text);
  if (!saved || !saved->is_object()) {
    const std::string why = saved ? std::string("the top level is not an object") : saved.error();
    return Err(path.string() + " is invalid JSON: " + why);
  }

  auto document = read_settings_json(project);
  if (!document) return document.failure();
  auto members = values_object(*document);
  if (!members) return members.failure();
  Json& current = **members;
  LeftoverSettings out;
  for (const auto& [name, entry] : saved->items()) {
    if (!entry.is_object() || !entry.contains("set") || !entry["set"].is_string()) continue;
    // A value changed since the run set it belongs to someone else now.
    if (!current.contains(name) || current[name] != entry["set"]) continue;
    std::optional<Json> original;
    if (entry.contains("original")) original = entry["original"];
    put_back(current, name, original);
    ++out.restored;
  }
  if (out.restored > 0) {
    auto written = write_restored(project, *document);
    if (!written) return written.failure();
    out.whole = *written;
  }
  remove_backup_file(project);
  return out;
}

}  // namespace services::scenario
