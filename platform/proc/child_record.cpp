#include "platform/proc/child_record.h"

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/proc/identity.h"

namespace proc {
namespace {

namespace fs = std::filesystem;

struct Entry {
  pid_t pid = 0;
  std::uint64_t started = 0;
  int session = 0;  // 0 when the record does not say
};

struct Record {
  Identity owner;
  std::vector<Entry> children;
};

struct Kept {
  std::mutex mutex;
  std::optional<fs::path> file;
  std::vector<Entry> children;
};

Kept& kept() {
  static Kept* k = new Kept();
  return *k;
}

constexpr const char* kSuffix = ".children";
// How long a process that got SIGKILL may take to go.
constexpr std::chrono::seconds kKillBound{2};

// Written whole and renamed into place, so a reader never sees half of it.
void write_locked(Kept& k) {
  if (!k.file) return;
  std::error_code ec;
  if (k.children.empty()) {
    fs::remove(*k.file, ec);
    return;
  }
  const Identity& self = self_identity();
  fs::path temporary = *k.file;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "owner " << self.pid << ' ' << self.started << ' ' << self.boot << '\n';
    for (const Entry& e : k.children) out << "child " << e.pid << ' ' << e.started << ' ' << e.session << '\n';
    if (!out) return;
  }
  fs::rename(temporary, *k.file, ec);
}

std::optional<Record> read_record(const fs::path& file) {
  std::ifstream in(file);
  std::string word;
  Record record;
  if (!(in >> word) || word != "owner" || !(in >> record.owner.pid >> record.owner.started >> record.owner.boot)) {
    return std::nullopt;
  }
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Entry e;
    if (!(fields >> word >> e.pid >> e.started) || word != "child") continue;
    if (!(fields >> e.session)) e.session = 0;
    record.children.push_back(e);
  }
  return record;
}

// The records of runs that no longer run, with their files.
std::vector<std::pair<fs::path, Record>> ended_runs(const fs::path& folder) {
  std::vector<std::pair<fs::path, Record>> found;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    if (item.path().extension() != kSuffix) continue;
    auto record = read_record(item.path());
    if (!record) continue;
    if (record->owner == self_identity() || is_running(record->owner)) continue;
    found.emplace_back(item.path(), std::move(*record));
  }
  return found;
}

using Stat = ProcessStat;

// The child itself (same start time) and what runs in its group since it
// started, LEADER being what runs now under the child's pid. While the child
// runs its group is its own. Once it has gone, its pid and with it the group
// id may have been taken by another process whose group outlived it: the
// members are the child's only when they run in the session it ran in (a
// group never leaves its session).
bool of_child(const Stat& process, const Entry& child, const std::optional<Stat>& leader) {
  if (leader && leader->started != child.started) return false;
  if (process.pid == child.pid) return process.started == child.started;
  if (process.group != child.pid || process.started < child.started) return false;
  return leader || (child.session != 0 && process.session == child.session);
}

std::vector<Stat> alive_of(const Entry& child, const std::vector<Stat>& all) {
  std::optional<Stat> leader;
  for (const Stat& process : all) {
    if (process.pid == child.pid) leader = process;
  }
  std::vector<Stat> members;
  for (const Stat& process : all) {
    if (of_child(process, child, leader)) members.push_back(process);
  }
  return members;
}

bool still_runs(const Stat& process, const std::vector<Stat>& all) {
  return std::any_of(all.begin(), all.end(),
                     [&](const Stat& now) { return now.pid == process.pid && now.started == process.started; });
}

// Waits until none of CHILDREN has a process left, up to DEADLINE; drops
// those that have none.
void wait_gone(std::vector<Entry>& children, std::chrono::steady_clock::time_point deadline) {
  while (!children.empty()) {
    const std::vector<Stat> now = all_processes();
    std::erase_if(children, [&](const Entry& child) { return alive_of(child, now).empty(); });
    if (children.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void keep_children_in(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const Identity& self = self_identity();
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.file = folder / (std::to_string(self.pid) + "-" + std::to_string(self.started) + kSuffix);
  write_locked(k);
}

void record_child_started(pid_t pid) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  auto process = process_stat(pid);
  // A child gone already has nothing to leave behind but its group, which
  // its reaper stops.
  if (!process) return;
  k.children.push_back(Entry{pid, process->started, process->session});
  write_locked(k);
}

void sweep_children_record() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  // Kept while any member of the child's group runs: a worker that outlived
  // its leader is still this run's to end.
  const auto before = k.children.size();
  std::erase_if(k.children, [](const Entry& e) { return ::kill(-e.pid, 0) != 0 && errno == ESRCH; });
  if (k.children.size() != before) write_locked(k);
}

std::vector<std::string> end_left_children(const fs::path& folder, std::chrono::milliseconds grace) {
  std::vector<std::string> lines;
  const auto runs = ended_runs(folder);
  if (runs.empty()) return lines;
  const std::string boot = self_identity().boot;
  std::vector<Entry> left;
  std::vector<Stat> ended;
  const std::vector<Stat> all = all_processes();
  for (const auto& [file, record] : runs) {
    if (record.owner.boot != boot) continue;
    for (const Entry& child : record.children) {
      auto members = alive_of(child, all);
      if (members.empty()) continue;
      ::kill(-child.pid, SIGTERM);
      ::kill(child.pid, SIGTERM);
      left.push_back(child);
      ended.insert(ended.end(), members.begin(), members.end());
    }
  }
  wait_gone(left, std::chrono::steady_clock::now() + grace);
  for (const Entry& child : left) {
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
  }
  // What this run starts next may need a port or a file they hold.
  wait_gone(left, std::chrono::steady_clock::now() + kKillBound);
  const std::vector<Stat> now = left.empty() ? std::vector<Stat>{} : all_processes();
  for (const Stat& process : ended) {
    const std::string named = process.name + " (process " + std::to_string(process.pid) +
                              "), left running by an earlier run that did not end cleanly";
    lines.push_back(still_runs(process, now) ? "⚠ Could not end " + named + ": it still runs after SIGKILL"
                                             : "⚠ Ended " + named);
  }
  std::error_code ec;
  for (const auto& [file, record] : runs) fs::remove(file, ec);
  return lines;
}

bool started_here(pid_t pid) {
  const auto process = process_stat(pid);
  if (!process) return false;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  return std::any_of(k.children.begin(), k.children.end(),
                     [&](const Entry& child) { return of_child(*process, child, process_stat(child.pid)); });
}

}  // namespace proc
