/*
 * Prepares folders and files in places that other users can write to, judging what stands at the
 * path itself and not a link's target.
 */
#include "services/detail/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "services/detail/setup_io.h"

namespace services::detail {

namespace fs = std::filesystem;

Result<void> ensure_private_dir(const fs::path& dir) {
  if (dir.has_parent_path()) {
    if (auto made = make_folders(dir.parent_path()); !made) return made;
  }
  // EEXIST tells neither kind nor owner, so an existing entry goes on to the lstat checks.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Err(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return Err("it is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Err("it is not a folder");
  if (st.st_uid != ::geteuid()) return Err("it belongs to another user");
  return Ok();
}

Result<void> empty_file_nofollow(const fs::path& file) {
  // O_NONBLOCK makes a FIFO without a reader fail at once, where a plain open would hang.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return Err(std::strerror(errno));
  ::close(fd);
  return Ok();
}

}  // namespace services::detail
