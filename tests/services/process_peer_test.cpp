// ManagedProcess and stream_output against real children (/bin/sh scripts).
#include "services/process.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <iterator>
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "services/emulator_credentials.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using services::process::ManagedProcess;
using services::process::OutputLine;

// Gone, or a zombie nobody reaps (the test's PID 1 may not).
bool process_gone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The state letter follows the program name, which stands in brackets and may contain brackets
  // itself, so the search runs from the end. In "12 (a) b) Z 1" the last bracket is followed by a
  // space and then Z.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

using peers::port_accepts;

// Ends only when the channel is closed, that is, when the sending side has finished with it. The
// receiver is taken by value so that the coroutine owns it across its suspensions.
rt::Task<std::vector<OutputLine>> drain(rt::Receiver<OutputLine> rx) {
  std::vector<OutputLine> seen;
  while (auto line = co_await rx.recv()) seen.push_back(std::move(*line));
  co_return seen;
}

class ManagedProcessTest : public ::testing::Test {
 protected:
  // The next line RX gets, waiting (bounded) for the child's reader threads:
  // the test loop cannot wait for them by itself.
  std::optional<OutputLine> next_line(rt::Receiver<OutputLine>& rx) {
    // Gives up after 20 seconds with no line, so a silent child fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      loop.run_until_idle();
      if (auto line = rx.try_recv()) return line;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // Starts SCRIPT under /bin/sh and connects a quiet stream.
  rt::Receiver<OutputLine> run(const std::string& script) {
    auto started = holder->start("sh", {"-c", script}, std::nullopt);
    EXPECT_TRUE(started.ok()) << started.error();
    auto [tx, rx] = rt::unbounded<OutputLine>();
    // The sender is moved away so that no copy stays here to keep the channel open. If the start
    // failed, the sender goes when this function returns, and a later drain ends at once.
    if (started.ok()) services::process::stream_output(std::move(*started), std::move(tx), true);
    // A name from a structured binding is not moved on return by itself, so the move is spelled
    // out.
    return std::move(rx);
  }
  // Returns void because ASSERT needs that; a failure leaves only this helper, not the test that
  // called it.
  void stop(std::chrono::milliseconds grace = services::process::kStopGrace) {
    auto stopped = loop.block_on(holder->stop(grace));
    ASSERT_TRUE(stopped.ok()) << stopped.error();
  }

  // Declared before the holder and so destroyed after it.
  rt::TestLoop loop;
  std::shared_ptr<ManagedProcess> holder = std::make_shared<ManagedProcess>();
};

// Both ways of starting check the folder first, but only the plain one adds the hint to create it.
// After three refusals the holder must still be empty.
TEST_F(ManagedProcessTest, StartRefusalsSayWhy) {
  test_env::TempDir dir;
  const auto missing = dir.path() / "nope";
  auto plain = holder->start("sh", {}, missing);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "Working directory '" + missing.string() + "' does not exist — create it first.");
  auto with_env = holder->start_with_env("sh", {}, missing, {{"A", "1"}});
  ASSERT_FALSE(with_env.ok());
  EXPECT_EQ(with_env.error(), "Working directory '" + missing.string() + "' does not exist.");
  auto unknown = holder->start("/no/such/program", {}, std::nullopt);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Failed to spawn '/no/such/program': No such file or directory");
  EXPECT_FALSE(holder->holds());
}

TEST_F(ManagedProcessTest, AHeldChildRefusesASecondStartEvenAfterItExited) {
  auto rx = run("exit 3");
  const auto child = holder->child();
  ASSERT_TRUE(child);
  // Waiting first makes sure the child has exited, so the refusal below is due to its still being
  // held. Only a stop empties the holder.
  EXPECT_EQ(child->wait(), 3);
  auto again = holder->start("sh", {"-c", "true"}, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Process already started");
  EXPECT_EQ(holder->child(), child) << "the held child is untouched";
  stop();
  EXPECT_FALSE(holder->holds());
  stop();  // an empty holder stops fine
}

TEST_F(ManagedProcessTest, QuietStreamKeepsNotableStdoutAllStderrAndNoFrames) {
  const std::string key = services::emulator_credentials::current().azurite_key;
  const std::string long_line = "error " + std::string(10 * 1024, 'x');
  // Ordinary stdout is dropped, but the same words on stderr are kept. Stack frames go from both,
  // whether indented or behind a time, while "at foo" has no file position and stays. The account
  // key is masked, and the line of more than 10 KB must arrive in one piece.
  auto rx = run("echo 'plain chatter'; echo 'Host STARTED'; echo '    at Foo.bar (file.js:10:5)';"
                "echo 'plain chatter' >&2; echo '[12:00:00] at Foo.bar (x.js:1)' >&2; echo 'at foo' >&2;"
                "echo 'warn AccountKey=" + key + "'; echo '" + long_line + "'");
  ASSERT_TRUE(holder->child());
  // Once the child has exited its ends of the pipes are closed, so the readers can reach the end
  // and the drain can finish.
  ASSERT_TRUE(holder->child()->wait_for(test_env::kPatience));
  const auto seen = loop.block_on(drain(std::move(rx)));
  std::vector<std::string> out, err;
  for (const auto& line : seen) (line.from_stderr ? err : out).push_back(line.text);
  EXPECT_EQ(out, (std::vector<std::string>{"Host STARTED", "warn AccountKey=***", long_line}));
  EXPECT_EQ(err, (std::vector<std::string>{"plain chatter", "at foo"}));
  stop();
}

TEST_F(ManagedProcessTest, StopEndsTheWholeGroupAndFreesAGrandchildsPort) {
  const int port = peers::free_port();
  // The shell puts Python in the background, prints its pid and then waits, so it stays alive as
  // the parent of the process that holds the port.
  auto rx = run("python3 -c \"import socket,time; s=socket.socket(); s.bind(('127.0.0.1'," + std::to_string(port) +
                ")); s.listen(); print('listening', flush=True); time.sleep(600)\" & echo \"started $!\"; wait");
  // Both lines are notable; the grandchild's pid comes with "started".
  std::vector<std::string> first;
  // The two lines come from two processes and may arrive in either order, so both are collected
  // before the pid is looked for.
  while (first.size() < 2) {
    auto line = next_line(rx);
    if (!line) break;
    first.push_back(line->text);
  }
  ASSERT_EQ(first.size(), 2u);
  pid_t grandchild = 0;
  for (const auto& l : first) {
    // The prefix "started " is eight characters long, so "started 4711" gives 4711.
    if (l.starts_with("started ")) grandchild = std::stoi(l.substr(8));
  }
  ASSERT_GT(grandchild, 0);
  // Without this, the refused connection after the stop would prove nothing.
  ASSERT_TRUE(port_accepts(port));
  // Read before the stop, because the holder is empty afterwards.
  const pid_t leader = holder->child()->pid();
  stop();
  EXPECT_FALSE(holder->holds());
  EXPECT_TRUE(process_gone(leader));
  EXPECT_TRUE(process_gone(grandchild));
  EXPECT_FALSE(port_accepts(port));
}

TEST_F(ManagedProcessTest, AChildIgnoringSigtermIsKilledAfterTheGrace) {
  auto rx = run("trap '' TERM; echo started; while :; do sleep 1; done");
  // The script prints this line after setting the trap, so the stop cannot come before TERM is
  // ignored.
  auto first = next_line(rx);
  ASSERT_TRUE(first);
  // Kept apart from the holder, which lets go of the child when it stops.
  const auto child = holder->child();
  stop(200ms);
  EXPECT_FALSE(child->running());
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST_F(ManagedProcessTest, ExtraEnvironmentFollowsTheRichPath) {
  // The shell expands both variables, so the line shows what the child really received: PATH
  // arrives exactly as given, with nothing added. The word "started" gets the line through the
  // quiet stream.
  auto started = holder->start_with_env("sh", {"-c", "echo \"started $LC_ALL $PATH\""}, std::nullopt,
                                        {{"LC_ALL", "C"}, {"PATH", "/only/this:/bin:/usr/bin"}});
  ASSERT_TRUE(started.ok()) << started.error();
  auto [tx, rx] = rt::unbounded<OutputLine>();
  services::process::stream_output(std::move(*started), std::move(tx), true);
  ASSERT_TRUE(holder->child()->wait_for(test_env::kPatience));
  const auto seen = loop.block_on(drain(std::move(rx)));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "started C /only/this:/bin:/usr/bin");
  stop();
}

TEST_F(ManagedProcessTest, TheLastHolderGoingStopsItsChild) {
  // With exec, sleep takes over the shell's process, so the held pid is that of the sleep itself.
  auto rx = run("echo started; exec sleep 600");
  auto first = next_line(rx);
  ASSERT_TRUE(first);
  // Only the number is kept; the process is then looked up by pid after the holder has gone.
  const pid_t pid = holder->child()->pid();
  holder.reset();
  // The stop runs on a thread of its own; wait (bounded) for it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
