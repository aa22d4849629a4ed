// Effects: observers that do side work after rendering.
//
// UI thread only. An effect runs first in the flush after it was created
// (after the render that created it has been sent), and again in a later flush
// whenever a cell or memo it read on its previous run changed. Pending effects
// run in the order they were created. Before each re-run and at disposal the
// cleanups of the previous run run (including the function the effect
// returned, if it returned one). An effect that reads no cell runs once.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/ui/owner.h"
#include "platform/ui/reactive.h"

namespace ui {

namespace detail {

class EffectNode final : public Node {
 public:
  EffectNode(std::function<std::function<void()>()> body, Owner* owner);
  ~EffectNode() override;

  void on_stale() override;
  void recompute() override;
  void dispose();

  bool disposed() const { return disposed_; }
  uint64_t seq() const { return seq_; }
  bool queued = false;

 private:
  std::function<std::function<void()>()> body_;
  Owner* owner_;
  std::shared_ptr<Owner> run_owner_;
  uint64_t seq_;
  bool disposed_ = false;
};

// Creates an effect owned by the current owner and schedules its first run.
std::shared_ptr<EffectNode> create_effect(std::function<std::function<void()>()> body);

// Accepts `void()` bodies and bodies returning a cleanup function.
template <class F>
std::function<std::function<void()>()> effect_body(F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    return [fn = std::move(fn)]() mutable -> std::function<void()> {
      fn();
      return {};
    };
  } else {
    return [fn = std::move(fn)]() mutable -> std::function<void()> { return std::function<void()>(fn()); };
  }
}

}  // namespace detail

}  // namespace ui
