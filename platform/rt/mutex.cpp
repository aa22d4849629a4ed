// Async mutex: FIFO hand-over on the UI thread.
#include "platform/rt/mutex.h"

#include <cassert>

#include "platform/rt/internal/wait.h"

namespace rt {

Mutex::Guard& Mutex::Guard::operator=(Guard&& o) noexcept {
  if (this != &o) {
    unlock();
    m_ = std::exchange(o.m_, nullptr);
  }
  return *this;
}

void Mutex::Guard::unlock() {
  if (auto* m = std::exchange(m_, nullptr)) m->unlock();
}

void Mutex::unlock() {
  assert(detail::on_ui_thread());
  assert(locked_);
  // Hand the lock straight to the first waiter that is still alive, so a
  // newcomer cannot overtake the queue between unlock and the waiter's turn.
  while (!waiters_.empty()) {
    auto w = std::move(waiters_.front());
    waiters_.pop_front();
    if (!w->node->handle) continue;  // cancelled
    w->granted = true;
    detail::wake_soon(w->node);
    return;
  }
  locked_ = false;
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  assert(detail::on_ui_thread());
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool LockAwaiter::await_ready() {
  assert(detail::on_ui_thread());
  if (m_.locked_) return false;
  m_.locked_ = true;
  resumed_ = true;
  return true;
}

LockAwaiter::~LockAwaiter() {
  if (!waiter_ || resumed_) return;
  if (waiter_->granted) {
    m_.unlock();  // handed to us, but we were cancelled before our turn
  } else {
    waiter_->node->handle = {};
  }
}

namespace {

Task<Mutex::Guard> lock_task(Mutex& m) {
  co_await LockAwaiter(m);
  co_return Mutex::Guard(&m);
}

}  // namespace

Task<Mutex::Guard> Mutex::lock() { return lock_task(*this); }

}  // namespace rt
