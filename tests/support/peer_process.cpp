/*
 * Runs a child program in its own process group and turns its combined stdout and stderr into
 * lines a test can wait for. The constructor forks, learns through a close-on-exec pipe whether
 * exec worked, then starts a thread that reads the output. That thread fills the line list under a
 * mutex and signals a condition variable, on which waiters sleep until a match, end of output or
 * their deadline. Stopping ends the group and reaps the child, then closes a second pipe to
 * release the thread before joining it.
 */
#include "tests/support/peer_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace peers {
namespace {

std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Waits up to BOUND for PID to end without reaping it.
bool wait_exit(pid_t pid, std::chrono::milliseconds bound) {
  // A pidfd becomes readable when the process ends. Polling it leaves the ended process unreaped,
  // so its pid cannot be reused before stop() signals the group and collects the status.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(bound.count()));
    } while (n < 0 && errno == EINTR);
    close(pidfd);
    return n > 0;
  }
  // Old kernels: poll the state (only reached without pidfd support).
  auto deadline = std::chrono::steady_clock::now() + bound;
  siginfo_t info{};
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, waitid also returns 0 when nothing has ended yet; the cleared si_pid tells the
    // two outcomes apart.
    info.si_pid = 0;
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

PeerProcess::PeerProcess(Options options) {
  if (options.argv.empty()) throw std::runtime_error("PeerProcess: empty argv");
  // Everything the child needs is built before fork: only async-signal-safe
  // calls are allowed between fork and exec in a threaded process.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : options.env_set) overridden = overridden || k == key;
    if (!overridden) env_strings.push_back(std::move(entry));
  }
  for (const auto& [k, v] : options.env_set) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since a later push_back could move the
  // strings they point into.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : options.argv) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string cwd = options.cwd.string();

  int out[2];
  int wake[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw sys_error("pipe");
  if (pipe2(wake, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    throw sys_error("pipe");
  }
  // Carries the child's errno back. A successful exec closes the write end, so the parent reads 0
  // bytes; a failed chdir or exec delivers one whole int.
  int exec_error[2];
  if (pipe2(exec_error, O_CLOEXEC) != 0) {
    auto error = sys_error("pipe");
    for (int fd : {out[0], out[1], wake[0], wake[1]}) close(fd);
    throw error;
  }

  pid_t pid = fork();
  if (pid < 0) {
    auto error = sys_error("fork");
    for (int fd : {out[0], out[1], wake[0], wake[1], exec_error[0], exec_error[1]}) close(fd);
    throw error;
  }
  if (pid == 0) {
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    // The signal mask survives exec: a SIGTERM blocked in the forking thread would stay blocked in
    // the program, and stop() would have to wait out its grace.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!write(exec_error[1], &e, sizeof e);
      _exit(127);
    }
    // Set before execvp, which searches the PATH of the current environ, so a PATH in env_set
    // decides where argv[0] is found.
    environ = envp.data();
    execvp(argv[0], argv.data());
    int e = errno;
    (void)!write(exec_error[1], &e, sizeof e);
    _exit(127);
  }
  setpgid(pid, pid);  // also from the parent, so a stop right after start hits the group
  // While the parent holds these write ends, neither pipe can reach end of file, and the read
  // below would block after a successful exec.
  close(out[1]);
  close(exec_error[1]);
  int child_errno = 0;
  ssize_t n;
  do {
    n = read(exec_error[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close(exec_error[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    // Reaped here because the destructor does not run when the constructor throws.
    waitpid(pid, nullptr, 0);
    close(out[0]);
    close(wake[0]);
    close(wake[1]);
    throw std::runtime_error("cannot start " + options.argv[0] + ": " + std::strerror(child_errno));
  }
  pid_ = pid;
  wake_write_ = wake[1];
  int wake_read = wake[0];
  int out_read = out[0];
  reader_ = std::thread([this, out_read, wake_read] {
    read_loop(out_read, wake_read);
    close(out_read);
    close(wake_read);
  });
}

PeerProcess::~PeerProcess() { stop(); }

void PeerProcess::read_loop(int fd, int wake) {
  char buffer[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Stop was asked: a grandchild that left the group may hold the pipe open.
    if (p[1].revents) break;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    std::lock_guard lock(mutex_);
    if (got <= 0) break;
    partial_.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    // With "ab\ncd\ne" in partial_, start moves 0, 3, 6: "ab" and "cd" become lines, and "e" stays
    // until its newline or the end of output.
    for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines_.push_back(partial_.substr(start, nl - start));
    }
    partial_.erase(0, start);
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (!partial_.empty()) lines_.push_back(std::move(partial_));
  partial_.clear();
  eof_ = true;
  changed_.notify_all();
}

std::optional<std::string> PeerProcess::wait_for_line(const std::function<bool(const std::string&)>& pred,
                                                      std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  size_t checked = 0;
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The index survives each wakeup, so no line is tested twice. PRED runs with the mutex held
    // and must not call output() on this object.
    for (; checked < lines_.size(); ++checked) {
      if (pred(lines_[checked])) return lines_[checked];
    }
    if (eof_) return std::nullopt;
    // A line may arrive just as the deadline passes; the size check gives it one more pass through
    // PRED before giving up.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size()) {
      return std::nullopt;
    }
  }
}

std::string PeerProcess::output() const {
  std::lock_guard lock(mutex_);
  std::string all;
  for (const auto& line : lines_) all += line + "\n";
  return all + partial_;
}

void PeerProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ > 0 && !status_) {
    kill(-pid_, SIGTERM);
    if (!wait_exit(pid_, grace)) kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Once set, a second call skips the signals, as the reaped pid may by then belong to another
    // process.
    status_ = status;
    // Anything the program left behind in its group goes too.
    kill(-pid_, SIGKILL);
  }
  if (wake_write_ >= 0) {
    // Closing the write end wakes the reader with POLLHUP.
    close(wake_write_);
    wake_write_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace peers
