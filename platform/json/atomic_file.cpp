#include "platform/json/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace jsonio {
namespace {

namespace fs = std::filesystem;

std::string random_suffix() {
  uint8_t bytes[8] = {};
  ssize_t got = getrandom(bytes, sizeof bytes, 0);
  if (got != static_cast<ssize_t>(sizeof bytes)) {
    // Unpredictability is not what keeps this safe (O_EXCL is); fall back.
    uint64_t v = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(&got);
    std::memcpy(bytes, &v, sizeof bytes);
  }
  char out[17];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return std::string(out, 16);
}

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // Chunks keep each syscall bounded for very large documents.
    size_t chunk = left < (1u << 20) ? left : (1u << 20);
    ssize_t n = ::write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The file that a write to PATH must replace: symbolic links are followed so
// that the link survives and its target gets the new contents.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kSuffixLength = 16;

// ".NAME.tmp-" followed by exactly the random suffix's 16 lower-case hex digits.
bool is_temp_name_of(std::string_view entry, std::string_view name) {
  if (entry.size() != 1 + name.size() + kTempMark.size() + kSuffixLength) return false;
  if (entry[0] != '.' || entry.substr(1, name.size()) != name) return false;
  if (entry.substr(1 + name.size(), kTempMark.size()) != kTempMark) return false;
  for (char c : entry.substr(entry.size() - kSuffixLength)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes temporary files that earlier writes of NAME in FOLDER left behind
// (a writer killed midway). A live writer holds an exclusive flock on its
// temporary file from creation to rename, so a file we can lock is nobody's.
// Best effort: anything odd is left alone.
void remove_leftovers(const fs::path& folder, const std::string& name) {
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (!is_temp_name_of(entry->d_name, name)) continue;
    int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid();
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// A file with no write permission for anyone, or one this process may not
// write (as the file system or its owner sees it), is the user's to keep:
// renaming over it would replace it whatever its mode says.
bool is_read_only(const fs::path& file, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  return ::access(file.c_str(), W_OK) != 0;
}

void sync_folder(const fs::path& folder) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);  // best effort: some file systems refuse fsync on folders
  ::close(dir);
}

}  // namespace

Result<void> check_writable(const fs::path& path) {
  const fs::path target = resolve_target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  auto refused = [&](const std::string& what) {
    return Err("Could not write " + path.string() + ": " + what + " is read-only, so nothing was written");
  };
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && is_read_only(target, existing)) {
    return refused(path.filename().string());
  }
  // The rename needs the folder; a missing one is the writer's to report.
  if (::access(folder.c_str(), W_OK) != 0 && errno != ENOENT) return refused("the folder of " + path.filename().string());
  return Ok();
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, std::optional<fs::perms> mode_if_new) {
  return write_file_atomic_from(path, [bytes](const ByteWriter& write) -> Result<void> {
    (void)write(bytes);
    return Ok();
  }, mode_if_new);
}

Result<void> write_file_atomic_from(const fs::path& path, const std::function<Result<void>(const ByteWriter&)>& fill,
                                    std::optional<fs::perms> mode_if_new) {
  auto failure = [&](int err) { return Err("Could not write " + path.string() + ": " + std::strerror(err)); };
  if (path.filename().empty()) return failure(EISDIR);

  const fs::path target = resolve_target(path);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  if (auto writable = check_writable(path); !writable) return writable;
  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return failure(errno);
  if (exists && !S_ISREG(existing.st_mode)) return failure(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);

  // A new file without an explicit mode gets what open() would give it
  // (0666 less umask); otherwise the temp file starts private and is then
  // widened to the wanted mode, so contents are never exposed beyond it.
  bool explicit_mode = exists || mode_if_new.has_value();
  mode_t create_mode = explicit_mode ? 0600 : 0666;
  mode_t final_mode = exists ? (existing.st_mode & 07777)
                             : static_cast<mode_t>(mode_if_new.value_or(fs::perms::none)) & 07777;

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = folder / ("." + target.filename().string() + std::string(kTempMark) + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0 && errno != EEXIST) return failure(errno);
    if (fd < 0) continue;
    // The lock tells other writers' clean-up that this file is in use. One of
    // them may have removed it before we got the lock: then take a new one.
    struct stat locked {};
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(fd, &locked) == 0 && locked.st_nlink == 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return failure(EEXIST);

  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return failure(err);
  };
  int write_error = 0;
  const ByteWriter write = [&](std::string_view bytes) {
    if (write_error == 0 && !write_all(fd, bytes)) write_error = errno ? errno : EIO;
    return write_error == 0;
  };
  auto filled = fill(write);
  if (write_error != 0) return abandon(write_error);
  if (!filled) {
    ::close(fd);
    ::unlink(temp.c_str());
    return filled;
  }
  // Best effort: file systems without modes (vfat) refuse, and the temp
  // file's private 0600 is then the safe side to err on.
  if (explicit_mode) (void)::fchmod(fd, final_mode);
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Keeping the owner needs privileges we rarely have; the group often works.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  // Renamed while still open, so the lock covers the file until it has its
  // final name; a failure to close after a successful fsync changes nothing.
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);
  ::close(fd);
  remove_leftovers(folder, target.filename().string());
  sync_folder(folder);
  return Ok();
}

}  // namespace jsonio
