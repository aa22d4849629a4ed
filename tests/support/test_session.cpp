#include "tests/support/test_session.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_session {
namespace {

constexpr const char* kSessionVar = "VEK_TEST_SESSION";

// The session id of PID from /proc/PID/stat; -1 when it cannot be read or
// the process has already ended (a zombie). The fields after the command's
// closing parenthesis are: state, ppid, pgrp, session.
int session_of(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buffer[n] = '\0';
  const char* close_paren = std::strrchr(buffer, ')');
  if (!close_paren) return -1;
  char state = 0;
  int ppid = 0, pgrp = 0, session = -1;
  if (std::sscanf(close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4) return -1;
  return state == 'Z' ? -1 : session;
}

// SIGKILL to every process of SESSION but this one; how many were signalled.
int kill_session(int session) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  int killed = 0;
  const int self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
    if (session_of(static_cast<int>(pid)) != session) continue;
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  }
  ::closedir(proc);
  return killed;
}

void wait_until_gone(int pid) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  // Without pidfd: the watchdog is the test's child, so it is re-parented
  // when the test ends.
  while (::getppid() == pid) ::usleep(50 * 1000);
}

// The watchdog of one session: waits until the test ends, then kills every
// other process of its session.
[[noreturn]] void run_watchdog(int test_pid, int session) {
  // The test's output pipes must close when the test ends: keep none of them.
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(devnull, fd);
  }
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  wait_until_gone(test_pid);
  // Processes may still be forking: repeat until a round finds none.
  for (int round = 0; round < 100 && kill_session(session) > 0; ++round) ::usleep(20 * 1000);
  ::_exit(0);
}

// Leaves this process as the test: a new session led by it, named in the
// environment for test binaries it starts, with a watchdog beside it.
void lead_session_with_watchdog() {
  const int session = static_cast<int>(::getsid(0));
  setenv(kSessionVar, std::to_string(session).c_str(), 1);
  const int test_pid = ::getpid();
  pid_t watchdog = ::fork();
  if (watchdog == 0) run_watchdog(test_pid, session);
}

// Relays the exit of CHILD as this process's own.
[[noreturn]] void relay_exit(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

void bind_descendants() {
  if (std::getenv(kSessionVar)) return;
  if (::setsid() >= 0) {
    lead_session_with_watchdog();
    return;
  }
  // A process group leader cannot lead a new session: a child can.
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) return;
  if (child > 0) relay_exit(child);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  if (::setsid() < 0) return;
  lead_session_with_watchdog();
}

}  // namespace test_session
