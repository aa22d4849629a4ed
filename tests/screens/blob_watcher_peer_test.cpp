#include "screens/blob_watcher.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "services/azurite_client.h"
#include "tests/support/azurite.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
namespace bw = screens::blob_watch;
using services::workflows::BlobTriggerEntry;

// Listings through the real Blob client at the port last given to use(),
// counted, and held while paused, so a test knows when a scan has happened
// and can put several uploads into one.
class Listings {
 public:
  void use(int port) { port_ = port; }
  bw::ListBlobs fn() {
    return [this](const std::string& container) {
      {
        std::unique_lock lock(mutex_);
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !paused_ || passes_ > 0; });
        --held_;
        if (paused_) --passes_;
        ++in_flight_;
      }
      auto listed = bw::azurite_list(port_)(container);
      std::lock_guard lock(mutex_);
      --in_flight_;
      ++(listed.ok() ? done_ : failed_);
      cv_.notify_all();
      return listed;
    };
  }
  // Waits up to WITHIN until N more listings than now have answered (FAILED: failed).
  bool wait_more(int n, bool failed = false, std::chrono::milliseconds within = test_env::kPatience) {
    std::unique_lock lock(mutex_);
    int& counter = failed ? failed_ : done_;
    const int target = counter + n;
    return cv_.wait_for(lock, within, [&] { return counter >= target; });
  }
  // Holds the next listings; returns once none is under way.
  bool pause() {
    std::unique_lock lock(mutex_);
    paused_ = true;
    passes_ = 0;
    return cv_.wait_for(lock, 20s, [&] { return in_flight_ == 0; });
  }
  // While paused: lets one listing through and waits until it has answered
  // (FAILED: failed).
  bool let_one(bool failed = false) {
    std::unique_lock lock(mutex_);
    int& counter = failed ? failed_ : done_;
    const int target = counter + 1;
    ++passes_;
    cv_.notify_all();
    return cv_.wait_for(lock, test_env::kPatience, [&] { return counter >= target; });
  }
  // Waits until a listing is held, so the thread has begun and ended its pause.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test_env::kPatience, [&] { return held_ > 0; });
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<int> port_ = 0;
  bool paused_ = false;
  int in_flight_ = 0;
  int held_ = 0;
  int passes_ = 0;
  int done_ = 0;
  int failed_ = 0;
};

azurite_client::BlobSettings settings_for(const peers::Azurite& a) {
  azurite_client::BlobSettings s;
  s.account_key = a.key();
  return s;
}

int watcher_threads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "vek-blob-watche") ++count;
  }
  return count;
}

// One Azurite for the suite; each case lists containers of its own names.
// A case that stops Azurite starts one of its own (own_azurite()).
class BlobWatcherPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared_ = new peers::Azurite(); }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    azurite_client::configure(settings_for(*shared_));
    port_ = shared_->blob_port();
    listings_.use(port_);
    bw::set_scan_interval(20ms);
    state_->set_flags(true, true);
  }
  void TearDown() override {
    listings_.resume();
    state_->stop();
    bw::set_scan_interval(3000ms);
    azurite_client::configure({});
  }

  void start(std::vector<BlobTriggerEntry> triggers) {
    auto [tx, rx] = rt::bounded<bw::BlobEvent>(bw::kEventSlots);
    rx_.emplace(std::move(rx));
    bw::start_thread(std::move(triggers), state_, std::move(tx), listings_.fn());
  }
  void upload(const std::string& container, const std::string& name) {
    auto done = azurite_client::upload_blob_bytes_sync(port_, container, name, "{}");
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<bw::BlobEvent> events() {
    std::vector<bw::BlobEvent> out;
    while (auto e = rx_->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  // A fresh Azurite for this case alone, which the blob client then uses.
  peers::Azurite& own_azurite() {
    azurite_ = std::make_unique<peers::Azurite>();
    azurite_client::configure(settings_for(*azurite_));
    port_ = azurite_->blob_port();
    listings_.use(port_);
    return *azurite_;
  }

  static inline peers::Azurite* shared_ = nullptr;
  std::unique_ptr<peers::Azurite> azurite_;
  int port_ = 0;  // the Azurite in use
  std::shared_ptr<bw::WatchState> state_ = std::make_shared<bw::WatchState>();
  Listings listings_;
  std::optional<rt::Receiver<bw::BlobEvent>> rx_;
};

TEST_F(BlobWatcherPeer, OldBlobsAndFolderMarkersAreSilentANewBlobIsReportedOnce) {
  ASSERT_TRUE(azurite_client::create_container(port_, "inbox"));
  upload("inbox", "old.json");
  start({{"orders", "inbox"}});
  ASSERT_TRUE(listings_.wait_more(3));
  EXPECT_TRUE(events().empty());  // what was there at the start is remembered, not reported

  upload("inbox", "incoming/.keep");
  ASSERT_TRUE(listings_.wait_more(3));
  EXPECT_TRUE(events().empty());

  // Three uploads between two scans: one report.
  ASSERT_TRUE(listings_.pause());
  upload("inbox", "a.json");
  upload("inbox", "b.json");
  upload("inbox", "c.json");
  listings_.resume();
  ASSERT_TRUE(listings_.wait_more(3));
  EXPECT_EQ(events(), (std::vector<bw::BlobEvent>{{"inbox", "orders"}}));
  ASSERT_TRUE(listings_.wait_more(3));
  EXPECT_TRUE(events().empty());
}

TEST_F(BlobWatcherPeer, TwoWorkflowsOnOneContainerAreBothReported) {
  ASSERT_TRUE(azurite_client::create_container(port_, "shared"));
  start({{"billing", "shared"}, {"orders", "shared"}});
  ASSERT_TRUE(listings_.wait_more(2));
  upload("shared", "invoice.json");
  ASSERT_TRUE(listings_.wait_more(4));
  // The upload may land between the two listings of one scan, so the two
  // reports may come from different scans, in either order.
  auto reported = events();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<bw::BlobEvent>{{"shared", "billing"}, {"shared", "orders"}}));
}

TEST_F(BlobWatcherPeer, NothingIsListedWhileAutoTriggerIsOffOrTheHostIsNotRunning) {
  ASSERT_TRUE(azurite_client::create_container(port_, "quiet"));
  state_->set_flags(false, true);
  start({{"orders", "quiet"}});
  ASSERT_TRUE(listings_.wait_more(1));  // the first listing remembers, whatever the flags
  upload("quiet", "while-off.json");
  // Off: no scan at all, so nothing is reported within many intervals.
  EXPECT_FALSE(listings_.wait_more(1, false, 400ms)) << "listed while auto-trigger was off";
  EXPECT_TRUE(events().empty());
  state_->set_flags(true, false);
  EXPECT_FALSE(listings_.wait_more(1, false, 400ms)) << "listed while the host was not running";
  EXPECT_TRUE(events().empty());
}

TEST_F(BlobWatcherPeer, AnAzuriteRestartReportsNothingOld) {
  own_azurite();
  ASSERT_TRUE(azurite_client::create_container(port_, "inbox"));
  upload("inbox", "one.json");
  upload("inbox", "two.json");
  start({{"orders", "inbox"}});
  ASSERT_TRUE(listings_.wait_more(2));
  azurite_->stop();
  ASSERT_TRUE(listings_.wait_more(2, true));  // listings fail while it is down
  // Back with the same blobs (a new instance holding what the old one had).
  ASSERT_TRUE(listings_.pause());
  own_azurite();
  ASSERT_TRUE(azurite_client::create_container(port_, "inbox"));
  upload("inbox", "one.json");
  upload("inbox", "two.json");
  listings_.resume();
  ASSERT_TRUE(listings_.wait_more(3));
  EXPECT_TRUE(events().empty());
  upload("inbox", "three.json");
  ASSERT_TRUE(listings_.wait_more(3));
  EXPECT_EQ(events(), (std::vector<bw::BlobEvent>{{"inbox", "orders"}}));
}

TEST_F(BlobWatcherPeer, AStoppedAzuriteIsAskedLessOftenAndOneAnswerBringsTheIntervalBack) {
  own_azurite();
  ASSERT_TRUE(azurite_client::create_container(port_, "inbox"));
  start({{"orders", "inbox"}});
  ASSERT_TRUE(listings_.wait_more(2));
  // One listing at a time from here; each held listing shows the pause before it.
  ASSERT_TRUE(listings_.pause());
  ASSERT_TRUE(listings_.wait_held());
  EXPECT_EQ(state_->last_pause(), 20ms);
  azurite_->stop();
  for (const auto expected : {40ms, 80ms, 80ms}) {  // doubled per refused scan, up to four intervals
    ASSERT_TRUE(listings_.let_one(true));
    ASSERT_TRUE(listings_.wait_held());
    EXPECT_EQ(state_->last_pause(), expected);
  }
  // Back (a new instance with the same container): one answer restores the
  // interval, and a new blob is reported as before.
  own_azurite();
  ASSERT_TRUE(azurite_client::create_container(port_, "inbox"));
  ASSERT_TRUE(listings_.let_one());
  ASSERT_TRUE(listings_.wait_held());
  EXPECT_EQ(state_->last_pause(), 20ms);
  upload("inbox", "after.json");
  ASSERT_TRUE(listings_.let_one());
  ASSERT_TRUE(listings_.wait_held());  // the scan that listed it has ended
  EXPECT_EQ(events(), (std::vector<bw::BlobEvent>{{"inbox", "orders"}}));
}

TEST_F(BlobWatcherPeer, TheThreadIsNamedAndEndsWhenStopped) {
  ASSERT_TRUE(azurite_client::create_container(port_, "named"));
  const int before = watcher_threads();
  start({{"orders", "named"}});
  ASSERT_TRUE(listings_.wait_more(1));
  EXPECT_EQ(watcher_threads(), before + 1);
  state_->stop();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (watcher_threads() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(watcher_threads(), before);
}

}  // namespace
