#include "platform/proc/child.h"

#include "platform/proc/internal/launch.h"
#include "platform/rt/exit_work.h"
#include "platform/rt/thread.h"
#include "platform/text/unicode.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace proc {
namespace detail {

constexpr size_t kMaxLine = 1 << 20;
constexpr std::chrono::milliseconds kDropGrace{2000};

// Shared by the handle and the reaper, reader and writer threads, which are
// detached and keep it alive until they end.
struct ChildState {
  pid_t pid = -1;  // set under the mutex once the launch has returned

  std::mutex mutex;
  std::condition_variable changed;
  bool launching = true;
  bool exited = false;
  int status = 0;
  int readers_left = 2;
  std::vector<std::function<void()>> reaped_callbacks;
  std::atomic<int> streams_open{2};
  std::atomic<bool> detached{false};
  std::atomic<bool> owner_ends{false};
  // Stops the child when the program ends while it runs or is being
  // launched (set by spawn before the fork).
  std::optional<rt::ExitHook> at_exit;

  // Serialises on_line calls; `closed` stops delivery for good.
  // Recursive, so a callback that drops the last handle does not deadlock.
  std::recursive_mutex delivery;
  bool closed = false;
  bool delivering = false;
  std::function<void(Line)> on_line;

  void deliver(Stream stream, std::string_view bytes) {
    std::lock_guard lock(delivery);
    if (closed) return;
    delivering = true;
    // A throwing callback is reported; it must not take the reader thread
    // (and the process) down.
    rt::run_guarded([&] { on_line(Line{stream, text::lossy_utf8(bytes)}); });
    delivering = false;
    if (closed) on_line = nullptr;
  }

  void close_delivery() {
    std::lock_guard lock(delivery);
    closed = true;
    // The callback may be the caller (it dropped the last handle): release it
    // only once it has returned.
    if (!delivering) on_line = nullptr;
  }

  void stop(std::chrono::milliseconds grace) { stop_within(grace, std::nullopt); }

  // A failed launch leaves a child that has ended, with nothing to read.
  void launched(pid_t child) {
    std::lock_guard lock(mutex);
    pid = child;
    launching = false;
    if (child < 0) {
      exited = true;
      readers_left = 0;
    }
    changed.notify_all();
  }

  // The child runs, or a member of its group still holds its pipes; asked
  // during the launch, once it has returned.
  bool outliving() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !launching; });
    return !exited || readers_left > 0;
  }

  bool stop_within(std::chrono::milliseconds grace, std::optional<std::chrono::milliseconds> kill_bound) {
    std::unique_lock lock(mutex);
    if (!exited) {
      signal_group(pid, SIGTERM);
      changed.wait_for(lock, grace, [&] { return exited; });
    }
    // Also reaches members of the group that outlived the leader.
    signal_group(pid, SIGKILL);
    if (!kill_bound) {
      changed.wait(lock, [&] { return exited; });
      return true;
    }
    return changed.wait_for(lock, *kill_bound, [&] { return exited; });
  }
};

namespace {

void reap(std::shared_ptr<ChildState> state) {
  const int status = detail::reap_child(state->pid);
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(state->mutex);
    state->exited = true;
    state->status = status;
    callbacks.swap(state->reaped_callbacks);
    state->changed.notify_all();
  }
  for (auto& fn : callbacks) rt::run_guarded(fn);
}

void read_lines(std::shared_ptr<ChildState> state, Fd fd, Stream stream) {
  std::string pending;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    while (true) {
      size_t nl = pending.find('\n', start);
      if (nl == std::string::npos) break;
      size_t end = nl > start && pending[nl - 1] == '\r' ? nl - 1 : nl;
      state->deliver(stream, std::string_view(pending).substr(start, end - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    while (pending.size() >= kMaxLine) {
      state->deliver(stream, std::string_view(pending).substr(0, kMaxLine));
      pending.erase(0, kMaxLine);
    }
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    state->deliver(stream, pending);
  }
  fd.reset();
  // Both streams ended: nothing more will be delivered, so free the callback
  // (a channel sender it holds then closes the channel) before wait() returns.
  if (--state->streams_open == 0) state->close_delivery();
  std::lock_guard lock(state->mutex);
  --state->readers_left;
  state->changed.notify_all();
}

}  // namespace
}  // namespace detail

Child::Child(std::shared_ptr<detail::ChildState> state) : state_(std::move(state)) {}

Child::~Child() {
  if (state_->detached) return;
  state_->close_delivery();
  if (!running()) return;
  // The program's end waits for this stop, so the grace period and the
  // SIGKILL are not cut short by the process ending.
  rt::start_exit_work([state = state_] { state->stop(detail::kDropGrace); });
}

pid_t Child::pid() const { return state_->pid; }

bool Child::running() const {
  std::lock_guard lock(state_->mutex);
  return !state_->exited;
}

int Child::wait() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->exited && state_->readers_left == 0; });
  return detail::shell_status(state_->status);
}

std::optional<int> Child::wait_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, bound, [&] { return state_->exited && state_->readers_left == 0; })) {
    return std::nullopt;
  }
  return detail::shell_status(state_->status);
}

void Child::stop(std::chrono::milliseconds grace) { state_->stop(grace); }

bool Child::stop_within(std::chrono::milliseconds grace, std::chrono::milliseconds kill_bound) {
  return state_->stop_within(grace, kill_bound);
}

void Child::on_reaped(std::function<void()> fn) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->exited) {
      state_->reaped_callbacks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

std::optional<int> Child::wait_status() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->exited) return std::nullopt;
  return state_->status;
}

void Child::detach() { state_->detached = true; }

void Child::leave_exit_to_owner(bool owned) { state_->owner_ends = owned; }

std::string describe_wait_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    const char* name = sigabbrev_np(sig);
    return "signal: " + std::to_string(sig) + (name ? " (SIG" + std::string(name) + ")" : "");
  }
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  return "wait status: " + std::to_string(wait_status);
}

Result<std::shared_ptr<Child>> spawn(const Command& cmd, std::function<void(Line)> on_line) {
  auto state = std::make_shared<detail::ChildState>();
  // The state is handed to the work even when nothing is left to stop, so the
  // last reference never goes inside the hook (which runs with hooks locked).
  state->at_exit.emplace([weak = std::weak_ptr<detail::ChildState>(state)] {
    if (auto alive = weak.lock()) {
      rt::start_exit_work([alive = std::move(alive)] {
        if (alive->outliving() && !alive->detached && !alive->owner_ends) alive->stop(detail::kDropGrace);
      });
    }
  });
  auto launched = detail::launch(cmd);
  state->launched(launched ? launched->pid : -1);
  if (!launched) return launched.failure();
  state->on_line = on_line ? std::move(on_line) : [](Line) {};

  rt::start_thread([state] { detail::reap(state); });
  std::thread(detail::read_lines, state, std::move(launched->stdout_read), Stream::Stdout).detach();
  std::thread(detail::read_lines, state, std::move(launched->stderr_read), Stream::Stderr).detach();
  if (launched->stdin_write.valid()) {
    std::thread([data = *cmd.stdin_data, fd = std::move(launched->stdin_write)]() mutable {
      detail::write_all(fd.get(), data);
      fd.reset();
    }).detach();
  }
  return std::make_shared<Child>(std::move(state));
}

}  // namespace proc
