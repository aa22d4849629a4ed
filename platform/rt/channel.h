// Channels between threads and tasks: unbounded and bounded multi-producer
// single-consumer queues, and the one-shot channel.
//
//   auto [tx, rx] = rt::unbounded<Line>();
//   tx.send(line);                        // any thread; false once rx is gone
//   while (auto line = co_await rx.recv()) …   // UI thread; nullopt when every
//                                               // sender is gone and all is read
//
// Threads: senders are thread-safe and copyable (the one-shot sender is
// move-only); receivers are used and awaited on the UI thread. A receiver is
// woken through its loop's inbox, so a send from a pool thread never runs
// task code on that thread. Cancellation: a cancelled recv() takes nothing
// from the queue; items stay for the next recv(). Dropping the receiver makes
// every later send fail and frees the queued items.
#pragma once

#include <cassert>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/rt/internal/remote_wait.h"
#include "platform/rt/task.h"

namespace rt {
namespace detail {

template <class T>
struct ChanState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0 = unbounded
  std::size_t senders = 0;
  bool receiver_open = true;
  RemoteWaiter waiter;

  // Queues V unless the receiver is gone or the queue is full. Any thread.
  bool push(T&& v) {
    RemoteWaiter w;
    {
      std::lock_guard lock(mutex);
      if (!receiver_open) return false;
      if (capacity != 0 && items.size() >= capacity) return false;
      items.push_back(std::move(v));
      w = std::move(waiter);
    }
    w.wake();
    return true;
  }
  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }
  void drop_sender() {
    RemoteWaiter w;
    {
      std::lock_guard lock(mutex);
      if (--senders == 0) w = std::move(waiter);
    }
    w.wake();  // the receiver sees the end of the stream
  }
  void close_receiver() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex);
    receiver_open = false;
    dropped.swap(items);
  }
};

template <class T>
Task<std::optional<T>> recv_task(std::shared_ptr<ChanState<T>> s) {
  for (;;) {
    co_await remote_wait(
        *s, [&] { return !s->items.empty() || s->senders == 0; },
        [&](RemoteWaiter w) { s->waiter = std::move(w); });
    std::unique_lock lock(s->mutex);
    if (!s->items.empty()) {
      std::optional<T> v(std::move(s->items.front()));
      s->items.pop_front();
      co_return v;
    }
    if (s->senders == 0) co_return std::nullopt;
  }
}

// Shared handle logic of the copyable senders.
template <class T>
class SenderHandle {
 public:
  SenderHandle() = default;
  explicit SenderHandle(std::shared_ptr<ChanState<T>> s) : s_(std::move(s)) {}
  SenderHandle(const SenderHandle& o) : s_(o.s_) {
    if (s_) s_->add_sender();
  }
  SenderHandle(SenderHandle&& o) noexcept = default;
  SenderHandle& operator=(SenderHandle o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderHandle() { reset(); }

  // Drops this handle; when it was the last, the receiver sees the end.
  void reset() {
    if (auto s = std::move(s_)) s->drop_sender();
  }
  // The receiver is gone (or this handle is empty): sends will fail.
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mutex);
    return !s_->receiver_open;
  }

 protected:
  std::shared_ptr<ChanState<T>> s_;
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next item, or nullopt once every sender is gone and the queue is
  // empty. UI thread; one recv() at a time. The returned task keeps the
  // channel alive, not this Receiver object.
  Task<std::optional<T>> recv() {
    assert(s_ && "recv() on an empty rt::Receiver");
    assert(detail::on_ui_thread());
    return detail::recv_task(s_);
  }

  // The next item if one is queued. UI thread.
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard lock(s_->mutex);
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    return v;
  }

  // Refuses further sends and frees the queued items.
  void close() {
    if (auto s = std::move(s_)) s->close_receiver();
  }

 private:
  std::shared_ptr<detail::ChanState<T>> s_;
};

// Sender of an unbounded channel.
template <class T>
class Sender : public detail::SenderHandle<T> {
 public:
  using detail::SenderHandle<T>::SenderHandle;
  // Queues V; false (V dropped) when the receiver is gone. Any thread.
  bool send(T v) { return this->s_ && this->s_->push(std::move(v)); }
};

// Sender of a bounded channel: never waits.
template <class T>
class BoundedSender : public detail::SenderHandle<T> {
 public:
  using detail::SenderHandle<T>::SenderHandle;
  // Queues V; false (V dropped) when the queue is full or the receiver is gone.
  bool try_send(T v) { return this->s_ && this->s_->push(std::move(v)); }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto s = std::make_shared<detail::ChanState<T>>();
  s->senders = 1;
  return {Sender<T>(s), Receiver<T>(s)};
}

// A queue of at most CAPACITY items (at least 1).
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<detail::ChanState<T>>();
  s->senders = 1;
  s->capacity = capacity == 0 ? 1 : capacity;
  return {BoundedSender<T>(s), Receiver<T>(s)};
}

// One value, once. Dropping the sender unsent makes recv() return nullopt.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::ChanState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { reset(); }

  // Delivers V; false when already sent or the receiver is gone. Any thread.
  bool send(T v) {
    auto s = std::move(s_);
    if (!s) return false;
    bool ok = s->push(std::move(v));
    s->drop_sender();
    return ok;
  }

 private:
  void reset() {
    if (auto s = std::move(s_)) s->drop_sender();
  }
  std::shared_ptr<detail::ChanState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot() {
  auto s = std::make_shared<detail::ChanState<T>>();
  s->senders = 1;
  s->capacity = 1;
  return {OneshotSender<T>(s), Receiver<T>(s)};
}

}  // namespace rt
