#include "platform/json/bounded_read.h"
#include "platform/text/strings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace jsonio {
namespace {

// The reason a file of mode MODE is refused; nullptr for a regular file.
const char* refusal(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  return "not a regular file";
}

// Reads the open regular file FD within the bound.
Result<std::string> read_open(int fd, std::size_t max_bytes, const std::string& too_large) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(std::strerror(errno));
  if (const char* why = refusal(st.st_mode)) return Err(why);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return Err(too_large);

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(std::strerror(errno));
    if (n == 0) break;
    // The file may grow while it is read; the bound holds for what is read.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return Err(too_large);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const std::string too_large = "larger than " + text::size_text(max_bytes);
  // Looking first keeps device nodes from being opened at all; the check on
  // the open descriptor below is the one that counts.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Err(std::strerror(errno));
  if (const char* why = refusal(st.st_mode)) return Err(why);

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Err(std::strerror(errno));
  auto read = read_open(fd, max_bytes, too_large);
  ::close(fd);
  return read;
}

}  // namespace jsonio
