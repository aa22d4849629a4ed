/*
 * Checks fake command-line programs that answer by JSON rules. A test installs rules under a
 * program name, fakecmd_run starts that name through PATH as a real child process, and the test
 * compares output, exit code and the recorded calls. The FakeCommands object has to be alive
 * during those runs, because it puts its folder on PATH and its destructor restores the old value.
 */
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs ARGV (argv[0] looked up on PATH) with stdin from STDIN_TEXT and collects
// both streams and the exit code.
Ran fakecmd_run(std::vector<std::string> argv, const std::string& stdin_text = "") {
  int out[2], err[2], in[2];
  // Close-on-exec removes the pipe ends from the started program, except for the copies dup2 makes
  // as 0, 1 and 2. Otherwise the child would hold the write end of its own stdin and never see end
  // of file.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvp(args[0], args.data());
    // Reached when execvp fails. _exit skips the exit handlers and buffered output that the child
    // has copied from the test process.
    _exit(126);
  }
  // The parent has to drop its copies of the child's ends: while it held a write end itself, the
  // loop below would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!stdin_text.empty()) {
    // Written in full before any output is read, so STDIN_TEXT has to fit in the pipe's buffer.
    EXPECT_EQ(write(in[1], stdin_text.data(), stdin_text.size()), ssize_t(stdin_text.size()));
  }
  close(in[1]);
  Ran ran;
  // Both streams are read together; draining one to its end first could block a child that has
  // filled the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, 30000) <= 0) {
      ADD_FAILURE() << "fake did not finish";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream drops out while the other one is
        // still read.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal is reported as 128 plus the signal number, as shells do: SIGKILL, 9,
  // gives 137.
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

TEST(FakeCommands, AnswersByTheFirstMatchingRule) {
  peers::FakeCommands fakes;
  fakes.add("az", R"([
    {"args": ["account", "show"], "stdout": "{\"user\":\"a\"}\n"},
    {"args": ["group", "list", "**"], "stdout": "[]", "stderr": "warn\n", "exit": 3},
    {"args": ["storage", "re:acc(ount)?", "--name", "st*"], "stdout": "store"},
    {"args": ["storage", "**"], "stderr": "other storage", "exit": 2}
  ])");
  struct Case {
    std::vector<std::string> argv;
    int exit;
    std::string out;
    std::string err;
  };
  // The storage cases show the fall-through: "accounts" fails the regex and "xst" fails "st*", so
  // both reach the later "**" rule and exit with 2.
  const Case cases[] = {
      {{"az", "account", "show"}, 0, "{\"user\":\"a\"}\n", ""},
      {{"az", "group", "list"}, 3, "[]", "warn\n"},  // "**" also takes nothing
      {{"az", "group", "list", "-o", "json"}, 3, "[]", "warn\n"},
      {{"az", "storage", "account", "--name", "stx"}, 0, "store", ""},
      {{"az", "storage", "acc", "--name", "st"}, 0, "store", ""},
      {{"az", "storage", "accounts", "--name", "stx"}, 2, "", "other storage"},  // regex is a full match
      {{"az", "storage", "account", "--name", "xst"}, 2, "", "other storage"},
  };
  for (const auto& c : cases) {
    Ran ran = fakecmd_run(c.argv);
    EXPECT_EQ(ran.exit, c.exit) << c.argv[1];
    EXPECT_EQ(ran.out, c.out) << c.argv[1];
    EXPECT_EQ(ran.err, c.err) << c.argv[1];
  }
  // More arguments than patterns without "**" is no match.
  Ran unmatched = fakecmd_run({"az", "account", "show", "--extra"});
  EXPECT_EQ(unmatched.exit, 97);
  EXPECT_NE(unmatched.err.find("no rule for az account show --extra"), std::string::npos);
  auto calls = fakes.calls("az");
  // The call without a matching rule is logged too, hence the extra one. Its rule is empty, while
  // a matched call holds the zero-based index of its rule.
  ASSERT_EQ(calls.size(), std::size(cases) + 1);
  EXPECT_EQ(calls.back().rule, std::nullopt);
  EXPECT_EQ(calls.front().rule, 0);
}

TEST(FakeCommands, CountedRulesAnswerInSequenceAndResetWhenReinstalled) {
  peers::FakeCommands fakes;
  const char* rules = R"([
    {"args": ["status"], "stdout": "starting", "exit": 1, "times": 2},
    {"args": ["status"], "stdout": "up"}
  ])";
  fakes.add("func", rules);
  std::vector<std::string> seen;
  // The first rule is used up after two calls, so the third and fourth reach the second rule.
  for (int i = 0; i < 4; ++i) seen.push_back(fakecmd_run({"func", "status"}).out);
  EXPECT_EQ(seen, (std::vector<std::string>{"starting", "starting", "up", "up"}));
  // Installing the same rules again starts the count from zero, so "starting" comes back.
  fakes.add("func", rules);
  EXPECT_EQ(fakecmd_run({"func", "status"}).out, "starting");
}

TEST(FakeCommands, LogsEveryCallWithArgvTimeCwdAndStdin) {
  peers::FakeCommands fakes;
  fakes.add("docker", R"([{"args": ["run", "**"], "stdin": true, "script": [{"stdout": "a"}, {"sleep_ms": 1}, {"stdout": "b"}]}])");
  fakes.add("ssh", R"([{}])");  // no "args": every call matches
  auto before = std::chrono::system_clock::now();
  // The arguments contain a space, quotes and shell characters to prove that they reach the log
  // unchanged, with no shell splitting or expanding them.
  Ran docker = fakecmd_run({"docker", "run", "--name", "with space", "x;$(y)\"'"}, "payload\n");
  EXPECT_EQ(docker.out, "ab");
  EXPECT_EQ(fakecmd_run({"ssh", "-p", "22", "host"}).exit, 0);
  auto after = std::chrono::system_clock::now();

  auto all = fakes.calls();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "docker");
  EXPECT_EQ(all[0].argv, (std::vector<std::string>{"run", "--name", "with space", "x;$(y)\"'"}));
  EXPECT_EQ(all[0].stdin_text, "payload\n");
  EXPECT_EQ(all[1].name, "ssh");
  // The ssh rule does not ask for stdin, so none is recorded; that differs from an empty text.
  EXPECT_EQ(all[1].stdin_text, std::nullopt);
  EXPECT_LE(all[0].time, all[1].time);
  // The log's clock is the wall clock; allow for its sub-microsecond rounding.
  EXPECT_GE(all[0].time, before - std::chrono::milliseconds(1));
  EXPECT_LE(all[1].time, after + std::chrono::milliseconds(1));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(all[0].cwd, cwd);
  EXPECT_EQ(fakes.calls("ssh").size(), 1u);
  EXPECT_TRUE(fakes.calls("code").empty());
  EXPECT_TRUE(fakes.wait_for_calls("ssh", 1, test_env::kPatience));
}

TEST(FakeCommands, PutsTheBinFolderFirstOnPathAndRestoresIt) {
  // Copied into a string at once, since the pointer from getenv may not survive a change to the
  // variable.
  std::string outer = std::getenv("PATH");
  {
    peers::FakeCommands fakes;
    fakes.add("xdg-open", R"([{"args": ["**"], "stdout": "opened"}])");
    EXPECT_EQ(fakes.path_value(), fakes.bin_dir().string() + ":" + outer);
    EXPECT_EQ(std::string(std::getenv("PATH")), fakes.path_value());
    EXPECT_EQ(fakecmd_run({"xdg-open", "http://127.0.0.1/"}).out, "opened");
    EXPECT_TRUE(std::filesystem::exists(fakes.program("xdg-open")));
  }
  EXPECT_EQ(std::string(std::getenv("PATH")), outer);
}

}  // namespace
