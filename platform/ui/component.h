// Child components inside an element tree.
//
// A component is a function returning an Element: `Element Row(const RowProps&)`
// or `Element Footer()`. `component(Row, props)` places one in a tree. At each
// render of the parent the child is matched with the one at the same place
// (or with the same key); when its function is the same and its props compare
// equal (`operator==`; cells and callbacks compare by identity) the child is
// not re-rendered. Props without `operator==` always re-render. A child that
// is no longer rendered is unmounted: its tasks are cancelled, its effects
// and cleanups run, its state is dropped. UI thread only.
#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "platform/ui/element.h"

namespace ui {

namespace detail {

class ComponentDesc {
 public:
  virtual ~ComponentDesc() = default;
  // The component function, as identity.
  virtual void (*type() const)() = 0;
  // Whether `other` (same type) carries equal props.
  virtual bool same_props(const ComponentDesc& other) const = 0;
  virtual Element render() const = 0;
};

template <class P>
class PropsSpec final : public ComponentDesc {
 public:
  using Fn = Element (*)(const P&);
  PropsSpec(Fn fn, P props) : fn_(fn), props_(std::move(props)) {}

  void (*type() const)() override { return reinterpret_cast<void (*)()>(fn_); }
  bool same_props(const ComponentDesc& other) const override {
    if constexpr (std::equality_comparable<P>) {
      return props_ == static_cast<const PropsSpec&>(other).props_;
    } else {
      return false;
    }
  }
  Element render() const override { return fn_(props_); }

 private:
  Fn fn_;
  P props_;
};

class NoPropsSpec final : public ComponentDesc {
 public:
  using Fn = Element (*)();
  explicit NoPropsSpec(Fn fn) : fn_(fn) {}
  void (*type() const)() override { return reinterpret_cast<void (*)()>(fn_); }
  bool same_props(const ComponentDesc&) const override { return true; }
  Element render() const override { return fn_(); }

 private:
  Fn fn_;
};

}  // namespace detail

template <class P>
Element component(Element (*fn)(const P&), P props) {
  return Element::make_component(std::make_shared<detail::PropsSpec<P>>(fn, std::move(props)));
}

inline Element component(Element (*fn)()) {
  return Element::make_component(std::make_shared<detail::NoPropsSpec>(fn));
}

}  // namespace ui
