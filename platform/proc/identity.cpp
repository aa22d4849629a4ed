#include "platform/proc/identity.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace proc {
namespace {

std::string read_small(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string boot_id() {
  std::string id = read_small("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace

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
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  int parent = 0;
  fields >> state >> parent >> out.group;
  if (state.empty() || state == "Z" || state == "X") return std::nullopt;
  // Fields 6 to 21 come before the start time.
  std::string skipped;
  for (int i = 6; i <= 21; ++i) fields >> skipped;
  if (!(fields >> out.started)) return std::nullopt;
  return out;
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
  return now && *now == identity;
}

}  // namespace proc
