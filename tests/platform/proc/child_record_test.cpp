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
constexpr const char* kHost = "trap '' TERM; sleep 600 & echo $!; wait; wait";
// A group of another session whose leader has gone, left with a member.
constexpr const char* kForeignGroup = "exec setsid /bin/sh -c 'sleep 600 & echo $!'";

struct Host {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> out;
  std::shared_ptr<proc::Child> child;

  explicit Host(const char* script = kHost) {
    auto spawned = proc::spawn(
        proc::Command{.argv = {"/bin/sh", "-c", script}}, [this](proc::Line l) {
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

// As a run in this session writes it.
void write_record(const fs::path& file, const proc::Identity& owner, pid_t child, std::uint64_t started) {
  std::ofstream(file) << "owner " << owner.pid << ' ' << owner.started << ' ' << owner.boot << '\n'
                      << "child " << child << ' ' << started << ' ' << ::getsid(0) << '\n';
}

bool runs(pid_t pid) { return proc::process_stat(pid).has_value(); }

TEST(ChildRecord, TheNextStartEndsWhatAnEndedRunLeftAndNothingElse) {
  enum class Left { LeaderAndWorker, WorkerAlone, OwnerStillRuns, PidReused, GroupIdReused };
  struct Case {
    const char* name;
    Left left;
    std::size_t ended;  // lines
  } cases[] = {
      {"the leader and its worker", Left::LeaderAndWorker, 2},
      {"a worker whose leader died", Left::WorkerAlone, 1},
      {"a run that still runs", Left::OwnerStillRuns, 0},
      {"a pid another process took", Left::PidReused, 0},
      {"a group id another session's group took", Left::GroupIdReused, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_env::TempDir temp;
    Host host(c.left == Left::GroupIdReused ? kForeignGroup : kHost);
    ASSERT_TRUE(host.child);
    pid_t leader = host.child->pid();
    const pid_t worker = host.worker();
    if (c.left == Left::GroupIdReused) {
      // The recorded child's pid is the group id of a worker started after it.
      const auto member = proc::process_stat(worker);
      ASSERT_TRUE(member);
      leader = member->group;
      ASSERT_TRUE(test_env::eventually([&] { return !runs(leader); }));
    }
    const auto leader_id = c.left == Left::GroupIdReused ? proc::identity_of(worker) : proc::identity_of(leader);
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
      case Left::GroupIdReused: break;
    }
    const fs::path file = temp.path() / "run.children";
    write_record(file, owner, leader, started);

    const auto lines = proc::end_left_children(temp.path(), 100ms);
    EXPECT_EQ(lines.size(), c.ended) << testing::PrintToString(lines);
    if (c.ended == 0) {
      EXPECT_TRUE(runs(worker));
      if (c.left == Left::GroupIdReused) ::kill(-leader, SIGKILL);
      continue;
    }
    const std::string named = "(process " + std::to_string(worker) + ")";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(named) != std::string::npos; }))
        << testing::PrintToString(lines);
    // Gone by the return, so nothing they held is still taken.
    EXPECT_FALSE(runs(worker));
    EXPECT_FALSE(runs(leader));
    EXPECT_FALSE(fs::exists(file));
  }
}

}  // namespace
