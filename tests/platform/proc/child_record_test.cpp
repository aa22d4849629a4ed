#include "platform/proc/child_record.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/proc/child.h"
#include "platform/proc/identity.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A group leader ignoring SIGTERM with a worker that holds no port, as a
// host left behind by a crash is; its first line is the worker's pid.
struct Host {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> out;
  std::shared_ptr<proc::Child> child;

  Host() {
    auto spawned = proc::spawn(
        proc::Command{.argv = {"/bin/sh", "-c", "trap '' TERM; sleep 600 & echo $!; wait; wait"}}, [this](proc::Line l) {
          std::lock_guard lock(mutex);
          out.push_back(std::move(l.text));
          changed.notify_all();
        });
    EXPECT_TRUE(spawned.ok());
    if (spawned.ok()) child = std::move(*spawned);
  }
  pid_t worker() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return !out.empty(); });
    return std::stoi(out.front());
  }
};

void write_record(const fs::path& file, const proc::Identity& owner, pid_t child, std::uint64_t started) {
  std::ofstream(file) << "owner " << owner.pid << ' ' << owner.started << ' ' << owner.boot << '\n'
                      << "child " << child << ' ' << started << '\n';
}

bool runs(pid_t pid) { return proc::process_stat(pid).has_value(); }

TEST(ChildRecord, TheNextStartEndsWhatAnEndedRunLeftAndNothingElse) {
  enum class Left { LeaderAndWorker, WorkerAlone, OwnerStillRuns, PidReused };
  struct Case {
    const char* name;
    Left left;
    std::size_t ended;  // lines
  } cases[] = {
      {"the leader and its worker", Left::LeaderAndWorker, 2},
      {"a worker whose leader died", Left::WorkerAlone, 1},
      {"a run that still runs", Left::OwnerStillRuns, 0},
      {"a pid another process took", Left::PidReused, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_env::TempDir temp;
    Host host;
    ASSERT_TRUE(host.child);
    const pid_t leader = host.child->pid();
    const pid_t worker = host.worker();
    const auto leader_id = proc::identity_of(leader);
    ASSERT_TRUE(leader_id);
    proc::Identity owner = proc::self_identity();
    owner.started += 1;  // this pid, but a process that ended
    std::uint64_t started = leader_id->started;
    std::optional<Host> live_owner;
    switch (c.left) {
      case Left::LeaderAndWorker: break;
      case Left::WorkerAlone:
        ASSERT_EQ(::kill(leader, SIGKILL), 0);
        // Reaped; the worker keeps the pipes open.
        ASSERT_TRUE(test_env::eventually([&] { return !host.child->running(); }));
        break;
      case Left::OwnerStillRuns:
        live_owner.emplace();
        owner = *proc::identity_of(live_owner->child->pid());
        break;
      case Left::PidReused: started -= 1; break;
    }
    const fs::path file = temp.path() / "run.children";
    write_record(file, owner, leader, started);

    const auto lines = proc::end_left_children(temp.path(), 100ms);
    EXPECT_EQ(lines.size(), c.ended) << testing::PrintToString(lines);
    if (c.ended == 0) {
      EXPECT_TRUE(runs(worker));
      continue;
    }
    const std::string named = "(process " + std::to_string(worker) + ")";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(named) != std::string::npos; }))
        << testing::PrintToString(lines);
    EXPECT_TRUE(test_env::eventually([&] { return !runs(worker) && !runs(leader); }));
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
