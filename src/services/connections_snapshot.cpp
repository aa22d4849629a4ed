#include "services/connections_snapshot.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/atomic_file.h"
#include "platform/text/strings.h"
#include "services/change_journal.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"

namespace services::connections_snapshot {
namespace {

namespace fs = std::filesystem;
namespace journal = change_journal;

constexpr journal::ChangeKind kChange = journal::ChangeKind::HostConnections;
constexpr const char* kTarget = "connections.json";
// What an older version recorded instead of a journal record.
constexpr const char* kLegacyRecord = "connections.json.written.sha256";

fs::path cache(const fs::path& folder) { return folder / kCacheDir; }

struct Turn {
  std::mutex writing;               // held by a patch or a restore at work
  std::atomic<Ticket> restores{0};  // restores begun: a ticket is this count
};

Turn& turn_of(const fs::path& folder) {
  static std::mutex mutex;
  // Never destroyed: exit work may still restore while the process ends.
  static auto* turns = new std::map<std::string, std::unique_ptr<Turn>>();
  std::lock_guard lock(mutex);
  auto& turn = (*turns)[folder.lexically_normal().string()];
  if (!turn) turn = std::make_unique<Turn>();
  return *turn;
}

std::optional<journal::Record> record_of(const fs::path& folder) {
  if (auto record = journal::read(folder, kChange)) return record;
  auto legacy = detail::read_text(cache(folder) / kLegacyRecord);
  if (!legacy.ok()) return std::nullopt;
  return journal::Record{kTarget, kBackupFile, std::string(text::trim(*legacy)), std::nullopt, true};
}

void drop_record(const fs::path& folder) {
  journal::remove(folder, kChange);
  std::error_code ec;
  fs::remove(cache(folder) / kLegacyRecord, ec);
}

std::string in_cache(const fs::path& name) { return (fs::path(kCacheDir) / name).string(); }

// The committed texts set aside after runs whose file was edited since: the
// one CURRENT holds again is resolved and goes; the oldest left is returned
// (relative to the folder), or nothing.
std::string unresolved_aside(const fs::path& folder, std::optional<std::string_view> current) {
  const std::string prefix = std::string(kBackupFile) + ".";
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cache(folder), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string oldest;
  for (const auto& name : names) {
    auto bytes = detail::read_text(cache(folder) / name);
    if (bytes.ok() && current && *bytes == *current) {
      fs::remove(cache(folder) / name, ec);
      continue;
    }
    if (oldest.empty()) oldest = in_cache(name);
  }
  return oldest;
}

// The record's file was edited since the change: it stays as it is, and a
// committed backup moves aside, where no later start replaces it.
Outcome keep_edited(const fs::path& folder, const journal::Record& record) {
  Outcome out{Restore::KeptEdited, {}, in_cache(record.original), {}};
  if (record.committed) {
    if (auto aside = detail::set_aside(cache(folder) / record.original); aside.ok()) {
      out.committed = in_cache(aside->filename());
      std::error_code ec;
      fs::remove(cache(folder) / record.original, ec);
    }
  } else if (auto oldest = unresolved_aside(folder, std::nullopt); !oldest.empty()) {
    out.committed = oldest;
  }
  drop_record(folder);
  return out;
}

Result<Outcome> restore_now(const fs::path& folder, bool opening) {
  const auto record = record_of(folder);
  if (!record) return Outcome{};
  if (journal::owner_running(*record) && (opening || !journal::owned_here(*record))) {
    return Outcome{Restore::InUse, {}, {}, journal::describe_owner(*record)};
  }
  const fs::path backup_file = cache(folder) / record->original;
  if (!detail::exists_entry(backup_file)) {
    drop_record(folder);
    return Outcome{};
  }
  auto backup = detail::read_text(backup_file);
  if (!backup.ok()) return backup.failure();
  const fs::path target = folder / record->file;
  auto current = detail::read_text(target);
  if (current.ok() && *current == *backup) {
    drop_record(folder);
    return Outcome{};
  }
  if (current.ok() && journal::digest(*current) != record->written) return keep_edited(folder, *record);
  if (auto w = detail::write_atomic(target, *backup); !w) return w.failure();
  // The record stays until the backup's bytes are seen in place, so a later
  // restore tries again.
  auto after = detail::read_text(target);
  if (!after.ok()) return after.failure();
  if (*after != *backup) return Err("connections.json does not read back as the saved copy");
  drop_record(folder);
  const std::string source = in_cache(record->original);
  if (record->committed) return Outcome{Restore::Restored, source, source, {}};
  return Outcome{Restore::RestoredStart, source, unresolved_aside(folder, *after), {}};
}

}  // namespace

Result<void> begin(const fs::path& folder, std::string_view committed, std::string_view written) {
  const journal::Owner owner = journal::owner_here(folder);
  if (auto record = record_of(folder)) {
    // An earlier run's local version, put back by nobody: its backup stays
    // the one this run restores.
    if (record->written != journal::digest(committed)) {
      return Err("an earlier change to connections.json by " + journal::describe_owner(*record) +
                 " is not undone yet");
    }
    record->owner = owner;
    record->written = journal::digest(written);
    if (auto w = journal::write(folder, kChange, *record); !w) return w.failure();
    std::error_code ec;
    fs::remove(cache(folder) / kLegacyRecord, ec);
    return Ok();
  }
  auto dir = detail::program_folder(folder, detail::kCacheFolder);
  if (!dir) return dir.failure();
  const bool committed_text = unresolved_aside(folder, committed).empty();
  if (auto w = jsonio::write_file_atomic(*dir / kBackupFile, committed, fs::perms::owner_read | fs::perms::owner_write);
      !w) {
    return w.failure();
  }
  return journal::write(folder, kChange,
                        journal::Record{kTarget, kBackupFile, journal::digest(written), owner, committed_text});
}

void abandon(const fs::path& folder) { drop_record(folder); }

Result<Outcome> restore_in_turn(const fs::path& folder) { return restore_now(folder, false); }

Result<Outcome> recover(const fs::path& folder) {
  Turn& turn = turn_of(folder);
  std::lock_guard lock(turn.writing);
  return restore_now(folder, true);
}

fs::path backup_path() { return fs::path(kCacheDir) / kBackupFile; }

Result<Outcome> restore(const fs::path& folder) {
  Turn& turn = turn_of(folder);
  // Counted before waiting: a patch not yet begun is then skipped, and one
  // at work is waited for and undone.
  turn.restores.fetch_add(1);
  std::lock_guard lock(turn.writing);
  return restore_now(folder, false);
}

Ticket patch_ticket(const fs::path& folder) { return turn_of(folder).restores.load(); }

bool patch_in_turn(const fs::path& folder, Ticket ticket, const std::function<void()>& patch) {
  Turn& turn = turn_of(folder);
  std::lock_guard lock(turn.writing);
  if (turn.restores.load() != ticket) return false;
  patch();
  return true;
}

}  // namespace services::connections_snapshot
