#include "platform/json/atomic_file.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesContentsAndKeepsTheMode) {
  test_env::TempDir dir;
  auto path = dir.write("settings.json", "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(jsonio::write_file_atomic(path, "new", fs::perms(0644)).ok());
  EXPECT_EQ(test_env::read_file(path), "new");
  EXPECT_EQ(mode_of(path), 0600u) << "an existing file keeps its mode, mode_if_new is ignored";
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(AtomicFile, NewFilesGetTheRequestedModeOrTheUmaskDefault) {
  test_env::TempDir dir;
  ASSERT_TRUE(jsonio::write_file_atomic(dir.path() / "secret.json", "{}", fs::perms(0600)).ok());
  EXPECT_EQ(mode_of(dir.path() / "secret.json"), 0600u);
  ASSERT_TRUE(jsonio::write_file_atomic(dir.path() / "wide.sh", "x", fs::perms(0755)).ok());
  EXPECT_EQ(mode_of(dir.path() / "wide.sh"), 0755u);

  mode_t old_mask = ::umask(022);
  auto plain = jsonio::write_file_atomic(dir.path() / "plain.json", "", std::nullopt);
  ::umask(old_mask);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(mode_of(dir.path() / "plain.json"), 0644u);
  EXPECT_EQ(test_env::read_file(dir.path() / "plain.json"), "");
}

TEST(AtomicFile, WritingThroughASymlinkReplacesTheTargetAndKeepsTheLink) {
  test_env::TempDir dir;
  auto target = dir.write("real.json", "old");
  fs::create_symlink("real.json", dir.path() / "link.json");
  ASSERT_TRUE(jsonio::write_file_atomic(dir.path() / "link.json", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
  EXPECT_EQ(test_env::read_file(target), "new");
}

TEST(AtomicFile, FailuresNameTheFileAndLeaveNoTemporaryBehind) {
  test_env::TempDir dir;
  auto missing_folder = dir.path() / "nowhere" / "x.json";
  auto r = jsonio::write_file_atomic(missing_folder, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not write " + missing_folder.string() + ": No such file or directory");

  fs::create_directory(dir.path() / "sub");
  EXPECT_FALSE(jsonio::write_file_atomic(dir.path() / "sub", "x").ok());

  // A write that runs out of space midway (file size limit in a child).
  auto path = dir.write("data.json", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto res = jsonio::write_file_atomic(path, std::string(100000, 'n'));
    bool named = !res.ok() && res.error() == "Could not write " + path.string() + ": File too large";
    _exit(named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test_env::read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.json", "sub"}));
}

// Kills the writer as soon as it has started filling its temporary file (seen
// through inotify, no timing involved): the target holds either the old or the
// new contents in full, never a prefix.
TEST(AtomicFile, AWriterKilledMidwayLeavesOldOrNewContents) {
  test_env::TempDir dir;
  const std::string old_text(1 << 20, 'o');
  const std::string new_text(32 << 20, 'n');
  auto path = dir.write("big.json", old_text);
  for (int round = 0; round < 3; ++round) {
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MODIFY), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)jsonio::write_file_atomic(path, new_text);
      _exit(0);
    }
    alignas(inotify_event) char buffer[4096];
    bool saw_temp_write = false;
    while (!saw_temp_write) {
      ssize_t n = read(watch, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0 && std::string(event->name) != "big.json") saw_temp_write = true;
        p += sizeof(inotify_event) + event->len;
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(watch);

    std::string now = test_env::read_file(path);
    EXPECT_TRUE(now == old_text || now == new_text) << "torn file of " << now.size() << " bytes";
    for (auto& name : names_in(dir.path())) {
      if (name != "big.json") fs::remove(dir.path() / name);  // a killed writer cannot clean up
    }
    ASSERT_TRUE(jsonio::write_file_atomic(path, old_text).ok());
  }
}

}  // namespace
