// Which process this is, told apart from a later one that reuses its pid:
// the pid, the process's start time in clock ticks since boot, and the boot's
// id. Kept in files that outlive the process, so that a reader can tell
// whether the process that wrote them still runs.
//
// Reads /proc; any thread. No state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proc {

struct Identity {
  int pid = 0;
  std::uint64_t started = 0;  // field 22 of /proc/PID/stat
  std::string boot;           // /proc/sys/kernel/random/boot_id
  bool operator==(const Identity&) const = default;
};

// What /proc/PID/stat says of a process that runs (not a zombie).
struct ProcessStat {
  int pid = 0;
  int group = 0;              // its process group
  int session = 0;            // its session
  std::uint64_t started = 0;  // as Identity::started
  std::string name;           // the command name, without the parentheses
};
std::optional<ProcessStat> process_stat(int pid);

// The whole file NAME of /proc/PID ("cmdline", "stat"); empty when the
// process has gone, also between the open and the read, or it is unreadable.
std::string read_proc_file(int pid, std::string_view name);

// Every process that runs now (no zombies).
std::vector<ProcessStat> all_processes();

// This process.
const Identity& self_identity();

// The process PID as it is now; nothing when there is none (or it is a zombie).
std::optional<Identity> identity_of(int pid);

// True while the process IDENTITY names still runs: same pid, start time and boot.
bool is_running(const Identity& identity);

}  // namespace proc
