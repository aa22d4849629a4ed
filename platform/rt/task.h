// Task<T>: the lazy C++20 coroutine type of the UI-thread runtime.
//
// A Task does nothing until it is awaited (`co_await task`) or spawned into a
// rt::Scope (scope.h). It runs on the UI thread only; every resumption comes
// from the loop (loop.h), never from another thread. An exception thrown inside
// a task is stored and rethrown to the awaiter by `co_await`.
//
// Cancellation: a task belongs to the root task it was awaited from, and the
// root belongs to a Scope. Cancelling the scope destroys the root's coroutine
// frame at its current suspension point; locals are destroyed normally (RAII
// runs), nothing after the suspension point runs. Leaf waits (timers, pool
// jobs, channels, mutexes) hold only weak handles, so a result arriving later
// is dropped without touching the freed frame.
//
// Compiler caveat (GCC 12): a lambda with captures, or any aggregate with a
// non-trivial destructor (`Request{...}`), created inside the full-expression
// of a co_await is destroyed twice. Build such values first, then await:
//   auto job = rt::blocking([path] { return read(path); });
//   auto text = co_await std::move(job);
// Temporaries of classes with constructors (std::string("x"), Task) are fine.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace rt {

template <class T = void>
class Task;

namespace detail {

class ScopeCore;
class PromiseBase;

// The state of one root task (a task spawned into a scope). Shared so that
// queued resumptions can find out that the root is gone. UI thread only.
struct TaskCtx : std::enable_shared_from_this<TaskCtx> {
  std::coroutine_handle<> root;
  PromiseBase* root_promise = nullptr;
  ScopeCore* scope = nullptr;  // cleared when the scope lets go of the task
  std::size_t index = 0;       // position in scope->tasks
  int running = 0;             // > 0 while a resumption of this root is on the stack
  bool cancelled = false;
  bool dead = false;  // the frame was destroyed
  std::source_location where;
};

class PromiseBase {
 public:
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      std::coroutine_handle<> next = h.promise().continuation_;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  std::coroutine_handle<> continuation_;
  TaskCtx* ctx_ = nullptr;
  std::exception_ptr error_;
};

// One suspended coroutine waiting for one event. Whoever delivers the event
// holds a shared_ptr to the node; the waiting awaiter clears `handle` when it
// is destroyed (cancellation), which turns a late delivery into a no-op.
struct WaitNode {
  std::coroutine_handle<> handle;
  std::shared_ptr<TaskCtx> ctx;
};

template <class P>
std::shared_ptr<WaitNode> make_node(std::coroutine_handle<P> h) {
  static_assert(std::is_base_of_v<PromiseBase, P>,
                "rt awaitables can only be awaited from an rt::Task");
  TaskCtx* ctx = h.promise().ctx_;
  return std::make_shared<WaitNode>(WaitNode{h, ctx ? ctx->shared_from_this() : nullptr});
}

// Resumes the node's coroutine once; a no-op when it was cancelled or already
// resumed. UI thread, called from the loop's dispatch (never from inside a task).
void resume_node(const std::shared_ptr<WaitNode>& node);

// Queues the node for resumption on the next loop turn. UI thread.
void wake_soon(std::shared_ptr<WaitNode> node);

template <class T>
struct TaskPromise;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool valid() const { return static_cast<bool>(h_); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership of the frame (the scope takes it over).
  Handle release() { return std::exchange(h_, {}); }

  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return !h || h.done(); }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      static_assert(std::is_base_of_v<detail::PromiseBase, P>,
                    "an rt::Task can only be awaited from another rt::Task");
      h.promise().continuation_ = parent;
      h.promise().ctx_ = parent.promise().ctx_;
      return h;
    }
    T await_resume() {
      if (!h) throw std::logic_error("awaited an empty rt::Task");
      return h.promise().take();
    }
  };

  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }
  Awaiter operator co_await() & noexcept { return Awaiter{h_}; }

 private:
  void reset() {
    if (h_) std::exchange(h_, {}).destroy();
  }
  Handle h_;
};

namespace detail {

template <class T>
struct TaskPromise : PromiseBase {
  Task<T> get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise>::from_promise(*this));
  }
  template <class U = T>
    requires std::is_convertible_v<U&&, T>
  void return_value(U&& v) {
    value_.emplace(std::forward<U>(v));
  }
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }
  std::optional<T> value_;
};

template <>
struct TaskPromise<void> : PromiseBase {
  Task<void> get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise>::from_promise(*this));
  }
  void return_void() noexcept {}
  void take() {
    if (error_) std::rethrow_exception(error_);
  }
};

}  // namespace detail
}  // namespace rt
