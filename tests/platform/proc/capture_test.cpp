#include "platform/proc/capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/rt/exit_work.h"

#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

proc::Command sh(std::string script) { return proc::Command{.argv = {"/bin/sh", "-c", std::move(script)}}; }

proc::Captured run_ok(const proc::Command& cmd) {
  auto r = proc::run_capture(cmd, test_env::kPatience);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : proc::Captured{};
}

TEST(RunCapture, SeparatesStreamsAndReportsTheExitCode) {
  auto c = run_ok(sh("printf out; printf 'err\\n' >&2; printf '\\377ok' >&2; exit 3"));
  EXPECT_EQ(c.out, "out");
  EXPECT_EQ(c.err, "err\n\xEF\xBF\xBDok");  // invalid byte replaced, not dropped
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_EQ(c.signal, 0);
  EXPECT_FALSE(c.timed_out);
}

TEST(RunCapture, ReportsTheSignalThatEndedTheChild) {
  auto c = run_ok(sh("kill -KILL $$"));
  EXPECT_EQ(c.exit_code, -1);
  EXPECT_EQ(c.signal, SIGKILL);
}

TEST(RunCapture, FeedsStdinWhileDrainingStdout) {
  // Larger than a pipe buffer both ways: writing all of stdin before reading
  // stdout would deadlock with cat.
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) data += "line " + std::to_string(i) + " \xC3\xA9\n";
  auto c = run_ok(proc::Command{.argv = {"cat"}, .stdin_data = data});
  EXPECT_EQ(c.out, data);
}

TEST(RunCapture, StdinIsEmptyWithoutData) {
  auto c = run_ok(proc::Command{.argv = {"cat"}});
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.exit_code, 0);
}

TEST(RunCapture, ChildThatIgnoresStdinDoesNotHurtUs) {
  auto c = run_ok(proc::Command{.argv = {"true"}, .stdin_data = std::string(1 << 20, 'x')});
  EXPECT_EQ(c.exit_code, 0);
}

TEST(RunCapture, DrainsBothPipesPastTheirBuffers) {
  // stderr fills first: reading stdout to its end before stderr would stall.
  auto c = run_ok(sh("head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o"));
  EXPECT_EQ(c.err, std::string(200000, 'e'));
  EXPECT_EQ(c.out, std::string(300000, 'o'));
}

TEST(RunCapture, TimeOutStopsTheGroupEvenWhenSigtermIsIgnored) {
  // The budget leaves the shell ample time to install its trap on a loaded machine.
  struct Case {
    const char* script;
    int signal;
    std::chrono::milliseconds budget;
  } cases[] = {
      {"exec sleep 1000", SIGTERM, 50ms},
      {"trap '' TERM; sleep 1000; sleep 1000", SIGKILL, 1500ms},
  };
  for (const auto& [script, signal, budget] : cases) {
    auto r = proc::run_capture(sh(script), budget);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->timed_out) << script;
    EXPECT_EQ(r->signal, signal) << script;
    EXPECT_EQ(r->exit_code, -1) << script;
  }
}

// The program ends while a capture runs: its group, a grandchild that
// ignores SIGTERM included, is gone before the end of the program returns.
TEST(RunCapture, TheProgramsEndStopsACaptureStillRunning) {
  // Adopts the orphaned grandchild, so the test sees how it ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  test_env::TempDir dir;
  const auto pid_file = dir.path() / "grandchild";
  const std::string script = "trap '' TERM; sleep 1000 & echo $! > '" + pid_file.string() + "'; wait; wait";
  std::optional<Result<proc::Captured>> captured;
  std::thread capture([&] { captured = proc::run_capture(sh(script), std::chrono::hours(1)); });
  ASSERT_TRUE(test_env::eventually([&] { return test_env::read_file(pid_file).ends_with("\n"); }));
  const pid_t grandchild = std::stoi(test_env::read_file(pid_file));
  const pid_t group = ::getpgid(grandchild);

  EXPECT_TRUE(rt::finish_exit_work(test_env::kPatience));
  int status = 0;
  EXPECT_TRUE(test_env::eventually([&] { return ::waitpid(grandchild, &status, WNOHANG) == grandchild; }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  if (HasFailure()) ::kill(-group, SIGKILL);  // so that the capture returns
  capture.join();
  ASSERT_TRUE(captured && captured->ok());
  EXPECT_EQ((*captured)->signal, SIGKILL);
  EXPECT_FALSE((*captured)->timed_out);
}

TEST(RunCapture, AppliesEnvironmentChanges) {
  setenv("VEK_DROPPED", "present", 1);
  setenv("VEK_REPLACED", "old", 1);
  proc::Command cmd = sh("printf '%s|%s|%s' \"${VEK_DROPPED-unset}\" \"$VEK_REPLACED\" \"$VEK_NEW\"");
  cmd.env_unset = {"VEK_DROPPED"};
  cmd.env_set = {{"VEK_REPLACED", "new"}, {"VEK_NEW", "a b;$(x)"}};
  EXPECT_EQ(run_ok(cmd).out, "unset|new|a b;$(x)");
  unsetenv("VEK_DROPPED");
  unsetenv("VEK_REPLACED");
}

TEST(RunCapture, FindsTheProgramOnTheChildsPath) {
  test_env::TempDir bin;
  ::chmod(bin.write("vek-fake-tool", "#!/bin/sh\necho \"fake $1\"\n").c_str(), 0755);
  proc::Command cmd{.argv = {"vek-fake-tool", "arg"}, .env_set = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}}};
  EXPECT_EQ(run_ok(cmd).out, "fake arg\n");
}

TEST(RunCapture, RunsInTheGivenFolder) {
  test_env::TempDir dir;
  auto c = run_ok(proc::Command{.argv = {"pwd", "-P"}, .cwd = dir.path()});
  EXPECT_EQ(c.out, std::filesystem::canonical(dir.path()).string() + "\n");

  // A relative program path is looked up in the child's folder.
  ::chmod(dir.write("bin/tool", "#!/bin/sh\necho local\n").c_str(), 0755);
  EXPECT_EQ(run_ok(proc::Command{.argv = {"./bin/tool"}, .cwd = dir.path()}).out, "local\n");

  auto missing = proc::run_capture(proc::Command{.argv = {"pwd"}, .cwd = dir.path() / "gone"}, test_env::kPatience);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("gone"), std::string::npos) << missing.error();
}

TEST(RunCapture, MissingProgramFailsNamingIt) {
  for (std::string program : {"vek-no-such-program", "/nonexistent/vek-tool"}) {
    auto r = proc::run_capture(proc::Command{.argv = {program}}, test_env::kPatience);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Could not start '" + program + "': No such file or directory");
  }
  EXPECT_FALSE(proc::run_capture(proc::Command{}, test_env::kPatience).ok());
}

TEST(RunCapture, ChildInheritsNoOtherDescriptors) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  auto c = run_ok(sh("if [ -e /proc/$$/fd/" + std::to_string(leaked) + " ]; then echo open; else echo closed; fi"));
  ::close(leaked);
  EXPECT_EQ(c.out, "closed\n");
}

TEST(RunCapture, ChildGetsDefaultSignalHandlingAndItsOwnGroup) {
  // The spawned programs read their own /proc entries: a shell in between
  // blocks signals of its own while it forks and waits, whatever it was given.
  ::signal(SIGPIPE, SIG_IGN);  // as a program using sockets might
  auto stat = run_ok(proc::Command{.argv = {"cat", "/proc/self/stat"}});
  auto status = run_ok(proc::Command{.argv = {"grep", "-E", "SigBlk|SigIgn", "/proc/self/status"}});
  ::signal(SIGPIPE, SIG_DFL);
  // "PID (cat) STATE PPID PGRP …": the child leads its own process group.
  std::istringstream fields(stat.out);
  std::string pid, comm, state, ppid, pgrp;
  fields >> pid >> comm >> state >> ppid >> pgrp;
  EXPECT_EQ(pid, pgrp) << stat.out;
  EXPECT_NE(status.out.find("SigBlk:\t0000000000000000"), std::string::npos) << status.out;
  // SIGPIPE (13) is bit 12 of the ignored set.
  auto at = status.out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << status.out;
  EXPECT_EQ(std::stoull(status.out.substr(at + 8, 16), nullptr, 16) & (1ull << 12), 0u) << status.out;
}

}  // namespace
