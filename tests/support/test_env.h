// Isolation of tests from the developer's machine and small fixture helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace test_env {

// The one bound on real waiting in tests (peers starting, pool jobs, pages
// answering): generous enough that only a real fault reaches it on a machine
// busy with other work. Test loops start with it as their real-time limit.
inline constexpr std::chrono::seconds kPatience{120};

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR at
// folders inside one fresh temporary folder. Called once by the test main.
void isolate_home();

// The isolated root made by isolate_home().
const std::filesystem::path& root();

// A new empty folder under the isolated TMPDIR; removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes TEXT to the relative path, creating parent folders.
  std::filesystem::path write(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Checks PRED every few milliseconds on this thread until it holds or BOUND
// of real time passed; returns PRED's last answer. For state that other
// processes or threads change (a peer's queue depth, a file a child writes).
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds bound = kPatience);

// Runs WORK on a thread of its own and waits at most BOUND for it; false when
// it is still running then (it is left running, detached: WORK must own
// everything it touches). Turns a hang into a test failure.
bool finishes_within(std::chrono::milliseconds bound, std::function<void()> work);

}  // namespace test_env
