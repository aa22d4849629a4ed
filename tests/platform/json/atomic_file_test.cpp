/*
 * Checks jsonio::write_file_atomic() on real files in a temporary folder, looking after a write at
 * the target's text, its mode and the names left in the folder. The call fills a temporary file
 * beside the target and renames it into place, and the tests cover what can disturb that: a size
 * limit, a killed writer, leftovers of earlier writers and several writers at once. Forked
 * children do the writes that need a limit or a kill, so that the test process itself goes on.
 */
#include "platform/json/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Dot files are listed too, so a temporary file left behind shows up. The names are sorted because
// directory order is unspecified, and the expected lists have to be sorted as well.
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

  // The umask belongs to the whole process, so it is put back before the ASSERT can leave the
  // test. 0666 without 022 gives the 0644 expected below.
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
  // The link's target is relative and resolves against the link's own folder. A rename onto the
  // link's path would replace the link itself, so the write has to find the real file first.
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
  // A child takes the limit, because it holds for the whole process and a lowered hard limit
  // cannot be raised again without privilege.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, write() fails with EFBIG, "File too large", once 4096 of the 100000 bytes are in
    // the file.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto res = jsonio::write_file_atomic(path, std::string(100000, 'n'));
    bool named = !res.ok() && res.error() == "Could not write " + path.string() + ": File too large";
    // _exit() skips destructors and exit handlers, TempDir's destructor among them, which are the
    // parent's to run. The result travels as the exit status, since a gtest failure recorded in
    // the child would not reach the parent.
    _exit(named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(test_env::read_file(path), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"data.json", "sub"}));
}

// A read-only file stays as it is, also for root, whose rename could replace it.
TEST(AtomicFile, AReadOnlyFileIsRefusedAndKept) {
  test_env::TempDir dir;
  auto path = dir.write("local.settings.json", "{}\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto r = jsonio::write_file_atomic(path, "{\"changed\": true}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not write " + path.string() + ": local.settings.json is read-only, so nothing was written");
  EXPECT_EQ(test_env::read_file(path), "{}\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"local.settings.json"}));
}

// Kills the writer as soon as it has started filling its temporary file (seen
// through inotify, no timing involved): the target holds either the old or the
// new contents in full, never a prefix.
TEST(AtomicFile, AWriterKilledMidwayLeavesOldOrNewContents) {
  test_env::TempDir dir;
  const std::string old_text(1 << 20, 'o');
  // 32 MiB take long enough to write that the kill tends to land midway; if the writer wins, the
  // new text is accepted too.
  const std::string new_text(32 << 20, 'n');
  auto path = dir.write("big.json", old_text);
  for (int round = 0; round < 3; ++round) {
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is in place before the fork, so the writer's first write cannot be missed.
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
      // Events vary in length: a fixed header, then len bytes of name padded with NULs, which
      // std::string drops by stopping at the first.
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0 && std::string(event->name) != "big.json") saw_temp_write = true;
        p += sizeof(inotify_event) + event->len;
      }
    }
    // The child has not been reaped yet, so its pid cannot have passed to another process even if
    // it has already exited.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(watch);

    std::string now = test_env::read_file(path);
    EXPECT_TRUE(now == old_text || now == new_text) << "torn file of " << now.size() << " bytes";
    // A killed writer cannot clean up; the next write of the file does.
    ASSERT_TRUE(jsonio::write_file_atomic(path, old_text).ok());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"big.json"});
  }
}

TEST(AtomicFile, TheNextWriteRemovesOnlyLeftoversOfTheSameFile) {
  test_env::TempDir dir;
  // A leftover is ".config.json.tmp-" and exactly 16 lowercase hex digits; the names in the second
  // list do not fit this and have to stay.
  const std::vector<std::string> leftovers = {".config.json.tmp-0123456789abcdef", ".config.json.tmp-fedcba9876543210"};
  const std::vector<std::string> others = {
      ".config.json.tmp-0123456789ABCDEF",   // not a suffix we make
      ".config.json.tmp-0123456789abcde",    // one digit short
      ".config.json.tmp-0123456789abcdef0",  // one digit long
      ".config.json.bad.tmp-0123456789abcdef",
      ".other.json.tmp-0123456789abcdef",
      "config.json.tmp-0123456789abcdef",
      "config.json.bad",
  };
  for (const auto& name : leftovers) dir.write(name, "partial");
  for (const auto& name : others) dir.write(name, "keep");
  // These two names fit the pattern, so only their type keeps them: a directory and a symlink are
  // not regular files. The link points at config.json.bad, whose text is checked at the end.
  fs::create_directory(dir.path() / ".config.json.tmp-00000000000000aa");  // not a file
  fs::create_symlink(dir.path() / "config.json.bad", dir.path() / ".config.json.tmp-00000000000000bb");

  ASSERT_TRUE(jsonio::write_file_atomic(dir.path() / "config.json", "{}").ok());
  std::vector<std::string> expected = others;
  expected.push_back(".config.json.tmp-00000000000000aa");
  expected.push_back(".config.json.tmp-00000000000000bb");
  expected.push_back("config.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(test_env::read_file(dir.path() / "config.json.bad"), "keep");
}

// A live writer holds an exclusive lock on its temporary file until it is
// renamed: another write of the same file leaves that file alone, and once
// the lock is gone the next write removes it.
TEST(AtomicFile, TheTemporaryFileOfALiveWriterIsLeftAlone) {
  test_env::TempDir dir;
  auto path = dir.write("data.json", "old");
  auto temp = dir.write(".data.json.tmp-00112233445566ff", "half written");
  int fd = ::open(temp.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock() lock belongs to the open file description, so it counts against a separate open() in
  // this same process as it would against another one. Closing its only descriptor drops it.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(jsonio::write_file_atomic(path, "mine").ok());
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(test_env::read_file(temp), "half written");

  ::close(fd);  // the writer is gone
  ASSERT_TRUE(jsonio::write_file_atomic(path, "again").ok());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.json"});
  EXPECT_EQ(test_env::read_file(path), "again");
}

// Writers of one file in several threads at once: none loses its temporary
// file to another's clean-up, and nothing is left behind.
TEST(AtomicFile, ConcurrentWritersOfOneFileAllSucceed) {
  test_env::TempDir dir;
  auto path = dir.path() / "shared.json";
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run. The file does not exist at
    // first, so the 4 x 200 = 800 writes also compete to create it.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (!jsonio::write_file_atomic(path, std::to_string(t)).ok()) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

}  // namespace
