// The loop core: ready queue, timers, the cross-thread inbox and the registry
// of the process's one UI-thread loop. See internal/core.h.
#include "platform/rt/internal/core.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "platform/rt/loop.h"

namespace rt::detail {
namespace {

// The registry outlives every loop and every pool thread: it is never freed,
// so a post from a pool thread during exit finds a valid (empty) slot.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<Inbox> inbox;  // of the current loop; guarded by mutex
  Core* core = nullptr;          // read and written on the UI thread only
  // Written under mutex; read without it by on_ui_thread(), which the
  // reactive cells ask on every tracked read and write.
  std::atomic<std::thread::id> ui_thread;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

bool Inbox::push(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
  if (wakeup_) wakeup_();
  return true;
}

void Inbox::take(std::deque<std::function<void()>>& out) {
  std::lock_guard lock(mutex_);
  for (auto& fn : queue_) out.push_back(std::move(fn));
  queue_.clear();
}

bool Inbox::empty() {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

bool Inbox::wait_until(Clock::time_point real_deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, real_deadline, [&] { return !queue_.empty() || closed_; }) &&
         !queue_.empty();
}

void Inbox::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  // DROPPED is destroyed here, outside the lock: the closures may free states.
}

Core::Core(bool virtual_clock, std::function<void()> wakeup)
    : inbox(std::make_shared<Inbox>(std::move(wakeup))),
      ui_thread(std::this_thread::get_id()),
      virtual_clock_(virtual_clock),
      origin_(Clock::now()),
      virtual_now_(origin_) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Checked in every build: a second loop would take over the registry and
  // leave the first one's spawns and posts without a loop when it ends.
  if (r.core != nullptr) {
    std::fputs("only one rt loop may exist at a time\n", stderr);
    std::abort();
  }
  r.core = this;
  r.inbox = inbox;
  r.ui_thread = ui_thread;
}

Core::~Core() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (r.core == this) {
      r.core = nullptr;
      r.inbox.reset();
      r.ui_thread = std::thread::id{};
    }
  }
  inbox->close();
  // Queued resumptions and timers hold only shared/weak state; dropping them
  // touches no coroutine frame.
  ready_.clear();
  timers_.clear();
}

TimerKey Core::add_timer(Clock::time_point at, std::shared_ptr<WaitNode> node) {
  TimerKey key{at, ++timer_seq_};
  timers_.emplace(std::make_pair(at, key.seq), std::move(node));
  return key;
}

void Core::cancel_timer(const TimerKey& key) { timers_.erase(std::make_pair(key.at, key.seq)); }

void Core::pull_inbox() { inbox->take(ready_); }

std::size_t Core::run_ready(std::size_t limit) {
  std::size_t ran = 0;
  while (ran < limit && !ready_.empty()) {
    std::function<void()> fn = std::move(ready_.front());
    ready_.pop_front();
    fn();
    ++ran;
  }
  return ran;
}

std::size_t Core::fire_due() {
  std::size_t fired = 0;
  const Clock::time_point t = now();
  // One at a time from the front: a resumed task may cancel later timers.
  while (!timers_.empty() && timers_.begin()->first.first <= t) {
    auto node = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    resume_node(node);
    ++fired;
  }
  return fired;
}

bool Core::has_ready() { return !ready_.empty() || !inbox->empty(); }

Core* current() { return registry().core; }

std::shared_ptr<Inbox> current_inbox() {
  Core* c = current();
  return c ? c->inbox : nullptr;
}

bool on_ui_thread() {
  std::thread::id ui = registry().ui_thread.load(std::memory_order_relaxed);
  return ui == std::thread::id{} || ui == std::this_thread::get_id();
}

bool post_to(const std::shared_ptr<Inbox>& inbox, std::function<void()> fn) {
  return inbox && inbox->push(std::move(fn));
}

TimerKey add_timer(std::chrono::nanoseconds delay, std::shared_ptr<WaitNode> node,
                   std::weak_ptr<Core>& owner) {
  assert(on_ui_thread());
  Core* c = current();
  assert(c && "rt timers need a running rt::Loop or rt::TestLoop");
  if (!c) return {};
  owner = c->weak_from_this();
  if (delay.count() < 0) delay = {};
  return c->add_timer(c->now() + delay, std::move(node));
}

void cancel_timer(const std::weak_ptr<Core>& owner, const TimerKey& key) {
  if (auto c = owner.lock()) c->cancel_timer(key);
}

std::weak_ptr<Core> begin_blocking() {
  Core* c = current();
  if (!c) return {};
  ++c->blocking_in_flight;
  ++c->blocking_awaited;
  return c->weak_from_this();
}

void abandon_blocking(const std::weak_ptr<Core>& owner) {
  auto c = owner.lock();
  if (c && c->blocking_awaited > 0) --c->blocking_awaited;
}

void end_blocking(bool abandoned) {
  // The completion runs only on the loop whose inbox it was posted to.
  Core* c = current();
  if (!c) return;
  if (c->blocking_in_flight > 0) --c->blocking_in_flight;
  if (!abandoned && c->blocking_awaited > 0) --c->blocking_awaited;
}

void wake_soon(std::shared_ptr<WaitNode> node) {
  Core* c = current();
  if (!c) return;
  c->push_ready([node = std::move(node)] { resume_node(node); });
}

}  // namespace rt::detail

namespace rt {

void post(std::function<void()> fn) {
  std::shared_ptr<detail::Inbox> inbox;
  {
    detail::Registry& r = detail::registry();
    std::lock_guard lock(r.mutex);
    inbox = r.inbox;
  }
  detail::post_to(inbox, std::move(fn));
}

std::chrono::steady_clock::time_point now() {
  detail::Core* c = detail::current();
  return c ? c->now() : std::chrono::steady_clock::now();
}

}  // namespace rt
