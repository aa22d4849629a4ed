#include "platform/proc/internal/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <system_error>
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

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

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

  SpawnSetup setup;
  ::posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  if (!cmd.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&setup.actions, cmd.cwd.c_str());
  // Descriptors other libraries opened without O_CLOEXEC must not leak either.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // Own process group so stop() reaches grandchildren; an empty signal mask and
  // default dispositions so a SIGPIPE we ignore is not ignored by the child.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setpgroup(&setup.attr, 0);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &all);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  std::string path = resolved->string();
  int rc = ::posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return start_failure(program, errno_text(rc));

  Launched launched;
  launched.pid = pid;
  launched.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  launched.stdin_write = std::move(in.write);
  launched.stdout_read = std::move(out.read);
  launched.stderr_read = std::move(err.read);
  return launched;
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
