/*
 * Turns a program name into the path of an executable file by trying each non-empty folder of a
 * PATH value in order.
 */
#include "platform/proc/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace proc {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a program passes; the regular-file test keeps out
  // folders, for which X_OK only means they may be entered.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (is_executable_file(path)) return std::filesystem::path(path);
    return std::nullopt;
  }
  while (true) {
    size_t colon = path_value.find(':');
    // With no colon left this takes the whole rest: "/a:/b" gives "/a", then "/b", and the loop
    // ends after that.
    std::string_view dir = path_value.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return std::filesystem::path(candidate);
    }
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program_in(name, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace proc
