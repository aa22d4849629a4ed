// The markup builder: the element trees that components return.
//
// An `Element` is a plain value describing one node: an HTML element, a text
// node, a fragment (several siblings), a child component, or nothing. Build it
// on the UI thread during a render:
//
//   ui::div().id("workflows").cls("wf-item").cls("selected", is_selected)
//       .on_click([=] { on_select(name); })(
//           ui::span().cls("workflow-name")(name),
//           ui::button().cls("btn").disabled(!healthy).stop("click")("▶"))
//
// Text and attribute values are data: the page receives them as JSON strings
// and sets them through the DOM, so markup in a value shows as text. The only
// way to put markup into the page is `raw_html`. Attribute names are checked:
// `on…` attributes (use the on_… handlers) and names with characters outside
// [A-Za-z0-9_:.-] are dropped; href/src values with a script scheme become
// "about:blank".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ui/event.h"

namespace ui {

namespace detail {
class ComponentInstance;
class ComponentDesc;
class Differ;
class Owner;

struct Handlers {
  std::vector<std::pair<std::string, std::function<void(const Event&)>>> list;
  std::weak_ptr<Owner> owner;  // the component that rendered the node
};
}  // namespace detail

enum class NodeKind : uint8_t { Element, Text, Fragment, Component, Empty };

class Element {
 public:
  using Attr = std::pair<std::string, std::string>;

  // An empty node (renders nothing).
  Element() = default;
  static Element make_element(std::string_view tag);
  static Element make_element(const std::string* interned_tag);
  static Element make_text(std::string text);
  static Element make_fragment(std::vector<Element> children);
  static Element make_component(std::shared_ptr<detail::ComponentDesc> desc);

  // Attributes. Each has an lvalue form (returns Element&) and an rvalue form
  // (returns Element&&) so chains on temporaries move instead of copying.
  Element& attr(std::string_view name, std::string_view value) &;
  Element&& attr(std::string_view name, std::string_view value) && { return std::move(attr(name, value)); }
  // A boolean attribute: present (empty value) when `on`, absent otherwise.
  Element& flag(std::string_view name, bool on = true) &;
  Element&& flag(std::string_view name, bool on = true) && { return std::move(flag(name, on)); }
  Element& id(std::string_view value) & { return attr("id", value); }
  Element&& id(std::string_view value) && { return std::move(attr("id", value)); }
  Element& title(std::string_view value) & { return attr("title", value); }
  Element&& title(std::string_view value) && { return std::move(attr("title", value)); }
  // Adds one class (or several, space-separated) when `on`.
  Element& cls(std::string_view name, bool on = true) &;
  Element&& cls(std::string_view name, bool on = true) && { return std::move(cls(name, on)); }
  // Appends one declaration to the inline style: style("width", "30%").
  Element& style(std::string_view property, std::string_view value) &;
  Element&& style(std::string_view property, std::string_view value) && {
    return std::move(style(property, value));
  }
  // Identity among siblings: keyed children keep their nodes and state when
  // the list is reordered.
  Element& key(std::string value) &;
  Element&& key(std::string value) && { return std::move(key(std::move(value))); }

  // DOM properties (set as properties, not attributes, after the children).
  Element& value(std::string_view v) &;
  Element&& value(std::string_view v) && { return std::move(value(v)); }
  Element& checked(bool on) & { return prop("checked", on); }
  Element&& checked(bool on) && { return std::move(prop("checked", on)); }
  Element& selected(bool on) & { return prop("selected", on); }
  Element&& selected(bool on) && { return std::move(prop("selected", on)); }
  Element& disabled(bool on) & { return prop("disabled", on); }
  Element&& disabled(bool on) && { return std::move(prop("disabled", on)); }

  // Event handlers. `fn` is `void()` or `void(const ui::Event&)`; it runs on
  // the UI thread with the component that rendered it as the current owner.
  template <class F>
  Element& on(std::string_view type, F&& fn) & {
    return add_handler(type, wrap_handler(std::forward<F>(fn)));
  }
  template <class F>
  Element&& on(std::string_view type, F&& fn) && {
    return std::move(on(type, std::forward<F>(fn)));
  }
#define VEK_UI_EVENT(method, type)                          \
  template <class F>                                        \
  Element& method(F&& fn)& {                                \
    return on(type, std::forward<F>(fn));                   \
  }                                                         \
  template <class F>                                        \
  Element&& method(F&& fn)&& {                              \
    return std::move(on(type, std::forward<F>(fn)));        \
  }
  VEK_UI_EVENT(on_click, "click")
  VEK_UI_EVENT(on_dblclick, "dblclick")
  VEK_UI_EVENT(on_input, "input")
  VEK_UI_EVENT(on_change, "change")
  VEK_UI_EVENT(on_keydown, "keydown")
  VEK_UI_EVENT(on_keyup, "keyup")
  VEK_UI_EVENT(on_mousedown, "mousedown")
  VEK_UI_EVENT(on_mouseup, "mouseup")
  VEK_UI_EVENT(on_mousemove, "mousemove")
  VEK_UI_EVENT(on_focusin, "focusin")
  VEK_UI_EVENT(on_focusout, "focusout")
  VEK_UI_EVENT(on_scroll, "scroll")
#undef VEK_UI_EVENT

  // The page stops the propagation / prevents the default of events of this
  // type at this node (decided in the page, which cannot wait for C++).
  Element& stop(std::string_view type) &;
  Element&& stop(std::string_view type) && { return std::move(stop(type)); }
  Element& prevent(std::string_view type) &;
  Element&& prevent(std::string_view type) && { return std::move(prevent(type)); }

  // The one raw-HTML slot: the element's content is `html`, parsed by the
  // page. Only for markup this program produced itself (highlighted source);
  // never for outside text. Replaces any children.
  Element& raw_html(std::string html) &;
  Element&& raw_html(std::string html) && { return std::move(raw_html(std::move(html))); }

  // Children: Elements, text (std::string, string_view, const char*),
  // std::vector<Element> (kept together as one fragment) and
  // std::optional<Element>.
  Element& child(Element&& c) &;
  Element&& child(Element&& c) && { return std::move(child(std::move(c))); }
  template <class... C>
  Element& operator()(C&&... children) & {
    children_.reserve(children_.size() + sizeof...(C));
    (add(std::forward<C>(children)), ...);
    return *this;
  }
  template <class... C>
  Element&& operator()(C&&... children) && {
    children_.reserve(children_.size() + sizeof...(C));
    (add(std::forward<C>(children)), ...);
    return std::move(*this);
  }

  // Read access (tests, the diff).
  NodeKind kind() const { return kind_; }
  const std::string& tag() const { return tag_ ? *tag_ : empty_string(); }
  // Text of a text node, or the raw HTML of an element that has some.
  const std::string& text() const { return text_; }
  bool has_raw_html() const { return raw_html_; }
  bool has_key() const { return has_key_; }
  const std::string& key_value() const { return key_; }
  const std::vector<Attr>& attrs() const { return attrs_; }
  const std::vector<Attr>& props() const { return extra_ ? extra_->props : empty_attrs(); }
  const std::vector<Element>& children() const { return children_; }
  std::optional<std::string_view> attr_value(std::string_view name) const;
  // The DOM node id once mounted (0 before).
  uint64_t node_id() const { return id_; }
  // Internal: the component behind a mounted component node.
  detail::ComponentInstance* instance() const { return extra_ ? extra_->instance.get() : nullptr; }
  detail::ComponentDesc* desc() const { return extra_ ? extra_->desc.get() : nullptr; }

  Element(Element&&) noexcept = default;
  Element& operator=(Element&&) noexcept = default;
  Element(const Element& other);
  Element& operator=(const Element& other);
  ~Element() = default;

 private:
  friend class detail::Differ;
  friend class detail::ComponentInstance;

  Element& prop(std::string_view name, bool on) &;
  Element&& prop(std::string_view name, bool on) && { return std::move(prop(name, on)); }
  Element& set_prop(std::string_view name, std::string json) &;
  Element& add_handler(std::string_view type, std::function<void(const Event&)> fn) &;
  void add_to_list_attr(std::string_view name, std::string_view word);

  template <class F>
  static std::function<void(const Event&)> wrap_handler(F&& fn) {
    using Fn = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Fn&, const Event&>) {
      return std::function<void(const Event&)>(std::forward<F>(fn));
    } else {
      static_assert(std::is_invocable_v<Fn&>, "a handler takes () or (const ui::Event&)");
      return [f = Fn(std::forward<F>(fn))](const Event&) mutable { f(); };
    }
  }

  void add(Element&& c) { child(std::move(c)); }
  void add(const Element& c) { child(Element(c)); }
  void add(std::string s);
  void add(std::string_view s) { add(std::string(s)); }
  void add(const char* s) { add(std::string(s)); }
  void add(std::vector<Element> list);
  void add(std::optional<Element> c) {
    if (c) child(std::move(*c));
  }

  // What most nodes lack, kept out of line so trees stay small and cheap to
  // build, move and destroy.
  struct Extra {
    std::vector<Attr> props;  // name -> JSON text of the value
    std::shared_ptr<detail::Handlers> handlers;
    std::shared_ptr<detail::ComponentDesc> desc;
    std::shared_ptr<detail::ComponentInstance> instance;
  };
  Extra& extra() {
    if (!extra_) extra_ = std::make_unique<Extra>();
    return *extra_;
  }
  const std::shared_ptr<detail::Handlers>& handlers_ref() const;
  static const std::string& empty_string();
  static const std::vector<Attr>& empty_attrs();

  NodeKind kind_ = NodeKind::Empty;
  bool has_key_ = false;
  bool raw_html_ = false;
  uint64_t id_ = 0;
  const std::string* tag_ = nullptr;  // interned: equal tags share one pointer
  std::string text_;
  std::string key_;
  std::vector<Attr> attrs_;
  std::vector<Element> children_;
  std::unique_ptr<Extra> extra_;
};

// Constructors of nodes.
Element el(std::string_view tag);
Element text(std::string content);
Element fragment(std::vector<Element> children);
// Renders nothing; keeps the position of a conditional child stable.
Element nothing();
// `make()` when `cond`, else nothing(): the subtree unmounts when cond turns false.
template <class F>
Element when(bool cond, F&& make) {
  if (!cond) return nothing();
  return Element(std::forward<F>(make)());
}

namespace detail {
// The one copy of a tag name for this thread.
const std::string* intern_tag(std::string_view tag);
}  // namespace detail

// Shorthands for the common tags.
#define VEK_UI_TAG(name)                                                \
  inline Element name() {                                               \
    thread_local const std::string* tag = detail::intern_tag(#name);    \
    return Element::make_element(tag);                                  \
  }
VEK_UI_TAG(div)
VEK_UI_TAG(span)
VEK_UI_TAG(p)
VEK_UI_TAG(a)
VEK_UI_TAG(button)
VEK_UI_TAG(input)
VEK_UI_TAG(textarea)
VEK_UI_TAG(select)
VEK_UI_TAG(option)
VEK_UI_TAG(label)
VEK_UI_TAG(ul)
VEK_UI_TAG(ol)
VEK_UI_TAG(li)
VEK_UI_TAG(table)
VEK_UI_TAG(thead)
VEK_UI_TAG(tbody)
VEK_UI_TAG(tr)
VEK_UI_TAG(td)
VEK_UI_TAG(th)
VEK_UI_TAG(h1)
VEK_UI_TAG(h2)
VEK_UI_TAG(h3)
VEK_UI_TAG(pre)
VEK_UI_TAG(code)
VEK_UI_TAG(img)
VEK_UI_TAG(section)
VEK_UI_TAG(header)
VEK_UI_TAG(nav)
VEK_UI_TAG(form)
#undef VEK_UI_TAG
// <style> (a C++ keyword clash for the others is not an issue; style() is an
// attribute setter on Element, so the tag has its own name).
inline Element style_sheet(std::string css) { return el("style")(text(std::move(css))); }

}  // namespace ui
