/*
 * Runs a service's program as a child in its own process group, passes its output on through a
 * filter and takes the whole group down again. A start resolves the program on the extended search
 * path and spawns it with a callback that feeds a tap; the tap stores lines until a channel is
 * attached, then forwards new ones as they come. The holder's mutex guards its child and end work.
 * Stopping first takes the child out under that lock, so the slow wait happens without it.
 */
#include "services/process.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/proc/identity.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "services/emulator_credentials.h"

namespace services::process {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFixedFolders[] = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
                                         "/usr/local/sbin",   "/usr/bin",           "/usr/sbin",
                                         "/bin",              "/sbin"};

// Empty pieces are dropped: "/a::/b" gives "/a" and "/b". In a PATH an empty entry stands for the
// current folder, so this keeps that folder out of the lookup.
std::vector<std::string> split_non_empty(std::string_view s) {
  std::vector<std::string> out;
  while (true) {
    const auto colon = s.find(':');
    auto piece = s.substr(0, colon);
    if (!piece.empty()) out.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace

// Entries from PATH come first and so win over the fixed folders. The comparison is on exact text,
// so "/usr/bin/" does not count as "/usr/bin".
std::string rich_path_of(std::optional<std::string_view> path_value) {
  std::vector<std::string> entries = split_non_empty(path_value.value_or(""));
  for (const char* fixed : kFixedFolders) {
    if (std::find(entries.begin(), entries.end(), fixed) == entries.end()) entries.emplace_back(fixed);
  }
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += ':';
    out += e;
  }
  return out;
}

std::string rich_path() {
  const char* raw = std::getenv("PATH");
  if (raw && text::is_valid_utf8(raw)) return rich_path_of(std::string_view(raw));
  return rich_path_of(std::nullopt);
}

std::string resolve_bin_on(std::string_view program, std::string_view search_path) {
  const std::string name(program);
  if (fs::path(name).is_absolute()) return name;
  for (const auto& dir : split_non_empty(search_path)) {
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    // Links to a file are followed, a folder of that name is passed over, and an unreadable search
    // folder counts as a miss.
    if (fs::is_regular_file(candidate, ec)) return text::lossy_utf8(candidate.native());
  }
  return name;
}

std::string resolve_bin(std::string_view program) { return resolve_bin_on(program, rich_path()); }

// ---- output streaming ----

namespace {

// Matched as parts of a lower-cased line, so entries must be lower case; "fail" also covers
// "failed" and "failure".
constexpr std::string_view kNotableWords[] = {"error",  "warn",      "fail",    "exception",
                                              "loaded", "listening", "started", "starting"};

std::string_view trim_leading_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n' ||
                        s.front() == '\v' || s.front() == '\f')) {
    s.remove_prefix(1);
  }
  return s;
}

// True while a process other than a zombie is in process group PGID.
bool group_alive(pid_t pgid) {
  const auto all = proc::all_processes();
  return std::any_of(all.begin(), all.end(), [&](const proc::ProcessStat& p) { return p.group == pgid; });
}

// SIGKILL is delivered asynchronously: wait (bounded) until the members of
// the stopped group are gone, so their ports are free when stop() returns.
void wait_group_gone(pid_t pgid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (group_alive(pgid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void stop_rest_of_group(const proc::Child& child, std::chrono::milliseconds grace) {
  // The child leads its group, so its pid is the group id. The test for zero matters because kill
  // with 0 would signal this process's own group.
  const pid_t pgid = child.pid();
  if (pgid <= 0 || !group_alive(pgid)) return;
  ::kill(-pgid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (group_alive(pgid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL goes out just when members outlast the grace period. With the default of 2000 ms the
  // call can block for about 4 s in total.
  if (!group_alive(pgid)) return;
  ::kill(-pgid, SIGKILL);
  wait_group_gone(pgid);
}

bool line_is_notable(std::string_view line) {
  const std::string lower = text::to_lower(line);
  return std::any_of(std::begin(kNotableWords), std::end(kNotableWords),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool line_is_suppressed(std::string_view line) {
  std::string_view rest = trim_leading_blanks(line);
  // "[10:15:02] at Shop.Cart.Add(Int32 n)" is a frame once its prefix is gone. "at startup" lacks
  // the dot and the bracket and is kept.
  if (!rest.empty() && rest.front() == '[') {
    if (const auto close = rest.find("] "); close != std::string_view::npos) {
      rest = trim_leading_blanks(rest.substr(close + 2));
    }
  }
  return rest.starts_with("at ") && rest.find('.') != std::string_view::npos &&
         rest.find('(') != std::string_view::npos;
}

namespace detail {

// Between a child's reader threads and the channel stream_output connects.
struct OutputTap {
  std::mutex mutex;
  std::deque<proc::Line> pending;
  std::optional<rt::Sender<OutputLine>> sink;
  bool quiet = true;
  std::function<bool(std::string_view)> keep;
  bool ended = false;
  bool abandoned = false;

  void forward(proc::Line line) {
    // The frame test comes first, so a frame that contains "error" is still dropped. KEEP runs
    // under the mutex and must not wait for this tap. Redaction comes last, so the filters see the
    // raw text.
    if (line_is_suppressed(line.text)) return;
    const bool from_stderr = line.stream == proc::Stream::Stderr;
    if (!from_stderr && quiet && !line_is_notable(line.text) && !(keep && keep(line.text))) return;
    sink->send(OutputLine{emulator_credentials::redact(line.text), from_stderr});
  }

  void on_line(proc::Line line) {
    std::lock_guard lock(mutex);
    if (abandoned) return;
    if (sink) {
      forward(std::move(line));
    } else {
      pending.push_back(std::move(line));
    }
  }

  // Both streams ended (or the child's last handle went).
  void end() {
    // Dropping the sender lets the receiver see the end. If nothing is attached yet, ENDED makes
    // attach do it after the stored lines.
    std::lock_guard lock(mutex);
    ended = true;
    sink.reset();
  }

  void attach(rt::Sender<OutputLine> tx, bool quiet_flag, std::function<bool(std::string_view)> keep_line) {
    // The filter settings are in place before the stored lines are drained, since forward reads
    // them. Holding the mutex throughout keeps a new line from overtaking an older one.
    std::lock_guard lock(mutex);
    quiet = quiet_flag;
    keep = std::move(keep_line);
    sink.emplace(std::move(tx));
    while (!pending.empty()) {
      forward(std::move(pending.front()));
      pending.pop_front();
    }
    if (ended) sink.reset();
  }

  void abandon() {
    std::lock_guard lock(mutex);
    // An attached tap is left as it is. Otherwise lines that nobody will take would pile up while
    // the child runs.
    if (sink) return;
    abandoned = true;
    pending.clear();
  }
};

namespace {

// Owned by the child's line callback; the callback is released once both
// streams have ended, and with it this marker.
struct TapEnd {
  explicit TapEnd(std::shared_ptr<OutputTap> t) : tap(std::move(t)) {}
  TapEnd(const TapEnd&) = delete;
  TapEnd& operator=(const TapEnd&) = delete;
  ~TapEnd() { tap->end(); }
  std::shared_ptr<OutputTap> tap;
};

}  // namespace
}  // namespace detail

Output::Output(std::shared_ptr<detail::OutputTap> tap) : tap_(std::move(tap)) {}

Output::~Output() {
  if (tap_) tap_->abandon();
}

void stream_output(Output output, rt::Sender<OutputLine> tx, bool quiet) {
  stream_output(std::move(output), std::move(tx), quiet, nullptr);
}

void stream_output(Output output, rt::Sender<OutputLine> tx, bool quiet, std::function<bool(std::string_view)> keep) {
  // Taking the tap out first keeps OUTPUT's destructor from abandoning it.
  auto tap = std::move(output.tap_);
  if (tap) tap->attach(std::move(tx), quiet, std::move(keep));
}

// ---- the holder ----

ManagedProcess::~ManagedProcess() {
  followers_.cancel();
  end_in_background();
}

void ManagedProcess::end_in_background() {
  std::shared_ptr<proc::Child> child;
  std::function<void()> before_end;
  std::function<void()> after_end;
  {
    // Both the destructor and the exit hook come here. Moving the child out under the lock means
    // that whichever arrives second does not stop it again.
    std::lock_guard lock(mutex_);
    child = std::move(child_);
    before_end = std::move(before_end_);
    after_end = std::move(after_end_);
  }
  if (!child && !before_end && !after_end) return;
  // The job owns what it needs and does not capture the holder, which may be gone before it runs.
  // The before-end work runs while the child has not yet been told to stop.
  rt::start_exit_work([child = std::move(child), before_end = std::move(before_end),
                       after_end = std::move(after_end)] {
    if (before_end) before_end();
    if (child) {
      child->stop(kStopGrace);
      wait_group_gone(child->pid());
    }
    if (after_end) after_end();
  });
}

void ManagedProcess::set_after_end(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  after_end_ = std::move(work);
}

void ManagedProcess::set_before_end(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  before_end_ = std::move(work);
}

Result<Output> ManagedProcess::start(std::string_view program, const std::vector<std::string>& args,
                                     const std::optional<std::filesystem::path>& cwd) {
  return launch(program, args, cwd, {}, "' does not exist — create it first.");
}

Result<Output> ManagedProcess::start_with_env(std::string_view program, const std::vector<std::string>& args,
                                              const std::optional<std::filesystem::path>& cwd,
                                              const EnvPairs& env) {
  return launch(program, args, cwd, env, "' does not exist.");
}

Result<Output> ManagedProcess::launch(std::string_view program, const std::vector<std::string>& args,
                                      const std::optional<std::filesystem::path>& cwd, const EnvPairs& env,
                                      std::string_view missing_dir_text) {
  // Held through the spawn, so two starts at once cannot both find the holder empty. An exited
  // child counts as held until stop or release.
  std::lock_guard lock(mutex_);
  if (child_) return Err("Process already started");
  if (cwd) {
    std::error_code ec;
    if (!fs::is_directory(*cwd, ec)) {
      return Err("Working directory '" + text::lossy_utf8(cwd->native()) + std::string(missing_dir_text));
    }
  }
  // Looked up on this process's search path, so a PATH pair in ENV changes what the child sees but
  // not which program is started.
  const std::string resolved = resolve_bin(program);
  proc::Command cmd;
  cmd.argv.push_back(resolved);
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.env_set["PATH"] = rich_path();
  for (const auto& [name, value] : env) cmd.env_set[name] = value;
  if (cwd) cmd.cwd = *cwd;

  // Made before the spawn, since lines may arrive before it returns. The callback shares the
  // marker whose destruction ends the tap.
  auto tap = std::make_shared<detail::OutputTap>();
  auto end = std::make_shared<detail::TapEnd>(tap);
  auto child = proc::spawn(cmd, [end](proc::Line line) { end->tap->on_line(std::move(line)); });
  if (!child) {
    // proc's text is "Could not start '{program}': {why}"; keep the why.
    std::string why = child.error();
    const std::string prefix = "Could not start '" + resolved + "': ";
    if (why.starts_with(prefix)) why.erase(0, prefix.size());
    return Err("Failed to spawn '" + resolved + "': " + why);
  }
  // The holder's own end work stops it, after its before-end work.
  (*child)->leave_exit_to_owner(true);
  // Set after success alone, so a failed start leaves the holder free for another try.
  child_ = std::move(*child);
  return Output(std::move(tap));
}

rt::Task<Result<void>> ManagedProcess::stop(std::chrono::milliseconds grace) {
  followers_.cancel();
  std::shared_ptr<proc::Child> child;
  {
    std::lock_guard lock(mutex_);
    // With the child and end work gone from the holder, neither its destructor nor the exit hook
    // repeats the stop or runs that work.
    child = std::move(child_);
    before_end_ = nullptr;
    after_end_ = nullptr;
  }
  if (!child) co_return Result<void>{};
  child->leave_exit_to_owner(false);
  // Captures the child by value rather than the holder, which may be destroyed while the job runs.
  auto job = rt::blocking_result([child, grace] {
    child->stop(grace);
    wait_group_gone(child->pid());
  });
  co_return co_await std::move(job);
}

std::shared_ptr<proc::Child> ManagedProcess::child() const {
  std::lock_guard lock(mutex_);
  return child_;
}

bool ManagedProcess::release(const std::shared_ptr<proc::Child>& child) {
  std::lock_guard lock(mutex_);
  // A follower of an earlier child cannot empty the holder of a newer one. The null test matters
  // because null would equal an empty holder and then be dereferenced.
  if (!child || child_ != child) return false;
  child->leave_exit_to_owner(false);
  child_.reset();
  before_end_ = nullptr;
  after_end_ = nullptr;
  return true;
}

}  // namespace services::process
