// The blob-trigger watcher of the main screen. The Functions host starts a
// blob-triggered workflow itself when its container receives a file; to show
// such runs without Run, a thread ("vek-blob-watche", the kernel keeps 15
// characters of "vek-blob-watcher") lists the trigger containers in Azurite
// while auto-trigger is on and the host runs, and reports each (container,
// workflow) whose container received a blob not seen before. A UI task of the
// screen then follows the run as after a manual run.
//
// Remembered sets are kept per (container, workflow), so two workflows on one
// container are both followed. A listing that fails keeps the remembered set
// (an Azurite restart reports nothing old); a container is first remembered
// at its first successful listing, silently. Names ending in "/.keep" are
// never counted. The thread ends when its screen goes (stop()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/channel.h"
#include "platform/rt/task.h"
#include "services/workflow_scan.h"
#include "session/project_session.h"
#include "utils/utils.h"

namespace screens::blob_watch {

// (container, workflow).
using BlobEvent = std::pair<std::string, std::string>;
// The blob names of a container's first listing page. Blocking.
using ListBlobs = std::function<Result<std::vector<std::string>>(const std::string& container)>;

inline constexpr std::size_t kEventSlots = 16;

// What the screen and its thread share. Thread-safe.
class WatchState {
 public:
  // Whether auto-trigger is on and whether the host runs; a change wakes a
  // thread that waits for both to hold.
  void set_flags(bool auto_trigger, bool func_running);

  // Ends the thread at its next wait (it may finish a listing first).
  void stop();
  bool stopped() const;
  // Waits D, then for as long as the flags do not both hold, or until stop();
  // true when stopped. A thread with nothing to scan sleeps without waking.
  bool wait_next_scan(std::chrono::milliseconds d);
  // The pause the thread last began (zero before its first), so a caller can
  // see it back off.
  std::chrono::milliseconds last_pause() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool auto_trigger_ = true;
  bool func_running_ = false;
  std::chrono::milliseconds last_pause_{0};
};

// Pause between scans (3 s); tests shorten it. Any thread.
void set_scan_interval(std::chrono::milliseconds interval);
std::chrono::milliseconds scan_interval();
// Azurite's listing through the Blob client, at PORT (its blob port).
ListBlobs azurite_list(int port);

// Starts the named thread over TRIGGERS (sorted by workflow), listing
// through LIST. It remembers each container's blobs at once, whatever the
// flags, then scans every interval (up to four apart while no listing is
// answered, as against a stopped emulator) while both flags hold (and sleeps while
// they do not), offering each new-blob pair to TX without waiting (a full or
// closed channel drops it). Any thread.
void start_thread(std::vector<services::workflows::BlobTriggerEntry> triggers, std::shared_ptr<WatchState> state,
                  rt::BoundedSender<BlobEvent> tx, ListBlobs list);

// Copies Runs::auto_trigger and whether func runs into STATE now and
// whenever either changes. UI thread, inside a component or effect.
void use_flags(const session::ProjectSession& s, const std::shared_ptr<WatchState>& state);

// Receives the thread's pairs until the channel closes; for each workflow
// that is not already followed: one console line on LOG, the runs-since mark,
// the run-history set, a running hold, the trigger time, then follows the run
// through the management API at MANAGEMENT_BASE as a task of SCOPE (the
// session's, which must outlive this task). UI task.
rt::Task<void> auto_trigger(session::Runs runs, utils::Console log, std::string management_base,
                            rt::Receiver<BlobEvent> rx, rt::Scope& scope);

}  // namespace screens::blob_watch
