/*
 * Implements the setters and factories that build Element trees. Setters change the node in place
 * and return it for chaining; a call that does not fit the node's kind is silently ignored, so a
 * chain never fails halfway. Attributes stay plain strings with one entry per name, while
 * properties, handlers and component data go to the Extra block that is allocated on first use.
 * Event types are also written into attributes, so a change in them reaches the page through the
 * ordinary attribute diff.
 */
#include "platform/ui/element.h"

#include <algorithm>
#include <unordered_set>

#include "platform/ui/html.h"

namespace ui {

namespace {

// Accepts only non-empty ASCII names from the set below. The check for "on" covers the whole
// prefix in either case, so "onclick" and "ONLOAD" are refused, and so is a harmless "one".
bool valid_attr_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == ':' || c == '.';
    if (!ok) return false;
  }
  // Inline event attributes would run page script; handlers go through on_….
  bool starts_with_on = name.size() >= 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N');
  return !starts_with_on;
}

bool is_url_attr(std::string_view name) {
  return name == "href" || name == "src" || name == "action" || name == "formaction" || name == "xlink:href" ||
         name == "poster";
}

}  // namespace

namespace detail {
// References to elements of an unordered_set survive rehashing, so a returned pointer stays valid
// while the thread lives. Each thread has its own set: pointers for the same tag from two threads
// differ.
const std::string* intern_tag(std::string_view tag) {
  thread_local std::unordered_set<std::string> tags;
  return &*tags.emplace(tag).first;
}
}  // namespace detail

Element Element::make_element(std::string_view tag) { return make_element(detail::intern_tag(tag)); }

Element Element::make_element(const std::string* interned_tag) {
  Element e;
  e.kind_ = NodeKind::Element;
  e.tag_ = interned_tag;
  return e;
}

// Children and properties are copied in depth, but handlers, description and instance are shared
// pointers inside Extra, so the copy refers to the same objects. The id is copied as well.
Element::Element(const Element& other)
    : kind_(other.kind_),
      has_key_(other.has_key_),
      raw_html_(other.raw_html_),
      id_(other.id_),
      tag_(other.tag_),
      text_(other.text_),
      key_(other.key_),
      attrs_(other.attrs_),
      children_(other.children_),
      extra_(other.extra_ ? std::make_unique<Extra>(*other.extra_) : nullptr) {}

Element& Element::operator=(const Element& other) {
  // The copy is complete before anything in this element is replaced, so assigning one of its own
  // descendants to it works.
  if (this != &other) *this = Element(other);
  return *this;
}

// Gives nodes without Extra a shared null pointer, so callers can test for handlers without
// allocating anything.
const std::shared_ptr<detail::Handlers>& Element::handlers_ref() const {
  static const std::shared_ptr<detail::Handlers> none;
  return extra_ ? extra_->handlers : none;
}

const std::string& Element::empty_string() {
  static const std::string empty;
  return empty;
}

const std::vector<Element::Attr>& Element::empty_attrs() {
  static const std::vector<Attr> empty;
  return empty;
}

Element Element::make_text(std::string content) {
  Element e;
  e.kind_ = NodeKind::Text;
  e.text_ = std::move(content);
  return e;
}

Element Element::make_fragment(std::vector<Element> children) {
  Element e;
  e.kind_ = NodeKind::Fragment;
  e.children_ = std::move(children);
  return e;
}

Element Element::make_component(std::shared_ptr<detail::ComponentDesc> desc) {
  Element e;
  e.kind_ = NodeKind::Component;
  e.extra().desc = std::move(desc);
  return e;
}

Element& Element::attr(std::string_view name, std::string_view value) & {
  if (kind_ != NodeKind::Element || !valid_attr_name(name)) return *this;
  if (is_url_attr(name) && is_script_url(value)) value = "about:blank";
  // A repeated name overwrites the value in its old position. diff_attrs relies on names being
  // unique.
  for (auto& [n, v] : attrs_) {
    if (n == name) {
      v = value;
      return *this;
    }
  }
  if (attrs_.empty()) attrs_.reserve(2);
  attrs_.emplace_back(std::string(name), std::string(value));
  return *this;
}

Element& Element::flag(std::string_view name, bool on) & {
  if (!on) {
    // Switching off also undoes an earlier attr or flag call with the same name.
    attrs_.erase(std::remove_if(attrs_.begin(), attrs_.end(), [&](const Attr& a) { return a.first == name; }),
                 attrs_.end());
    return *this;
  }
  return attr(name, "");
}

// Treats the value as a space-separated set of words. Adding "b  c" to "a b" skips the b that is
// present and the empty word between the spaces, and gives "a b c". If the attribute does not
// exist yet, the words are stored just as given.
void Element::add_to_list_attr(std::string_view name, std::string_view words) {
  for (auto& [n, v] : attrs_) {
    if (n != name) continue;
    // Skip words already present.
    size_t start = 0;
    while (start < words.size()) {
      size_t end = words.find(' ', start);
      if (end == std::string_view::npos) end = words.size();
      std::string_view word = words.substr(start, end - start);
      start = end + 1;
      if (word.empty()) continue;
      bool present = false;
      size_t p = 0;
      // Compares whole words, so "btn" is not found inside "btn-lg". With an empty value the loop
      // runs once, on an empty word that cannot match.
      while (p <= v.size()) {
        size_t q = v.find(' ', p);
        if (q == std::string::npos) q = v.size();
        if (std::string_view(v).substr(p, q - p) == word) {
          present = true;
          break;
        }
        p = q + 1;
      }
      if (present) continue;
      if (!v.empty()) v += ' ';
      v += word;
    }
    return;
  }
  attr(name, words);
}

Element& Element::cls(std::string_view name, bool on) & {
  if (!on || name.empty() || kind_ != NodeKind::Element) return *this;
  add_to_list_attr("class", name);
  return *this;
}

Element& Element::style(std::string_view property, std::string_view value) & {
  if (kind_ != NodeKind::Element) return *this;
  std::string decl;
  decl.reserve(property.size() + value.size() + 3);
  // Produces "width: 30%;" for ("width", "30%"); the 3 reserved above covers the colon, space and
  // semicolon. Setting a property twice keeps both declarations, and CSS lets the later one win.
  decl.append(property).append(": ").append(value).append(";");
  for (auto& [n, v] : attrs_) {
    if (n == "style") {
      if (!v.empty()) v += ' ';
      v += decl;
      return *this;
    }
  }
  attrs_.emplace_back("style", std::move(decl));
  return *this;
}

Element& Element::key(std::string value) & {
  // Kept apart from the text, so an empty string still counts as a key.
  has_key_ = true;
  key_ = std::move(value);
  return *this;
}

// `json` must already be JSON text, since diff_props compares it and sends it as it is; value("a")
// therefore stores the a with its quotes.
Element& Element::set_prop(std::string_view name, std::string json) & {
  if (kind_ != NodeKind::Element) return *this;
  auto& props = extra().props;
  for (auto& [n, v] : props) {
    if (n == name) {
      v = std::move(json);
      return *this;
    }
  }
  props.emplace_back(std::string(name), std::move(json));
  return *this;
}

Element& Element::value(std::string_view v) & { return set_prop("value", json_string(v)); }

Element& Element::prop(std::string_view name, bool on) & { return set_prop(name, on ? "true" : "false"); }

Element& Element::add_handler(std::string_view type, std::function<void(const Event&)> fn) & {
  // The x in front lets through types that themselves begin with "on", which the name check would
  // refuse. The check also keeps out spaces, which would split the type into two words in the list
  // below.
  if (kind_ != NodeKind::Element || !valid_attr_name(std::string("x") + std::string(type))) return *this;
  auto& handlers = extra().handlers;
  if (!handlers) handlers = std::make_shared<detail::Handlers>();
  // One handler per type: a second call replaces the first, and the type is already listed in the
  // attribute.
  for (auto& [t, f] : handlers->list) {
    if (t == type) {
      f = std::move(fn);
      return *this;
    }
  }
  handlers->list.emplace_back(std::string(type), std::move(fn));
  add_to_list_attr("data-vek-on", type);
  return *this;
}

Element& Element::stop(std::string_view type) & {
  if (kind_ == NodeKind::Element) add_to_list_attr("data-vek-stop", type);
  return *this;
}

Element& Element::prevent(std::string_view type) & {
  if (kind_ == NodeKind::Element) add_to_list_attr("data-vek-prevent", type);
  return *this;
}

Element& Element::raw_html(std::string html) & {
  if (kind_ != NodeKind::Element) return *this;
  // Existing children go, and child() ignores later ones, so an element has either markup or
  // children. The markup shares text_ with text nodes.
  children_.clear();
  raw_html_ = true;
  text_ = std::move(html);
  return *this;
}

Element& Element::child(Element&& c) & {
  // Text, component and empty nodes take no children; the argument is dropped.
  if (kind_ != NodeKind::Element && kind_ != NodeKind::Fragment) return *this;
  if (raw_html_) return *this;
  children_.push_back(std::move(c));
  return *this;
}

void Element::add(std::string s) { child(make_text(std::move(s))); }

// The list takes a single slot however long it is, even when empty, so siblings after it keep
// their index from one render to the next.
void Element::add(std::vector<Element> list) { child(make_fragment(std::move(list))); }

// An attribute set by flag() gives an empty view, a missing one gives nullopt. The view points
// into this element and must not outlive it or a change to the attribute.
std::optional<std::string_view> Element::attr_value(std::string_view name) const {
  for (const auto& [n, v] : attrs_) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

Element el(std::string_view tag) { return Element::make_element(tag); }
Element text(std::string content) { return Element::make_text(std::move(content)); }
Element fragment(std::vector<Element> children) { return Element::make_fragment(std::move(children)); }
Element nothing() { return Element(); }

}  // namespace ui
