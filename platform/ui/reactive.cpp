/*
 * Keeps the dependency graph between sources and observers, pushing staleness out and pulling
 * values in. track links a source and the running observer in both directions. A write marks the
 * subscribers, and each one's on_stale hook passes the news on; update_if_necessary later decides
 * whether a node must re-run.
 */
#include "platform/ui/reactive.h"

#include <algorithm>
#include <cassert>

#include "platform/rt/internal/wait.h"
#include "platform/ui/internal/runtime.h"

namespace ui {
namespace detail {

namespace {

void unsubscribe(Node& source, Node* observer) {
  auto& subs = source.subscribers;
  // Observers that re-run are usually the most recent subscribers.
  for (size_t i = subs.size(); i-- > 0;) {
    if (subs[i] == observer) {
      subs[i] = subs.back();
      subs.pop_back();
      return;
    }
  }
}

}  // namespace

Node::~Node() = default;

void Node::clear_sources() {
  for (auto& source : sources) unsubscribe(*source, this);
  sources.clear();
}

void track(Node& source) {
  assert(rt::detail::on_ui_thread() && "a cell was read off the UI thread");
  Runtime& rt = runtime();
  Node* observer = rt.observer;
  // A source stamped with this run's id is already linked, so repeat reads add nothing.
  if (!observer || source.tracked_in == rt.run_id) return;
  source.tracked_in = rt.run_id;
  observer->sources.push_back(source.shared_from_this());
  source.subscribers.push_back(observer);
}

void mark(Node& node, NodeState state) {
  // States only rise here, Clean to Check to Dirty, so on_stale fires once until the node is
  // brought up to date.
  if (node.state >= state) return;
  bool was_clean = node.state == NodeState::Clean;
  node.state = state;
  if (was_clean) node.on_stale();
}

void notify_write(Node& source) {
  assert(rt::detail::on_ui_thread() && "a cell was written off the UI thread");
  if (source.subscribers.empty()) return;
  // Copy: marking may make observers unsubscribe.
  std::vector<Node*> subs(source.subscribers);
  for (Node* sub : subs) mark(*sub, NodeState::Dirty);
}

void update_if_necessary(Node& node) {
  if (node.state == NodeState::Check) {
    // A memo whose value changed marks this node Dirty from its own recompute. If a memo of count
    // > 3 stays false as count goes from 1 to 2, the node ends Clean without running.
    for (size_t i = 0; i < node.sources.size(); ++i) {
      std::shared_ptr<Node> source = node.sources[i];
      if (source->is_memo()) update_if_necessary(*source);
      if (node.state == NodeState::Dirty) break;
    }
  }
  if (node.state == NodeState::Dirty) {
    // Clean before running, so a write during the run schedules another one.
    node.state = NodeState::Clean;
    node.recompute();
    return;
  }
  node.state = NodeState::Clean;
}

ObserverScope::ObserverScope(Node* observer) {
  Runtime& rt = runtime();
  previous_ = rt.observer;
  previous_run_ = rt.run_id;
  rt.observer = observer;
  rt.run_id = observer ? rt.next_run_id++ : 0;
}

ObserverScope::~ObserverScope() {
  Runtime& rt = runtime();
  rt.observer = previous_;
  rt.run_id = previous_run_;
}

}  // namespace detail

void batch(const std::function<void()>& fn) {
  detail::Runtime& rt = detail::runtime();
  ++rt.batch_depth;
  struct Done {
    detail::Runtime& rt;
    ~Done() {
      // Nested batches only count down; the outermost, also when fn throws, asks for the flush
      // that was held back.
      if (--rt.batch_depth == 0 && rt.flush_requested) detail::request_flush();
    }
  } done{rt};
  fn();
}

}  // namespace ui
