// Callbacks passed to child components as props.
//
// UI thread only. A `Callback<Args...>` compares by identity, so a parent that
// re-creates a lambda on every render makes its child re-render. `use_callback`
// keeps one identity for the component's life and always calls the function of
// the latest render, so children that receive it are skipped when nothing else
// changed and still call up-to-date code.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace ui {

template <class... Args>
class Callback {
 public:
  Callback() = default;
  template <class F>
    requires(std::is_invocable_v<F&, Args...> && !std::is_same_v<std::decay_t<F>, Callback>)
  Callback(F fn) : fn_(std::make_shared<std::function<void(Args...)>>(std::move(fn))) {}

  void operator()(Args... args) const {
    if (fn_ && *fn_) (*fn_)(std::forward<Args>(args)...);
  }
  explicit operator bool() const { return fn_ && *fn_; }

  // Replaces the function while keeping the identity (used by use_callback).
  void rebind(std::function<void(Args...)> fn) const {
    if (fn_) *fn_ = std::move(fn);
  }

  friend bool operator==(const Callback& a, const Callback& b) { return a.fn_ == b.fn_; }

 private:
  std::shared_ptr<std::function<void(Args...)>> fn_;
};

namespace detail {

template <class T>
struct CallbackOf;
template <class C, class R, class... A>
struct CallbackOf<R (C::*)(A...) const> {
  using type = Callback<A...>;
};
template <class C, class R, class... A>
struct CallbackOf<R (C::*)(A...)> {
  using type = Callback<A...>;
};

}  // namespace detail

// The Callback type matching a (non-generic) lambda's parameters.
template <class F>
using CallbackFor = typename detail::CallbackOf<decltype(&F::operator())>::type;

}  // namespace ui
