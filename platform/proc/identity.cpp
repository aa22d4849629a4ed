/*
 * Reads /proc to tell processes apart even when a pid is reused. The parser of a single stat file
 * carries the rest: the listing runs it over each numeric folder, and an identity joins its start
 * time with the boot id. Checking whether a stored identity still runs means building a fresh one
 * for its pid and comparing the two.
 */
#include "platform/proc/identity.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace proc {
namespace {

// A process may end between the open and the read (ESRCH): that reads as
// nothing, never as an error that ends the caller.
std::string read_small(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Drops what earlier reads gave, so a failure never passes for a shorter file.
    if (n < 0) out.clear();
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string boot_id() {
  std::string id = read_small("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace

std::string read_proc_file(int pid, std::string_view name) {
  return read_small("/proc/" + std::to_string(pid) + "/" + std::string(name));
}

std::optional<ProcessStat> process_stat(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::string stat = read_small("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces and parentheses itself:
  // the fields that follow start after the last ')'.
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat out;
  out.pid = pid;
  // For "7 (a) b) S 1 7 7" the name is "a) b" and the fields start at "S".
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  int parent = 0;
  fields >> state >> parent >> out.group >> out.session;
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  // Fields 7 to 21 come before the start time.
  std::string skipped;
  // State, parent, group and session were fields 3 to 6, so skipping these fifteen leaves field 22
  // as the next one read.
  for (int i = 7; i <= 21; ++i) fields >> skipped;
  if (!(fields >> out.started)) return std::nullopt;
  return out;
}

std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> all;
  DIR* dir = ::opendir("/proc");
  if (!dir) return all;
  while (dirent* item = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto stat = process_stat(static_cast<int>(pid))) all.push_back(std::move(*stat));
  }
  ::closedir(dir);
  return all;
}

std::optional<Identity> identity_of(int pid) {
  auto stat = process_stat(pid);
  if (!stat) return std::nullopt;
  return Identity{pid, stat->started, boot_id()};
}

const Identity& self_identity() {
  static const Identity self = identity_of(static_cast<int>(::getpid())).value_or(Identity{static_cast<int>(::getpid()), 0, boot_id()});
  return self;
}

bool is_running(const Identity& identity) {
  auto now = identity_of(identity.pid);
  // Start times count from boot, so after a restart the same pid and ticks could come up again;
  // the boot id in the comparison rules that out.
  return now && *now == identity;
}

}  // namespace proc
