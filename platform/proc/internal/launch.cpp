#include "platform/proc/internal/launch.h"

#include "platform/proc/child_record.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace proc::detail {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string errno_text(int err) { return std::system_category().message(err); }

Failure start_failure(const std::string& program, const std::string& why) {
  return Err("Could not start '" + program + "': " + why);
}

struct Pipe {
  Fd read, write;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

// The child's environment: ours, minus env_unset and the names env_set replaces.
std::vector<std::string> child_environment(const Command& cmd) {
  std::set<std::string, std::less<>> removed(cmd.env_unset.begin(), cmd.env_unset.end());
  for (const auto& [name, value] : cmd.env_set) removed.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (!removed.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : cmd.env_set) env.push_back(name + "=" + value);
  return env;
}

std::string child_path_value(const std::vector<std::string>& env) {
  for (const auto& entry : env) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

// What the child does between fork and exec, prepared beforehand: it may
// only make system calls.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* cwd = nullptr;  // null: stay
  int fds[3] = {-1, -1, -1};  // become 0, 1 and 2
  pid_t parent = -1;
  int release = -1;  // a byte here lets the child exec; end of file ends it
  int release_write = -1;  // the launcher's end, closed in the child
  int report = -1;   // the child's errno when it cannot exec; closed by the exec
  int error = 0;     // what the child reported
};

[[noreturn]] void fail_child(const ExecPlan& plan, int error) {
  (void)!::write(plan.report, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void exec_child(ExecPlan& plan) {
  ::close(plan.release_write);
  // Default dispositions (a SIGPIPE we ignore is not ignored by the child).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  // The program's end, however it comes, ends the child; a parent already
  // gone before this took effect leaves the child to end itself.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != plan.parent) fail_child(plan, ESRCH);
  // Own process group so a stop reaches grandchildren.
  if (::setpgid(0, 0) != 0) fail_child(plan, errno);
  for (int target = 0; target < 3; ++target) {
    const int fd = plan.fds[target];
    const int rc = fd == target ? ::fcntl(fd, F_SETFD, 0) : ::dup2(fd, target);
    if (rc < 0) fail_child(plan, errno);
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail_child(plan, errno);
  // Not before the child is on record, so that no end of ours, however
  // sudden, leaves a program running that the next start does not know of.
  char go = 0;
  ssize_t n;
  while ((n = ::read(plan.release, &go, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) ::_exit(127);
  // Descriptors other libraries opened without O_CLOEXEC must not leak
  // either; the report pipe closes with the exec.
  ::close_range(3, static_cast<unsigned>(plan.report) - 1, 0);
  ::close_range(static_cast<unsigned>(plan.report) + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  fail_child(plan, errno);
}

// Runs on the launcher: the child is a fork of this thread, whose signals
// are held until the child has set its own (no handler of ours may run in
// it). The child is put on record before it may exec.
pid_t start_child(ExecPlan& plan) {
  Pipe release, report;
  if (!make_pipe(release) || !make_pipe(report)) {
    plan.error = errno;
    return -1;
  }
  // Above 0, 1 and 2, which the child's own descriptors take.
  Fd report_write(::fcntl(report.write.get(), F_DUPFD_CLOEXEC, 3));
  if (!report_write.valid()) {
    plan.error = errno;
    return -1;
  }
  report.write.reset();
  plan.release = release.read.get();
  plan.release_write = release.write.get();
  plan.report = report_write.get();
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  plan.parent = ::getpid();
  // Not vfork: the child waits, before its exec, for this thread.
  const pid_t pid = ::_Fork();
  if (pid == 0) exec_child(plan);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    plan.error = errno;
    return -1;
  }
  release.read.reset();
  report_write.reset();
  record_child_started(pid);
  // A child that has ended already gets nothing; SIGPIPE is held off.
  write_all(release.write.get(), "\x01");
  release.write.reset();
  int error = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == 0) return pid;
  plan.error = n == sizeof error ? error : EIO;
  reap_child(pid);
  return -1;
}

// The one thread every child is started from. A parent-death signal fires
// when the thread that started the child ends, not the process, so that
// thread lives as long as the process does.
class Launcher {
 public:
  static Launcher& get() {
    static Launcher* launcher = new Launcher();
    return *launcher;
  }

  pid_t run(ExecPlan& plan) {
    Job job{&plan};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    return job.pid;
  }

 private:
  struct Job {
    ExecPlan* plan;
    pid_t pid = -1;
    bool done = false;
  };

  Launcher() {
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      const pid_t pid = start_child(*job->plan);
      lock.lock();
      job->pid = pid;
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> queue_;
};

std::vector<std::string>& held_words() {
  static auto* words = new std::vector<std::string>();
  return *words;
}

// The program is named as on PATH, wherever it was found.
bool held(const Command& cmd) {
  const auto& words = held_words();
  if (words.empty() || cmd.argv.size() < words.size()) return false;
  return std::filesystem::path(cmd.argv[0]).filename() == words[0] &&
         std::equal(words.begin() + 1, words.end(), cmd.argv.begin() + 1);
}

}  // namespace

Result<Launched> launch(const Command& cmd) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return Err("Could not start a program: no program was given");
  const std::string& program = cmd.argv[0];

  std::vector<std::string> env = child_environment(cmd);
  // A relative path is taken from the child's working folder, as exec does there.
  std::string lookup = program;
  bool is_path = program.find('/') != std::string::npos;
  if (is_path && program[0] != '/' && !cmd.cwd.empty()) lookup = (cmd.cwd / program).string();
  auto resolved = find_program_in(lookup, child_path_value(env));
  if (!resolved) {
    // Tell a missing program apart from one that exists but cannot be run.
    int err = ENOENT;
    if (is_path && ::access(lookup.c_str(), F_OK) == 0) err = EACCES;
    return start_failure(program, errno_text(err));
  }
  if (!cmd.cwd.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(cmd.cwd, ec)) {
      return start_failure(program, "the working folder '" + cmd.cwd.string() + "' does not exist");
    }
  }

  Pipe in, out, err;
  if (cmd.stdin_data) {
    if (!make_pipe(in)) return start_failure(program, errno_text(errno));
  } else {
    in.read = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in.read.valid()) return start_failure(program, errno_text(errno));
  }
  if (!make_pipe(out) || !make_pipe(err)) return start_failure(program, errno_text(errno));

  std::vector<char*> argv;
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const std::string path = resolved->string();
  ExecPlan plan;
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  if (!cmd.cwd.empty()) plan.cwd = cmd.cwd.c_str();
  plan.fds[0] = in.read.get();
  plan.fds[1] = out.write.get();
  plan.fds[2] = err.write.get();
  const pid_t pid = Launcher::get().run(plan);
  if (pid < 0) return start_failure(program, errno_text(plan.error));
  while (held(cmd)) ::pause();

  Launched launched;
  launched.pid = pid;
  launched.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  launched.stdin_write = std::move(in.write);
  launched.stdout_read = std::move(out.read);
  launched.stderr_read = std::move(err.read);
  return launched;
}

int reap_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sweep_children_record();
  return status;
}

void signal_group(pid_t pgid, int sig) {
  if (pgid > 0) ::kill(-pgid, sig);
}

bool write_all(int fd, std::string_view data) {
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EPIPE) {
        // The SIGPIPE raised for this thread is pending while blocked; take it.
        struct timespec zero = {0, 0};
        ::sigtimedwait(&pipe_set, nullptr, &zero);
      }
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return ok;
}

int shell_status(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace proc::detail

namespace proc {

void hold_launches_of(std::vector<std::string> words) { detail::held_words() = std::move(words); }

}  // namespace proc
