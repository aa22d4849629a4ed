/*
 * Checks what the program sets up at its start: the tool search path, the window's icon and
 * settings, and the crash log. The plain helpers are called directly and their results compared.
 * The fault tests install the handler on a log in a temporary folder, cause a fault and read the
 * record from the file. Where the fault ends the process, it happens in a death test's child, and
 * the parent reads the log left on disk.
 */
#include "main/startup.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "platform/text/regex.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using shell::extended_path;

// Old entries are compared without the spaces around them, yet the old text is kept as it was: "
// /opt/homebrew/bin :/bin" gains only "/x:" in front. Empty entries stay too, so "::/a::" becomes
// "/c:::/a::".
TEST(StartupTest, ExtendedPathPrependsOnlyMissingFolders) {
  struct Case {
    std::optional<std::string_view> old;
    std::vector<fs::path> extra;
    // No value means that there is nothing to add, which is not the same as an empty path.
    std::optional<std::string> expected;
  } cases[] = {
      {"/usr/bin:/bin", {"/opt/homebrew/bin", "/usr/bin"}, "/opt/homebrew/bin:/usr/bin:/bin"},
      {" /opt/homebrew/bin :/bin", {"/opt/homebrew/bin", "/x"}, "/x: /opt/homebrew/bin :/bin"},
      {std::nullopt, {"/only"}, "/only"},
      {"", {"/a", "/b"}, "/a:/b"},
      {"/a:/b", {"/b", "/a"}, std::nullopt},
      {"/a", {}, std::nullopt},
      {"::/a::", {"/c"}, "/c:::/a::"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extended_path(c.old, c.extra), c.expected) << c.old.value_or("(unset)");
  }
}

TEST(StartupTest, IconPixels) {
  auto icon = shell::window_icon();
  ASSERT_EQ(icon.width, 64);
  ASSERT_EQ(icon.pixels.size(), 64u * 64 * 4);
  // The two corners are fully transparent but still carry a colour, so all four channels are
  // compared.
  struct Case {
    int x, y;
    std::array<int, 4> rgba;
  } cases[] = {
      {0, 0, {0, 120, 212, 0}},       {63, 63, {19, 90, 172, 0}},   {16, 32, {255, 255, 255, 255}},
      {32, 32, {255, 255, 255, 255}}, {32, 40, {11, 103, 189, 255}}, {24, 25, {255, 255, 255, 255}},
      {40, 25, {10, 104, 191, 255}},
  };
  for (const auto& c : cases) {
    // Pixels lie row by row, four bytes each: (16, 32) starts at (32 * 64 + 16) * 4 = 8256.
    const auto* px = &icon.pixels[(static_cast<size_t>(c.y) * 64 + static_cast<size_t>(c.x)) * 4];
    EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}), c.rgba) << c.x << "," << c.y;
  }
}

TEST(StartupTest, WindowConfigIsTheSameForEveryWindow) {
  auto a = shell::window_config("/d");
  auto b = shell::window_config("/d");
  EXPECT_EQ(a.window.title, "VEK Workbench 0.5.24");
  EXPECT_EQ(a.window.width, 1280);
  EXPECT_EQ(a.window.height, 820);
  EXPECT_EQ(a.window.icon->pixels, b.window.icon->pixels);
  EXPECT_EQ(a.data_dir, fs::path("/d"));
}

TEST(StartupTest, CrashRecordsAreAppendedWithALocalTimeStamp) {
  test_env::TempDir dir;
  fs::path log = dir.path() / "crash.log";
  shell::append_crash_record(log, "vek-runner starting");
  shell::append_crash_record(log, "vek-runner starting");
  text::Regex line(R"((\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] vek-runner starting\n){2})");
  EXPECT_TRUE(line.matches(test_env::read_file(log))) << test_env::read_file(log);
  shell::append_crash_record(dir.path() / "missing" / "crash.log", "ignored");  // no folder: no fault
}

TEST(StartupTest, PanicReports) {
  EXPECT_EQ(shell::panic_report("src/a.cpp:3:7", "boom"), "panicked at src/a.cpp:3:7:\nboom");
  // Without a message the closing colon and the line break are left out as well.
  EXPECT_EQ(shell::panic_report("src/a.cpp:3:7", ""), "panicked at src/a.cpp:3:7");
}

TEST(StartupTest, ExceptionInATaskWritesATwoLineRecordAndOnlyThatTaskEnds) {
  test_env::TempDir dir;
  fs::path log = dir.path() / "crash.log";
  shell::install_fault_handler(log);
  rt::TestLoop loop;
  rt::Scope scope;
  bool other_ran = false;
  scope.spawn([]() -> rt::Task<void> {
    // The co_return below is never reached, but it makes the lambda a coroutine. Without it the
    // exception would leave the call itself, before spawn had a task.
    throw std::runtime_error("disk on fire");
    co_return;
  }());
  // The flag is a parameter, not a capture: captures live in the lambda object, which is gone by
  // the time the loop runs the task.
  scope.spawn([](bool& ran) -> rt::Task<void> {
    ran = true;
    co_return;
  }(other_ran));
  loop.run_until_idle();
  EXPECT_TRUE(other_ran);
  text::Regex record(R"(\[[^\]]+\] PANIC: panicked at [^\n]*startup_test\.cpp:\d+:\d+:\ndisk on fire\n)");
  EXPECT_TRUE(record.matches(test_env::read_file(log))) << test_env::read_file(log);
  // The hook outlasts this test's folder, so it is cleared before other tests run.
  rt::set_panic_hook({});
}

TEST(StartupTest, FatalSignalWritesARecordAndStillEndsTheProcess) {
  test_env::TempDir dir;
  fs::path log = dir.path() / "crash.log";
  // The child takes the handler and the signal with it. "^$" also demands that it prints nothing
  // to stderr.
  EXPECT_EXIT(
      {
        shell::install_fault_handler(log);
        ::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "^$");
  text::Regex record(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] PANIC: panicked at signal 11 \(SIGSEGV\)\n)");
  EXPECT_TRUE(record.matches(test_env::read_file(log))) << test_env::read_file(log);
}

// A handler installed after ours that passes the signal on to it and then
// returns, as the web engine's does.
struct sigaction g_chained {};
// SIG_DFL and SIG_IGN are markers, not functions that can be called.
void chaining_handler(int sig) {
  if (g_chained.sa_handler != SIG_DFL && g_chained.sa_handler != SIG_IGN) g_chained.sa_handler(sig);
}

TEST(StartupTest, FatalSignalEndsTheProcessWhenAnotherHandlerChainsToOurs) {
  for (int sig : {SIGSEGV, SIGBUS}) {
    test_env::TempDir dir;
    fs::path log = dir.path() / "crash.log";
    EXPECT_EXIT(
        {
          ::alarm(10);  // a process that keeps spinning dies by SIGALRM instead
          shell::install_fault_handler(log);
          struct sigaction chain {};
          chain.sa_handler = chaining_handler;
          sigemptyset(&chain.sa_mask);
          ::sigaction(sig, &chain, &g_chained);
          ::raise(sig);
        },
        ::testing::KilledBySignal(sig), "^$")
        << sig;
    const std::string name = sig == SIGSEGV ? "SIGSEGV" : "SIGBUS";
    // The number is taken from sig because SIGBUS is numbered differently across systems.
    text::Regex record(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] PANIC: panicked at signal )" + std::to_string(sig) +
                       R"( \()" + name + R"(\)\n)");
    EXPECT_TRUE(record.matches(test_env::read_file(log)))
        << test_env::read_file(log);
  }
}

TEST(StartupTest, UncaughtExceptionWritesItsMessageWithoutTheDefaultReport) {
  test_env::TempDir dir;
  fs::path log = dir.path() / "crash.log";
  // An exception that leaves a thread's function calls std::terminate, so join never returns and
  // the child ends by SIGABRT. The empty stderr shows that the usual terminate message was not
  // printed.
  EXPECT_EXIT(
      {
        shell::install_fault_handler(log);
        std::thread([] { throw std::logic_error("worker broke"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  text::Regex record(R"(\[[^\]]+\] PANIC: panicked at thread \d+:\nworker broke\n)");
  EXPECT_TRUE(record.matches(test_env::read_file(log))) << test_env::read_file(log);
}

}  // namespace
