#include "services/connections_snapshot.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/text/crypto.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"

namespace services::connections_snapshot {
namespace {

namespace fs = std::filesystem;

std::string digest(std::string_view text) { return text::hex(text::sha256(text)); }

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

}  // namespace

namespace {

// The digest recorded for FOLDER; nothing when none is.
std::optional<std::string> recorded(const fs::path& folder) {
  auto text = detail::read_text(cache(folder) / kWrittenFile);
  if (!text.ok()) return std::nullopt;
  return std::string(detail::trim_ascii(*text));
}

}  // namespace

Result<void> snapshot(const fs::path& folder, std::string_view committed) {
  if (auto written = recorded(folder); written && *written == digest(committed)) return Ok();
  auto dir = detail::program_folder(folder, detail::kCacheFolder);
  if (!dir) return dir.failure();
  forget_written(folder);
  return detail::write_atomic(*dir / kBackupFile, committed);
}

Result<void> record_written(const fs::path& folder, std::string_view written) {
  auto dir = detail::program_folder(folder, detail::kCacheFolder);
  if (!dir) return dir.failure();
  return detail::write_atomic(*dir / kWrittenFile, digest(written) + "\n");
}

void forget_written(const fs::path& folder) {
  std::error_code ec;
  fs::remove(cache(folder) / kWrittenFile, ec);
}

namespace {

Result<Restore> restore_now(const fs::path& folder) {
  const fs::path backup_file = cache(folder) / kBackupFile;
  if (!detail::exists_entry(backup_file)) return Restore::Nothing;
  // Without a record this run wrote nothing of its own (or could not save
  // the backup, which the start reported).
  const auto written = recorded(folder);
  if (!written) return Restore::Nothing;
  auto backup = detail::read_text(backup_file);
  if (!backup.ok()) return backup.failure();
  const fs::path target = folder / "connections.json";
  auto current = detail::read_text(target);
  if (current.ok() && *current == *backup) {
    forget_written(folder);
    return Restore::Nothing;
  }
  if (current.ok() && digest(*current) != *written) {
    forget_written(folder);
    return Restore::KeptEdited;
  }
  if (auto w = detail::write_atomic(target, *backup); !w) return w.failure();
  // The record stays until the committed bytes are seen in place, so a
  // later restore tries again.
  auto after = detail::read_text(target);
  if (!after.ok()) return after.failure();
  if (*after != *backup) return Err("connections.json does not read back as the saved copy");
  forget_written(folder);
  return Restore::Restored;
}

}  // namespace

Result<Restore> restore_in_turn(const fs::path& folder) { return restore_now(folder); }

fs::path backup_path() { return fs::path(kCacheDir) / kBackupFile; }

Result<Restore> restore(const fs::path& folder) {
  Turn& turn = turn_of(folder);
  // Counted before waiting: a patch not yet begun is then skipped, and one
  // at work is waited for and undone.
  turn.restores.fetch_add(1);
  std::lock_guard lock(turn.writing);
  return restore_now(folder);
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
