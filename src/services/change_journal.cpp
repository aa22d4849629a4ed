/*
 * Keeps one small JSON record per kind of temporary change in a folder's cache, so that a later
 * run can tell what was changed and by whom. write() and read() are each other's inverse and meet
 * at the path that record_path() derives from folder and kind. The owner questions work on a
 * Record already read and compare its process identity with the live system or with this process.
 * Nothing is cached, so each read() sees the file as it is now.
 */
#include "services/change_journal.h"

#include <system_error>

#include "platform/json/atomic_file.h"
#include "platform/json/json.h"
#include "platform/text/crypto.h"
#include "services/detail/definition_io.h"
#include "services/detail/private_dir.h"
#include "services/detail/setup_io.h"

namespace services::change_journal {
namespace {

namespace fs = std::filesystem;

// These names become file names on disk: changing one would hide the records already written under
// the old name.
std::string_view name_of(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::HostConnections:
      return "host-connections";
    case ChangeKind::MockSettings:
      return "mock-settings";
    case ChangeKind::ScenarioSettings:
      return "scenario-settings";
  }
  return "unknown";
}

fs::path record_path(const fs::path& folder, ChangeKind kind) {
  return folder / detail::kCacheFolder / "journal" / (std::string(name_of(kind)) + ".json");
}

Json owner_json(const Owner& owner) {
  return Json{{"pid", owner.process.pid},
              {"started", owner.process.started},
              {"boot", owner.process.boot},
              {"project", owner.project}};
}

// Undoes owner_json(). The process id and start value are required, as without them no process can
// be identified; a missing "boot" or "project" just stays empty.
std::optional<Owner> owner_from(const Json* doc) {
  if (!doc || !doc->is_object()) return std::nullopt;
  const Json* pid = detail::member(*doc, "pid");
  const Json* started = detail::member(*doc, "started");
  if (!pid || !pid->is_number_integer() || !started || !started->is_number_unsigned()) return std::nullopt;
  Owner owner;
  owner.process.pid = pid->get<int>();
  owner.process.started = started->get<std::uint64_t>();
  if (auto boot = detail::string_at(*doc, {"boot"})) owner.process.boot = *boot;
  if (auto project = detail::string_at(*doc, {"project"})) owner.project = *project;
  return owner;
}

}  // namespace

Owner owner_here(const fs::path& project) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(project, ec);
  // When the path cannot be resolved, the folder is recorded as it was given, so an owner is
  // always produced.
  return Owner{proc::self_identity(), (ec ? project : canonical).string()};
}

std::string digest(std::string_view bytes) { return text::hex(text::sha256(bytes)); }

std::optional<Record> read(const fs::path& folder, ChangeKind kind) {
  auto text = detail::read_text(record_path(folder, kind));
  if (!text) return std::nullopt;
  auto doc = detail::parse_bounded(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Record record;
  auto file = detail::string_at(*doc, {"file"});
  auto original = detail::string_at(*doc, {"original"});
  auto written = detail::string_at(*doc, {"written"});
  // All three texts must be present, though "written" may be empty, as it is for a scenario's
  // change.
  if (!file || !original || !written) return std::nullopt;
  record.file = *file;
  record.original = *original;
  record.written = *written;
  // A missing or malformed owner does not spoil the record: it reads as having none, so
  // owner_running() and owned_here() are both false for it.
  record.owner = owner_from(detail::member(*doc, "owner"));
  // Without a boolean here the record keeps its default, true.
  if (const Json* committed = detail::member(*doc, "committed"); committed && committed->is_boolean()) {
    record.committed = committed->get<bool>();
  }
  return record;
}

Result<void> write(const fs::path& folder, ChangeKind kind, const Record& record) {
  auto cache = detail::program_folder(folder, detail::kCacheFolder);
  if (!cache) return cache.failure();
  const fs::path path = record_path(folder, kind);
  // The journal folder must exist before the atomic write below can put a file in it.
  if (auto made = detail::ensure_private_dir(path.parent_path()); !made) {
    return Err("Could not create " + path.parent_path().string() + ": " + made.error());
  }
  Json doc{{"file", record.file}, {"original", record.original}, {"written", record.written},
           {"committed", record.committed}};
  if (record.owner) doc["owner"] = owner_json(*record.owner);
  return jsonio::write_file_atomic(path, jsonio::pretty(doc) + "\n", fs::perms::owner_read | fs::perms::owner_write);
}

void remove(const fs::path& folder, ChangeKind kind) {
  std::error_code ec;
  // The error is dropped, so removing a record that does not exist is no failure.
  fs::remove(record_path(folder, kind), ec);
}

bool owner_running(const Record& record) { return record.owner && proc::is_running(record.owner->process); }

bool owned_here(const Record& record) { return record.owner && record.owner->process == proc::self_identity(); }

std::string describe_owner(const Record& record) {
  // Asked first, since this process also has an owner entry and would otherwise be described as
  // another instance.
  if (owned_here(record)) return "a window of this program";
  if (!record.owner) return "an earlier run";
  return "another instance of the program (process " + std::to_string(record.owner->process.pid) + ")";
}

}  // namespace services::change_journal
