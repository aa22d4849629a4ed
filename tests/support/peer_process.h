// A peer program started by a test: its own process group, stdout and stderr
// collected as lines, stopped and reaped when the object dies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace peers {

class PeerProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is a path or a name looked up on PATH
    std::vector<std::pair<std::string, std::string>> env_set;
    std::filesystem::path cwd;  // empty: the test's own
  };

  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit PeerProcess(Options options);
  // Same as stop().
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until a line the program wrote (stdout or stderr) satisfies PRED,
  // checking the lines written so far first. Returns that line, or nullopt when
  // the program closed its output or BOUND passed first.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& pred,
                                           std::chrono::milliseconds bound);

  // Everything written so far, for failure messages.
  std::string output() const;

  // SIGTERM to the process group, up to GRACE for it to end, then SIGKILL to
  // the group; reaps the program. Idempotent.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

  // Exit status as waitpid reported it; nullopt while the program runs.
  std::optional<int> exit_status() const { return status_; }

 private:
  void read_loop(int fd, int wake);

  pid_t pid_ = -1;
  int wake_write_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace peers
