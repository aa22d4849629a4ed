/*
 * Polls blob containers for names absent from the previous listing and follows a workflow run when
 * one appears. The thread from start_thread runs watch, which sends container and workflow pairs
 * through a bounded channel to the auto_trigger coroutine. WatchState joins the two sides: stop
 * and use_flags change it under its mutex, and the thread sleeps on it between scans. A first
 * listing before any wait sets the baseline, so blobs it finds trigger nothing.
 */
#include "screens/blob_watcher.h"

#include <sys/prctl.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "handlers/run_follow.h"
#include "platform/rt/thread.h"
#include "platform/ui/hooks.h"
#include "services/azurite_client.h"
#include "utils/utils.h"

namespace screens::blob_watch {

namespace {

using services::LogLevel;
using services::process::ServiceState;

// Atomic because the watch thread reads it before each wait while set_scan_interval may be called
// elsewhere; a new value applies from the next wait.
std::atomic<long long>& interval_ms() {
  static std::atomic<long long> value{3000};
  return value;
}

constexpr int kMostBackOffDoublings = 2;

// Only a marker inside a folder matches: "a/.keep" does, a bare ".keep" does not.
bool is_keep_marker(const std::string& name) { return name.ends_with("/.keep"); }

// The flag tells a container listed as empty from one never listed. In the first a new blob is an
// event; in the second the first successful listing only becomes the baseline.
struct Remembered {
  bool known = false;  // listed successfully at least once
  std::unordered_set<std::string> names;
};

// The listed names without the folder markers, or nothing when the listing failed.
std::optional<std::unordered_set<std::string>> current_names(const ListBlobs& list, const std::string& container) {
  auto listed = list(container);
  if (!listed.ok()) return std::nullopt;
  std::unordered_set<std::string> names;
  for (auto& name : *listed) {
    if (!is_keep_marker(name)) names.insert(std::move(name));
  }
  return names;
}

// An emulator that answers no listing is asked ever less often, up to a few
// intervals apart; one answer brings the interval back.
std::chrono::milliseconds backed_off(std::chrono::milliseconds interval, int refused_scans) {
  // At 3000 ms, no refused scan gives 3 s, one gives 6 s, and two or more give 12 s.
  return interval * (1 << std::min(refused_scans, kMostBackOffDoublings));
}

void watch(const std::vector<services::workflows::BlobTriggerEntry>& triggers, WatchState& state,
           rt::BoundedSender<BlobEvent>& tx, const ListBlobs& list) {
  // Keyed by container and workflow, so two workflows on one container each keep their own memory
  // and each get an event.
  std::map<BlobEvent, Remembered> seen;
  for (const auto& t : triggers) {
    auto names = current_names(list, t.container_path);
    auto& entry = seen[{t.container_path, t.workflow}];
    if (names) entry = Remembered{true, std::move(*names)};
  }
  int refused_scans = 0;
  while (!state.wait_next_scan(backed_off(scan_interval(), refused_scans))) {
    // With no triggers nothing could answer, so such a scan counts as answered and does not
    // lengthen the pause.
    bool answered = triggers.empty();
    for (const auto& t : triggers) {
      // Checked before each listing, so a stop is noticed without going through the remaining
      // containers.
      if (state.stopped()) return;
      auto names = current_names(list, t.container_path);
      if (!names) continue;  // keep what was remembered: a restart reports nothing old
      answered = true;
      BlobEvent key{t.container_path, t.workflow};
      auto& entry = seen[key];
      bool fresh = false;
      if (entry.known) {
        for (const auto& name : *names) {
          if (!entry.names.contains(name)) {
            fresh = true;
            break;
          }
        }
      }
      // The whole set is replaced, so a name that was missing in one scan counts as new when it
      // returns. Several new names in one scan still make a single event.
      entry = Remembered{true, std::move(*names)};
      if (fresh) tx.try_send(std::move(key));
    }
    refused_scans = answered ? 0 : refused_scans + 1;
  }
}

}  // namespace

void WatchState::stop() {
  {
    // Changing the flag under the lock keeps the waiter from missing the notification between
    // testing its condition and going to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
}

bool WatchState::stopped() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void WatchState::set_flags(bool auto_trigger, bool func_running) {
  {
    std::lock_guard lock(mutex_);
    auto_trigger_ = auto_trigger;
    func_running_ = func_running;
  }
  cv_.notify_all();
}

// The first wait lasts the full pause and only stop() cuts it short; a flag change does not. The
// second holds the thread while either flag is off. Nothing is listed meanwhile, so the names
// remembered from before stay the baseline for the next scan.
bool WatchState::wait_next_scan(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  last_pause_ = d;
  if (cv_.wait_for(lock, d, [this] { return stop_; })) return true;
  cv_.wait(lock, [this] { return stop_ || (auto_trigger_ && func_running_); });
  return stop_;
}

std::chrono::milliseconds WatchState::last_pause() const {
  std::lock_guard lock(mutex_);
  return last_pause_;
}

void set_scan_interval(std::chrono::milliseconds interval) { interval_ms() = interval.count(); }
std::chrono::milliseconds scan_interval() { return std::chrono::milliseconds(interval_ms().load()); }

ListBlobs azurite_list(int port) {
  return [port](const std::string& container) -> Result<std::vector<std::string>> {
    auto blobs = azurite_client::list_blobs(port, container);
    // The failure is passed on rather than turned into an empty list, which would make every
    // existing blob look new at the next good listing.
    if (!blobs.ok()) return blobs.failure();
    std::vector<std::string> names;
    names.reserve(blobs->size());
    for (auto& blob : *blobs) names.push_back(std::move(blob.name));
    return names;
  };
}

void start_thread(std::vector<services::workflows::BlobTriggerEntry> triggers, std::shared_ptr<WatchState> state,
                  rt::BoundedSender<BlobEvent> tx, ListBlobs list) {
  // The closure owns the triggers, sender and lister and shares the state, so the thread depends
  // on nothing of the caller's. It is mutable because watch takes the sender by non-const
  // reference.
  rt::start_thread([triggers = std::move(triggers), state = std::move(state), tx = std::move(tx),
                    list = std::move(list)]() mutable {
    // The kernel keeps 15 characters of a thread name.
    ::prctl(PR_SET_NAME, "vek-blob-watcher", 0, 0, 0);
    watch(triggers, *state, tx, list);
  });
}

// Hands the thread plain copies of the two values, so that it never reads the session's own state.
void use_flags(const session::ProjectSession& s, const std::shared_ptr<WatchState>& state) {
  ui::use_effect([auto_trigger = s.runs.auto_trigger, func_state = s.local.func_state, state] {
    state->set_flags(auto_trigger.get(), func_state.get() == ServiceState::Running);
  });
}

rt::Task<void> auto_trigger(session::Runs runs, utils::Console log, std::string management_base,
                            rt::Receiver<BlobEvent> rx, rt::Scope& scope) {
  while (auto event = co_await rx.recv()) {
    const std::string container = event->first;
    const std::string workflow = event->second;
    // An event for a workflow already being followed is dropped, not kept for later.
    if (runs.running_workflows.peek().contains(workflow)) continue;
    utils::make_push(log)("⚡ Auto: new blob in '" + container + "' → watching " + workflow + "…", LogLevel::Info);
    const std::string since = handlers::workflow_run::mark_triggered(runs, workflow, std::chrono::system_clock::now());
    handlers::workflow_run::RunningHold hold(runs.running_workflows, workflow);
    handlers::workflow_run::FollowRequest follow{management_base, workflow, since, false, false,
                                                 handlers::workflow_run::follow_cells(runs, log)};
    // Spawned rather than awaited, so the loop can take the next event while this run is followed.
    // The hold moves along, as it would otherwise end with this iteration.
    scope.spawn(handlers::workflow_run::follow_run(std::move(follow), std::move(hold)));
  }
}

}  // namespace screens::blob_watch
