// State cells and memos: the source side of the reactive graph.
//
// Everything here runs on the UI thread only. A `Signal<T>` is a cheap,
// copyable handle to one cell; copies share the cell, and two handles compare
// equal when they name the same cell. Reading with `get()` inside a render, a
// memo or an effect subscribes that reader; `peek()` reads without
// subscribing. Every write (`set`, `update`) notifies the readers once, even
// when the new value equals the old one. A cell lives as long as a handle to
// it exists; writing a cell whose component is gone notifies no one and is
// harmless.
//
// A `Memo<T>` caches a derived value. It recomputes lazily when something it
// read changed and notifies its readers only when the new value differs (by
// `operator==`; types without it always count as changed).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

namespace detail {

enum class NodeState : uint8_t { Clean, Check, Dirty };

// One vertex of the dependency graph. Sources keep raw pointers to their
// subscribers; subscribers keep strong references to their sources and
// unsubscribe before they re-run and when they die, so no pointer dangles.
class Node : public std::enable_shared_from_this<Node> {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  virtual ~Node();

  // Called once when a clean observer becomes stale.
  virtual void on_stale() {}
  // Re-runs an observer whose inputs changed (memo: recompute; effect: run).
  virtual void recompute() {}
  virtual bool is_memo() const { return false; }

  // Drops every subscription of this observer.
  void clear_sources();

  NodeState state = NodeState::Clean;
  uint64_t tracked_in = 0;  // last observer run that subscribed to this source
  std::vector<Node*> subscribers;
  std::vector<std::shared_ptr<Node>> sources;
};

// Subscribes the running observer (if any) to `source`.
void track(Node& source);
// Marks every subscriber of `source` dirty and schedules the work.
void notify_write(Node& source);
// Brings an observer up to date: re-checks memos it read and re-runs it when
// one of them really changed.
void update_if_necessary(Node& node);
// Marks a stale observer (used by the graph itself).
void mark(Node& node, NodeState state);

// Runs `fn` with `observer` as the reader that subscribes to what is read.
class ObserverScope {
 public:
  explicit ObserverScope(Node* observer);
  ~ObserverScope();
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;

 private:
  Node* previous_;
  uint64_t previous_run_;
};

template <class T>
bool values_equal(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return a == b;
  } else {
    return false;
  }
}

template <class T>
class SignalNode final : public Node {
 public:
  explicit SignalNode(T v) : value(std::move(v)) {}
  T value;
};

template <class T>
class MemoNode final : public Node {
 public:
  explicit MemoNode(std::function<T()> f) : fn(std::move(f)) { state = NodeState::Dirty; }
  ~MemoNode() override { clear_sources(); }

  bool is_memo() const override { return true; }
  void on_stale() override {
    for (Node* sub : std::vector<Node*>(subscribers)) mark(*sub, NodeState::Check);
  }
  void recompute() override {
    clear_sources();
    std::optional<T> next;
    {
      ObserverScope scope(this);
      next.emplace(fn());
    }
    if (value && values_equal(*value, *next)) return;
    value = std::move(next);
    for (Node* sub : std::vector<Node*>(subscribers)) mark(*sub, NodeState::Dirty);
  }

  std::function<T()> fn;
  std::optional<T> value;
};

}  // namespace detail

template <class T>
class Signal {
 public:
  Signal() : node_(std::make_shared<detail::SignalNode<T>>(T{})) {}
  explicit Signal(T initial) : node_(std::make_shared<detail::SignalNode<T>>(std::move(initial))) {}

  // Tracked read. The reference stays valid until the next write of this cell;
  // copy the value before writing or awaiting.
  const T& get() const {
    detail::track(*node_);
    return node_->value;
  }
  // Untracked read.
  const T& peek() const { return node_->value; }
  // Tracked read through a function, for large values.
  template <class F>
  decltype(auto) with(F&& fn) const {
    return std::forward<F>(fn)(get());
  }

  void set(T value) const {
    node_->value = std::move(value);
    detail::notify_write(*node_);
  }
  // In-place change (append to a list, insert into a map): one notification.
  template <class F>
  void update(F&& fn) const {
    std::forward<F>(fn)(node_->value);
    detail::notify_write(*node_);
  }

  // Identity: handles are equal when they name the same cell.
  friend bool operator==(const Signal& a, const Signal& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<detail::SignalNode<T>> node_;
};

template <class T>
class Memo {
 public:
  explicit Memo(std::function<T()> fn) : node_(std::make_shared<detail::MemoNode<T>>(std::move(fn))) {}

  // Tracked read; recomputes first when an input changed.
  const T& get() const {
    detail::update_if_necessary(*node_);
    detail::track(*node_);
    return *node_->value;
  }
  const T& peek() const {
    detail::update_if_necessary(*node_);
    return *node_->value;
  }

  friend bool operator==(const Memo& a, const Memo& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<detail::MemoNode<T>> node_;
};

template <class F>
Memo(F) -> Memo<std::invoke_result_t<F>>;

// Runs `fn` without subscribing the current reader to anything it reads.
template <class F>
decltype(auto) untrack(F&& fn) {
  detail::ObserverScope scope(nullptr);
  return std::forward<F>(fn)();
}

// Runs `fn`; renders and effects caused by its writes start only after it
// returned, so they see all of its writes together.
void batch(const std::function<void()>& fn);

}  // namespace ui
