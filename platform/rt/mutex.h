// Async mutex for tasks on the UI thread: serialises sections that span
// suspension points (a read-modify-write of a file through the pool, say).
//
//   auto guard = co_await mutex.lock();   // released when guard dies
//
// Waiters acquire it strictly in the order they called lock(). Threads: UI
// thread only. Lifetime: the mutex must outlive its guards and every pending
// lock(). Cancellation: a cancelled lock() leaves the queue; if the lock had
// already been handed to it, it is passed on to the next waiter.
#pragma once

#include <deque>
#include <memory>
#include <optional>

#include "platform/rt/task.h"

namespace rt {

class Mutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(Mutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept;
    ~Guard() { unlock(); }
    // Releases early; the guard is empty afterwards.
    void unlock();
    bool owns_lock() const { return m_ != nullptr; }

   private:
    Mutex* m_ = nullptr;
  };

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Resolves to the guard once every earlier waiter is done.
  Task<Guard> lock();
  // The guard if the mutex is free and nobody waits, else nullopt.
  std::optional<Guard> try_lock();
  bool locked() const { return locked_; }

  struct Waiter {
    std::shared_ptr<detail::WaitNode> node;
    bool granted = false;
  };

 private:
  friend class Guard;
  friend class LockAwaiter;
  void unlock();

  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

class LockAwaiter {
 public:
  explicit LockAwaiter(Mutex& m) : m_(m) {}
  LockAwaiter(const LockAwaiter&) = delete;
  LockAwaiter& operator=(const LockAwaiter&) = delete;
  ~LockAwaiter();
  bool await_ready();
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    waiter_ = std::make_shared<Mutex::Waiter>();
    waiter_->node = detail::make_node(h);
    m_.waiters_.push_back(waiter_);
  }
  void await_resume() noexcept { resumed_ = true; }

 private:
  Mutex& m_;
  std::shared_ptr<Mutex::Waiter> waiter_;
  bool resumed_ = false;
};

}  // namespace rt
