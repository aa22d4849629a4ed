// sleep(): a timer on the current loop's clock. UI thread.
#include "platform/rt/time.h"

namespace rt {
namespace {

class SleepAwaiter {
 public:
  explicit SleepAwaiter(std::chrono::nanoseconds d) : delay_(d) {}
  SleepAwaiter(const SleepAwaiter&) = delete;
  SleepAwaiter& operator=(const SleepAwaiter&) = delete;
  // Cancelled while asleep: take the timer out so it neither fires nor keeps
  // a virtual clock busy.
  ~SleepAwaiter() {
    if (armed_) detail::cancel_timer(owner_, key_);
    if (node_) node_->handle = {};
  }
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    node_ = detail::make_node(h);
    key_ = detail::add_timer(delay_, node_, owner_);
    armed_ = true;
  }
  void await_resume() noexcept { armed_ = false; }

 private:
  std::chrono::nanoseconds delay_;
  std::shared_ptr<detail::WaitNode> node_;
  std::weak_ptr<detail::Core> owner_;
  detail::TimerKey key_;
  bool armed_ = false;
};

}  // namespace

Task<void> sleep(std::chrono::milliseconds d) { co_await SleepAwaiter(d); }

}  // namespace rt
