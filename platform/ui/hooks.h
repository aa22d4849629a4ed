// Hooks: state that a component keeps between renders, by call order.
//
// UI thread only. Inside a component, each hook call takes the next slot: the
// first render creates the cell, memo, effect or callback and later renders
// return the same one, so a component must call its hooks in the same order
// on every render (no hooks inside conditions or loops; breaking this stops
// the program with a message). Outside a render the same calls simply create
// a new object owned by the current owner.
//
// The function given to use_memo and use_effect is the one of the first
// render; read props that change through cells, not through captured values.
#pragma once

#include <any>
#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/ui/callback.h"
#include "platform/ui/effect.h"
#include "platform/ui/internal/instance.h"
#include "platform/ui/reactive.h"

namespace ui {

namespace detail {

template <class T, class Make>
T use_hook(const char* name, Make&& make) {
  std::any* slot = next_hook();
  if (!slot) return std::forward<Make>(make)();
  if (!slot->has_value()) slot->emplace<T>(std::forward<Make>(make)());
  T* value = std::any_cast<T>(slot);
  if (!value) hook_order_broken(name);
  return *value;
}

}  // namespace detail

// A state cell created with `initial` at the first render.
template <class T>
  requires(!std::invocable<T&>)
Signal<T> use_signal(T initial) {
  return detail::use_hook<Signal<T>>("use_signal", [&] { return Signal<T>(std::move(initial)); });
}
inline Signal<std::string> use_signal(const char* initial) { return use_signal(std::string(initial)); }
// A state cell whose initial value `init()` computes once, at the first render.
template <class F>
  requires std::invocable<F&>
auto use_signal(F init) -> Signal<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  return detail::use_hook<Signal<T>>("use_signal", [&] { return Signal<T>(init()); });
}

// A memo over `fn`, created at the first render.
template <class F>
auto use_memo(F fn) -> Memo<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  return detail::use_hook<Memo<T>>("use_memo", [&] { return Memo<T>(std::function<T()>(std::move(fn))); });
}

// An effect created at the first render (see effect.h for when it runs).
// `fn` returns nothing or a cleanup function.
template <class F>
void use_effect(F fn) {
  detail::use_hook<std::shared_ptr<detail::EffectNode>>(
      "use_effect", [&] { return detail::create_effect(detail::effect_body(std::move(fn))); });
}

// A callback with one identity for the component's life that always calls the
// `fn` of the latest render.
template <class F>
CallbackFor<F> use_callback(F fn) {
  using C = CallbackFor<F>;
  std::any* slot = detail::next_hook();
  if (!slot) return C(std::move(fn));
  if (!slot->has_value()) {
    slot->emplace<C>(C(std::move(fn)));
    return *std::any_cast<C>(slot);
  }
  C* callback = std::any_cast<C>(slot);
  if (!callback) detail::hook_order_broken("use_callback");
  callback->rebind(std::move(fn));
  return *callback;
}

}  // namespace ui
