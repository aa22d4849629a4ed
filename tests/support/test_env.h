// Isolation of tests from the developer's machine and small fixture helpers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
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

// Holds work (a fake job on a pool thread) at a state the test wants to see
// until open(): a test that asserts a state on the way holds the work there
// instead of hoping to look before it ends. Opens when it dies, so a failing
// test never leaves a pool thread waiting.
class Gate {
 public:
  Gate() : opened_(promise_.get_future().share()) {}
  ~Gate() { open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open() {
    if (!open_) promise_.set_value();
    open_ = true;
  }
  // Blocks the calling thread until open(), for at most kPatience; copy it
  // into the held work (it outlives the gate).
  std::function<void()> waiter() const {
    return [opened = opened_] { (void)opened.wait_for(kPatience); };
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_;
  bool open_ = false;
};

}  // namespace test_env
