#include "platform/proc/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/rt/exit_work.h"

namespace {

using namespace std::chrono_literals;

proc::Command child_sh(std::string script) { return proc::Command{.argv = {"/bin/sh", "-c", std::move(script)}}; }

// Collects lines from the reader threads and lets the test wait for them.
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> out, err;

  std::function<void(proc::Line)> sink() {
    return [this](proc::Line line) {
      std::lock_guard lock(mutex);
      (line.stream == proc::Stream::Stdout ? out : err).push_back(std::move(line.text));
      changed.notify_all();
    };
  }
  std::string first_out_line() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !out.empty(); });
    return out.front();
  }
};

// Waits, with a generous bound, until PID has exited; reports false otherwise.
bool exits_within(pid_t pid, std::chrono::seconds bound) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;  // already reaped
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(bound).count()));
  ::close(fd);
  return ready == 1;
}

TEST(Spawn, DeliversLinesTaggedByStream) {
  Collector lines;
  auto child = proc::spawn(child_sh("printf 'a\\r\\nb\\n'; printf 'e1\\n\\377\\n' >&2; printf tail"), lines.sink());
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  EXPECT_FALSE((*child)->running());
  EXPECT_EQ(lines.out, (std::vector<std::string>{"a", "b", "tail"}));
  EXPECT_EQ(lines.err, (std::vector<std::string>{"e1", "\xEF\xBF\xBD"}));
}

TEST(Spawn, StdinDataRoundTripsAndLargeOutputFlows) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += "line " + std::to_string(i) + "\n";  // past a pipe buffer
  Collector lines;
  auto child = proc::spawn(proc::Command{.argv = {"/bin/sh", "-c", "cat; cat /dev/null >&2; head -c 100000 /dev/zero | tr '\\0' x >&2"},
                                         .stdin_data = data},
                           lines.sink());
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  ASSERT_EQ(lines.out.size(), 20000u);
  EXPECT_EQ(lines.out.back(), "line 19999");
  EXPECT_EQ(lines.err, (std::vector<std::string>{std::string(100000, 'x')}));
}

// The test process adopts orphaned grandchildren, so it can see how they ended.
class SpawnStop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
};

TEST_F(SpawnStop, EndsGrandchildrenAndLeavesNoZombie) {
  struct Case {
    const char* script;
    std::chrono::milliseconds grace;
    int signal;  // what ends the grandchild
  } cases[] = {
      {"sleep 1000 & echo $!; wait", 10s, SIGTERM},
      // Both ignore SIGTERM: only the SIGKILL after the grace period ends them.
      {"trap '' TERM; sleep 1000 & echo $!; wait; wait", 50ms, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Collector lines;
    auto child = proc::spawn(child_sh(c.script), lines.sink());
    ASSERT_TRUE(child.ok()) << child.error();
    pid_t grandchild = std::stoi(lines.first_out_line());
    pid_t pid = (*child)->pid();

    (*child)->stop(c.grace);
    EXPECT_FALSE((*child)->running());
    EXPECT_EQ((*child)->wait(), 128 + c.signal);
    // Reaped: no zombie is left under this pid.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));

    int status = 0;
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    (*child)->stop(c.grace);  // a second stop is harmless
  }
}

// The end of the program stops what still runs, held or just dropped, with
// the grace period and the SIGKILL, and returns once the groups are reaped.
TEST_F(SpawnStop, TheProgramsEndStopsEveryChildAndWaitsForIt) {
  const char* script = "trap '' TERM; sleep 1000 & echo $!; wait; wait";
  Collector held_lines, dropped_lines;
  auto held = proc::spawn(child_sh(script), held_lines.sink());
  auto dropped = proc::spawn(child_sh(script), dropped_lines.sink());
  ASSERT_TRUE(held.ok() && dropped.ok());
  const pid_t grandchildren[] = {std::stoi(held_lines.first_out_line()), std::stoi(dropped_lines.first_out_line())};
  const pid_t dropped_pid = (*dropped)->pid();
  dropped = Err("dropped");  // its stop runs in the background

  ASSERT_TRUE(rt::finish_exit_work(std::chrono::minutes(2)));
  EXPECT_FALSE((*held)->running());
  EXPECT_EQ((*held)->wait(), 128 + SIGKILL);
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(dropped_pid))) << "reaped before the end returned";
  for (pid_t grandchild : grandchildren) {
    int status = 0;
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

TEST(Spawn, StopAfterExitIsHarmless) {
  auto child = proc::spawn(proc::Command{.argv = {"true"}}, nullptr);
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ((*child)->wait(), 0);
  (*child)->stop(10ms);
  EXPECT_EQ((*child)->wait(), 0);
}

TEST(Spawn, DroppingTheLastHandleStopsTheChild) {
  Collector lines;
  auto child = proc::spawn(child_sh("echo up; exec sleep 1000"), lines.sink());
  ASSERT_TRUE(child.ok()) << child.error();
  lines.first_out_line();
  pid_t pid = (*child)->pid();
  child = Err("dropped");
  EXPECT_TRUE(exits_within(pid, 30s));
}

TEST(Spawn, MissingProgramFailsNamingIt) {
  auto child = proc::spawn(proc::Command{.argv = {"vek-no-such-program"}}, nullptr);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error(), "Could not start 'vek-no-such-program': No such file or directory");
}

}  // namespace

// A child is started with a parent-death signal, and so from a thread that
// lives as long as the process: the thread that asked may end first.
TEST(SpawnParentDeath, TheChildOutlivesTheThreadThatAskedAndDiesWithTheProcess) {
  const std::filesystem::path go =
      std::filesystem::temp_directory_path() / ("vek-pdeath-" + std::to_string(::getpid()));
  std::filesystem::remove(go);
  const std::string script =
      "import ctypes, os, sys, time\n"
      "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
      "sig = ctypes.c_int(0)\n"
      "ctypes.CDLL(None).prctl(2, ctypes.byref(sig))\n"  // PR_GET_PDEATHSIG
      "print(sig.value, flush=True)\n";
  Collector lines;
  std::shared_ptr<proc::Child> child;
  std::thread([&] {
    auto spawned = proc::spawn(proc::Command{.argv = {"python3", "-c", script, go.string()}}, lines.sink());
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    child = std::move(*spawned);
  }).join();
  ASSERT_TRUE(child);
  std::ofstream(go).put('\n');
  EXPECT_EQ(lines.first_out_line(), std::to_string(SIGTERM));
  EXPECT_EQ(child->wait(), 0);
  std::filesystem::remove(go);
}
