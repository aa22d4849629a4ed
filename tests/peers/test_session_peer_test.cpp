// A test process killed from outside takes everything it started with it:
// a peer started through the test harness and a child the product started in
// its own process group. The killed test is this binary re-run in the child
// role, once as a plain child and once as a process group leader (as a
// shell's job is), which cannot lead a session itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/proc/child.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

constexpr const char* kPidsVar = "VEK_SESSION_TEST_PIDS";

// True when PID no longer runs (gone, or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto paren = text.rfind(')');
  return paren == std::string::npos || (paren + 2 < text.size() && text[paren + 2] == 'Z');
}

// Starts this binary in the child role without the outer session's mark.
pid_t start_child(const std::string& pids_file, bool group_leader) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("VEK_TEST_SESSION=", 0) != 0) env.push_back(entry);
  }
  env.push_back(std::string(kPidsVar) + "=" + pids_file);
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=TestSessionChild.HoldsPeers";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (group_leader) ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 1);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

TEST(TestSessionChild, HoldsPeers) {
  const char* pids_file = std::getenv(kPidsVar);
  if (!pids_file) GTEST_SKIP() << "runs only as the child of the session test";
  peers::PeerProcess peer({{"sleep", "600"}, {}, {}});
  auto child = proc::spawn({.argv = {"sh", "-c", "sleep 600 & wait"}}, [](proc::Line) {});
  ASSERT_TRUE(child.ok());
  {
    std::ofstream out(std::string(pids_file) + ".part");
    out << peer.pid() << " " << (*child)->pid() << "\n";
  }
  std::rename((std::string(pids_file) + ".part").c_str(), pids_file);
  for (;;) ::pause();
}

TEST(TestSession, AKilledTestLeavesNoPeerBehind) {
  for (bool group_leader : {false, true}) {
    SCOPED_TRACE(group_leader ? "started as a process group leader" : "started as a plain child");
    test_env::TempDir dir;
    const std::string pids_file = (dir.path() / "pids").string();
    const pid_t test = start_child(pids_file, group_leader);
    ASSERT_GT(test, 0);
    ASSERT_TRUE(test_env::eventually([&] { return !test_env::read_file(pids_file).empty(); }));
    pid_t peer = 0, product_child = 0;
    std::istringstream(test_env::read_file(pids_file)) >> peer >> product_child;
    ASSERT_GT(peer, 0);
    ASSERT_GT(product_child, 0);
    ASSERT_FALSE(ended(peer));

    ::kill(test, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    EXPECT_TRUE(test_env::eventually([&] { return ended(peer) && ended(product_child); }))
        << "peer " << peer << ", product child " << product_child;
  }
}

}  // namespace
