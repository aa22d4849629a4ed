#include "platform/proc/capture.h"

#include "platform/proc/internal/launch.h"
#include "platform/rt/exit_work.h"
#include "platform/text/unicode.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace proc {
namespace {

using Clock = std::chrono::steady_clock;
using detail::Fd;

constexpr std::chrono::milliseconds kTermGrace{1000};
// Without a pidfd (kernels before 5.3) the exit is checked this often.
constexpr int kExitCheckMs = 20;

void set_nonblocking(const Fd& fd) {
  if (fd.valid()) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Reads what FD has now; closes it at end of file or on an error.
void read_available(Fd& fd, std::string& into) {
  char buf[65536];
  while (fd.valid()) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();
  }
}

// Writes what the pipe takes now; closes it when all is written or the child
// stopped reading.
void write_some(Fd& fd, std::string_view& data) {
  ssize_t n = ::write(fd.get(), data.data(), data.size());
  if (n > 0) data.remove_prefix(static_cast<size_t>(n));
  bool failed = n < 0 && errno != EAGAIN && errno != EINTR;
  if (failed || data.empty()) fd.reset();
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Holds SIGPIPE off for this thread while feeding stdin, so a child that
// exits without reading gives EPIPE instead of killing us.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    struct timespec zero = {0, 0};
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) ::sigtimedwait(&set_, nullptr, &zero);
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t set_, old_;
};

// A capture's child as the end of the program sees it, from before the fork.
struct InFlight {
  std::mutex mutex;
  std::condition_variable changed;
  pid_t pid = -1;          // -1 when the launch failed
  bool launching = true;   // until the launch has returned
  bool stopping = false;   // the program is ending: the capture kills what is left of the group
  bool reaped = false;     // set before the reap, after which the pid may name another process

  void launched(pid_t child) {
    {
      std::lock_guard lock(mutex);
      pid = child;
      launching = false;
    }
    changed.notify_all();
  }
};

// The program ends while the capture runs (a tool check, an `az` call within
// its time) or is being launched: the group is stopped as a timed-out one
// is, and the end of the program waits for the capture to reap it.
void stop_at_exit(InFlight& child) {
  std::unique_lock lock(child.mutex);
  child.changed.wait(lock, [&] { return !child.launching; });
  if (child.pid < 0 || child.reaped) return;
  child.stopping = true;
  detail::signal_group(child.pid, SIGTERM);
  if (child.changed.wait_for(lock, kTermGrace, [&] { return child.reaped; })) return;
  detail::signal_group(child.pid, SIGKILL);
  child.changed.wait(lock, [&] { return child.reaped; });
}

}  // namespace

Result<Captured> run_capture(const Command& cmd, std::chrono::milliseconds timeout) {
  SigpipeBlock no_sigpipe;
  auto in_flight = std::make_shared<InFlight>();
  rt::ExitHook at_exit([in_flight] { rt::start_exit_work([in_flight] { stop_at_exit(*in_flight); }); });
  auto launched = detail::launch(cmd);
  in_flight->launched(launched ? launched->pid : -1);
  if (!launched) return launched.failure();
  detail::Launched& child = *launched;
  set_nonblocking(child.stdin_write);
  set_nonblocking(child.stdout_read);
  set_nonblocking(child.stderr_read);

  Captured result;
  std::string out_bytes, err_bytes;
  std::string_view to_write = cmd.stdin_data ? std::string_view(*cmd.stdin_data) : std::string_view();
  if (to_write.empty()) child.stdin_write.reset();

  enum class Phase { Running, Terminating, Killed };
  Phase phase = Phase::Running;
  auto deadline = Clock::now() + timeout;
  bool exited = false;

  while (!exited) {
    pollfd fds[4];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1, pid_i = -1;
    if (child.stdout_read.valid()) fds[out_i = n++] = {child.stdout_read.get(), POLLIN, 0};
    if (child.stderr_read.valid()) fds[err_i = n++] = {child.stderr_read.get(), POLLIN, 0};
    if (child.stdin_write.valid()) fds[in_i = n++] = {child.stdin_write.get(), POLLOUT, 0};
    if (child.pidfd.valid()) fds[pid_i = n++] = {child.pidfd.get(), POLLIN, 0};

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int wait_ms = phase == Phase::Killed ? -1 : static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    if (!child.pidfd.valid()) wait_ms = wait_ms < 0 ? kExitCheckMs : std::min(wait_ms, kExitCheckMs);

    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (out_i >= 0 && fds[out_i].revents) read_available(child.stdout_read, out_bytes);
      if (err_i >= 0 && fds[err_i].revents) read_available(child.stderr_read, err_bytes);
      if (in_i >= 0 && fds[in_i].revents) write_some(child.stdin_write, to_write);
    }
    exited = child.pidfd.valid() ? (pid_i >= 0 && ready > 0 && fds[pid_i].revents) : has_exited(child.pid);
    if (exited || phase == Phase::Killed) continue;
    if (Clock::now() < deadline) continue;
    if (phase == Phase::Running) {
      result.timed_out = true;
      detail::signal_group(child.pid, SIGTERM);
      phase = Phase::Terminating;
      deadline = Clock::now() + kTermGrace;
    } else {
      detail::signal_group(child.pid, SIGKILL);
      phase = Phase::Killed;
    }
  }

  // Everything the child wrote before exiting is in the pipes now.
  read_available(child.stdout_read, out_bytes);
  read_available(child.stderr_read, err_bytes);
  {
    std::lock_guard lock(in_flight->mutex);
    // What the group left behind goes with it.
    if (result.timed_out || in_flight->stopping) detail::signal_group(child.pid, SIGKILL);
    in_flight->reaped = true;
  }
  in_flight->changed.notify_all();

  const int status = detail::reap_child(child.pid);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = text::lossy_utf8(out_bytes);
  result.err = text::lossy_utf8(err_bytes);
  return result;
}

}  // namespace proc
