/*
 * Writes, edits and backs up project files so that the previous contents survive a failure. Edits
 * are parsed, merged into the present text and handed to write_atomic only when bytes differ.
 * Backups go through keep_original_copy, which makes the cache folder, compares the earlier copy
 * with the file, moves outdated values aside through set_aside and then takes a new copy; it must
 * run before the edit that replaces those values. make_folders and keep_original_copy both rely on
 * program_folder for the private folders.
 */
#include "services/detail/setup_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/json/atomic_file.h"
#include "platform/json/edit.h"
#include "platform/text/time.h"
#include "services/detail/definition_io.h"

namespace services::detail {

namespace {

// The platform's messages read "Could not write PATH: reason"; ours give the
// reason alone.
Result<void> reason_alone(const std::filesystem::path& file, Result<void> written) {
  if (written.ok()) return Ok();
  const std::string prefix = "Could not write " + file.string() + ": ";
  const std::string& message = written.error();
  // The prefix is cut only when it matches exactly; a message worded otherwise passes through
  // whole, so no reason is lost.
  if (message.compare(0, prefix.size(), prefix) == 0) return Err(message.substr(prefix.size()));
  return written.failure();
}

}  // namespace

Result<void> write_atomic(const std::filesystem::path& file, std::string_view bytes) {
  return reason_alone(file, jsonio::write_file_atomic(file, bytes));
}

Result<void> check_writable(const std::filesystem::path& file) {
  return reason_alone(file, jsonio::check_writable(file));
}

Result<std::filesystem::path> program_folder(const std::filesystem::path& folder, std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path dir = folder / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err("Could not create " + dir.string() + ": " + ec.message());
  struct stat st {};
  // A folder made above gets its mode from the umask, often 0755; 0755 & 077 leaves 055, so it is
  // narrowed to 0700. lstat keeps a symbolic link from having its target's mode changed.
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) {
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  if (name == kCacheFolder) {
    const fs::path ignore = dir / ".gitignore";
    // Comparing first avoids a write on each call, while a missing or altered ignore file is put
    // back.
    if (auto held = read_text(ignore); !held || *held != "*\n") {
      if (auto written = jsonio::write_file_atomic(ignore, "*\n"); !written) return written.failure();
    }
  }
  return dir;
}

Result<void> make_folders(const std::filesystem::path& dir) {
  std::filesystem::path above;
  for (const auto& part : dir) {
    // For "/p/.vek-runner/a/b", above holds "/p" when this part is reached. program_folder makes
    // the private folder there, and create_directories below adds "a/b". Doing it the other way
    // round would create the runner folder with the usual mode first.
    if (part.native() == kRunnerFolder) {
      if (auto made = program_folder(above, kRunnerFolder); !made) return made.failure();
      break;
    }
    above /= part;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(ec.message());
  return Ok();
}

Result<void> write_edit(const std::filesystem::path& file, std::string_view text) {
  // Parsing comes before any file access, so bad text cannot disturb the file.
  auto doc = parse_bounded(text);
  if (!doc) return Err("the new text is not JSON: " + doc.error());
  auto before = read_text(file);
  const std::string bytes = jsonio::edit_text(before ? std::string_view(*before) : std::string_view(), *doc);
  // An atomic write replaces the file by renaming, so skipping it when nothing changed also keeps
  // the file's identity and time stamps.
  if (before && bytes == *before) return Ok();
  return write_atomic(file, bytes);
}

namespace {

// True when FILE's "Values" holds, under one of KEYS, a value other than
// empty text that COPY's "Values" does not hold the same.
bool holds_values_the_copy_lacks(const std::filesystem::path& file, const std::filesystem::path& copy,
                                 const std::vector<std::string>& keys) {
  // Without keys there is nothing to compare, so the earlier copy counts as complete and neither
  // file is read.
  if (keys.empty()) return false;
  const Json now = read_json_or_null(file);
  const Json kept = read_json_or_null(copy);
  for (const auto& key : keys) {
    const Json* value = path(now, {"Values", key});
    // An absent or empty value loses nothing when replaced. If the copy has "1" under a key and
    // the file has "2", the answer is true; if the file has empty text there, the key is skipped.
    if (!value || (value->is_string() && value->get_ref<const std::string&>().empty())) continue;
    const Json* before = path(kept, {"Values", key});
    // A copy that cannot be parsed was read as null, so a value set in the file counts as lacking
    // from it.
    if (!before || *before != *value) return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> set_aside(const std::filesystem::path& copy) {
  auto text = read_text(copy);
  if (!text) return Err("Could not read " + copy.string() + ": " + text.error());
  const std::string stamp = text::format_utc(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ");
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside = copy;
    // The first try has no number: "{copy}.{stamp}", then "{copy}.{stamp}-2" and so on up to 999,
    // for calls that fall on the same stamp.
    aside += "." + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
    // O_EXCL tests and creates in one step, so two processes cannot take the same name; the loser
    // gets EEXIST and tries the next number.
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Err("Could not write " + aside.string() + ": " + std::strerror(errno));
    std::string_view rest = *text;
    bool ok = true;
    while (ok && !rest.empty()) {
      // write may accept fewer bytes than asked, so the rest is sent in further rounds, and an
      // interrupted call is repeated. Empty text skips the loop and still leaves an empty copy.
      const ssize_t put = ::write(fd, rest.data(), rest.size());
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) rest.remove_prefix(static_cast<size_t>(put));
    }
    const int err = errno;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    // Only a fully written and synced file stays; a partial one is removed so that it cannot pass
    // for a good copy.
    if (ok) return aside;
    ::unlink(aside.c_str());
    return Err("Could not write " + aside.string() + ": " + std::strerror(err));
  }
  return Err("Could not write a copy beside " + copy.string() + ": every name is taken");
}

Result<std::optional<std::filesystem::path>> keep_original_copy(const std::filesystem::path& file,
                                                                const std::vector<std::string>& values) {
  namespace fs = std::filesystem;
  using fs::perms;
  // A missing file is a success without a path: there is nothing to keep, and no cache folder is
  // made for it.
  if (!exists_entry(file)) return std::optional<fs::path>();
  auto cache = program_folder(file.parent_path(), kCacheFolder);
  if (!cache) return cache.failure();
  const fs::path copy = *cache / (file.filename().string() + ".before-localize");

  struct stat st {};
  // stat follows a link, so the bits are those of the file that holds the contents.
  const perms mode = ::stat(file.c_str(), &st) == 0 ? static_cast<perms>(st.st_mode) & perms::mask
                                                     : perms::owner_read | perms::owner_write;
  std::error_code ec;

  if (exists_entry(copy)) {
    const perms kept = fs::status(copy, ec).permissions();
    // Bits are only taken away: a copy at 0644 beside a file at 0600 has 044 too many and becomes
    // 0600, while a copy at 0600 beside a 0644 file stays as it is.
    if (!ec && (kept & ~mode) != perms::none) fs::permissions(copy, kept & mode, ec);
    if (!holds_values_the_copy_lacks(file, copy, values)) return std::optional<fs::path>(copy);
    // The file holds a value set since the copy was taken (by Save, a fetch
    // from Azure or by hand): the copy moves aside and a fresh one keeps it.
    if (auto aside = set_aside(copy); !aside) return aside.failure();
  }
  // set_aside duplicates and does not move, so if this read fails the earlier copy is still under
  // its usual name.
  auto text = read_text(file);
  if (!text) return Err("Could not read " + file.string() + ": " + text.error());
  if (auto written = jsonio::write_file_atomic(copy, *text, mode); !written) return written.failure();
  return std::optional<fs::path>(copy);
}

// A file that holds a literal null gives the same result as an unreadable one, so callers cannot
// tell them apart.
Json read_json_or_null(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return nullptr;
  auto doc = parse_bounded(*text);
  if (!doc) return nullptr;
  return std::move(*doc);
}

bool exists_entry(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  if (ec) return false;
  // The status is that of the entry itself, so a dangling link counts as present; a path that
  // cannot be examined counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

Json* writable_object_member(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) {
    object[std::string(key)] = Json::object();
    return &object[std::string(key)];
  }
  // Null is treated as unset and replaced, but a text, number or array is left untouched and
  // reported as nullptr, so a user's value is not overwritten.
  if (it->is_null()) *it = Json::object();
  return it->is_object() ? &*it : nullptr;
}

}  // namespace services::detail
