/*
 * Plays the window and the page for a component root in tests. Patches from the root go into a
 * TestDom, while actions on a TestNode become JSON messages that the root receives as if a page
 * had sent them. After an action, settle() runs the loop and the flushes until nothing more is
 * requested, so a test sees the finished state. A TestNode holds just a host and a node id and
 * looks the node up again at each use, so it may refer to a node that has since been removed.
 */
#include "platform/ui/test_host.h"

#include "platform/rt/loop.h"
#include "platform/ui/internal/root_core.h"
#include "platform/ui/internal/runtime.h"
#include "platform/ui/internal/test_dom.h"

namespace ui {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

using detail::has_word;

Event key_event(std::string key, Modifiers m) {
  Event e;
  e.key = std::move(key);
  e.ctrl_key = m.ctrl;
  e.shift_key = m.shift;
  e.alt_key = m.alt;
  e.meta_key = m.meta;
  return e;
}

bool is_control(const std::string& tag) { return tag == "input" || tag == "textarea" || tag == "select"; }

// Events that do not bubble in the DOM.
bool bubbles(std::string_view type) { return type != "scroll"; }

}  // namespace

// TestHost ------------------------------------------------------------------

TestHost::TestHost()
    : own_loop_(std::make_unique<rt::TestLoop>()), loop_(own_loop_.get()), dom_(std::make_unique<detail::TestDom>()) {}

// The loop is borrowed, so it must outlive the host.
TestHost::TestHost(rt::TestLoop& loop) : loop_(&loop), dom_(std::make_unique<detail::TestDom>()) {}

TestHost::~TestHost() {
  // The root's tasks go before the loop that would resume them.
  root_.reset();
}

void TestHost::mount(Element app) {
  root_ = std::make_unique<Root>(*this, std::move(app));
  // Sent after root_ is set, because send() drops messages while there is no root.
  send({{"id", next_message_++}, {"kind", "ready"}, {"payload", OrderedJson::object()}});
  settle();
}

void TestHost::unmount() {
  root_.reset();
  settle();
}

// Empties the document but keeps the root, so component state outlives the reload; the second
// "ready" tells the root that a fresh page is there.
void TestHost::reload() {
  dom_->reset();
  send({{"id", next_message_++}, {"kind", "ready"}, {"payload", OrderedJson::object()}});
  settle();
}

void TestHost::settle() {
  // Inside ui::batch nothing may run yet.
  if (detail::runtime().batch_depth > 0) return;
  // Running due tasks can request a flush, and a flush can queue more tasks, so the two alternate
  // until no flush is requested. The clock does not move. The limit ends the loop when updates
  // keep triggering each other.
  for (int round = 0; round < 1000; ++round) {
    loop_->advance(std::chrono::milliseconds(0));
    if (!detail::runtime().flush_requested) return;
    detail::flush();
  }
}

void TestHost::advance(std::chrono::milliseconds by) {
  loop_->advance(by);
  // Timers that just ran may have asked for a flush.
  settle();
}

void TestHost::wait_blocking() {
  loop_->run_until_idle();
  settle();
}

void TestHost::send(const OrderedJson& envelope) {
  if (root_) root_->on_message(envelope.dump());
}

// Adds one entry to patch_texts_ and one to patches_ for each call, also for text that does not
// parse, so the same index means the same patch in both.
void TestHost::apply_patch(std::string json_ops) {
  Json ops = Json::parse(json_ops, nullptr, false);
  patch_texts_.push_back(json_ops);
  if (ops.is_discarded()) {
    patches_.push_back(Json::array());
    // A string is not an array, so apply() records an error and changes nothing.
    dom_->apply(Json("not JSON"));
    return;
  }
  dom_->apply(ops);
  patches_.push_back(std::move(ops));
}

// Nothing is executed. The script is recorded, and the test supplies any answer through reply(),
// stream() or stream_end().
void TestHost::run_script(uint64_t id, ScriptMode mode, std::string source) {
  scripts_.push_back({id, mode, std::move(source)});
}

void TestHost::set_title(std::string title) { title_ = std::move(title); }

const std::vector<std::string>& TestHost::errors() const { return dom_->errors(); }

uint64_t TestHost::renders_of_type(void (*type)()) const { return root_ ? root_->core().renders(type) : 0; }

// Counts from patch index since, which is a position in the list of patches and not of operations.
// Passing the number of patches seen before an action counts what that action caused.
size_t TestHost::count_ops(std::string_view kind, size_t since) const {
  size_t n = 0;
  for (size_t i = since; i < patches_.size(); ++i) {
    for (const Json& op : patches_[i]) {
      if (op.is_array() && !op.empty() && op[0] == kind) ++n;
    }
  }
  return n;
}

void TestHost::reply(uint64_t request, OrderedJson value) {
  send({{"id", next_message_++}, {"kind", "reply"}, {"payload", {{"request", request}, {"value", std::move(value)}}}});
  settle();
}

void TestHost::stream(uint64_t request, OrderedJson value) {
  send({{"id", next_message_++}, {"kind", "stream"}, {"payload", {{"request", request}, {"value", std::move(value)}}}});
  settle();
}

void TestHost::stream_end(uint64_t request) {
  send({{"id", next_message_++}, {"kind", "stream-end"}, {"payload", {{"request", request}}}});
  settle();
}

TestNode TestHost::find(std::string_view selector, std::string_view text) { return mount_root().find(selector, text); }

std::vector<TestNode> TestHost::find_all(std::string_view selector, std::string_view text) {
  return mount_root().find_all(selector, text);
}

TestNode TestHost::find_text(std::string_view text) {
  TestNode best;
  for (uint64_t id : dom_->query("*")) {
    if (dom_->text_content(id).find(text) == std::string::npos) continue;
    // Document order visits ancestors first, so the last hit is innermost
    // along its branch.
    if (!best || dom_->contains(best.id(), id)) best = TestNode(this, id);
  }
  return best;
}

TestNode TestHost::focused() { return dom_->has_focus() ? TestNode(this, dom_->focused()) : TestNode(); }

std::string TestHost::html() const { return dom_->inner_html(0); }

// Sends the event to the target and then to its ancestors, to those whose data-vek-on lists the
// type. Returns whether a node on the way listed the type in data-vek-prevent. A detached or
// unknown target gets nothing.
bool TestHost::dispatch(uint64_t target, const std::string& type, const Event& event) {
  const detail::DomNode* t = dom_->get(target);
  if (!t || !dom_->attached(target)) return false;
  std::string value = event.value;
  bool checked = event.checked;
  // For form controls the node's own state replaces what the event carries. It is read once,
  // before any handler runs, so ancestors receive the same value even if a handler changes the
  // control.
  if (is_control(t->tag)) {
    value = dom_->control_value(target);
    checked = t->checked;
  }
  bool prevented = false;
  for (uint64_t id = target;;) {
    const detail::DomNode* n = dom_->get(id);
    if (!n) break;
    if (!n->is_text) {
      auto on = dom_->attr(id, "data-vek-on");
      if (on && has_word(*on, type) && root_) {
        // This is the node whose listener is called, which on the way up differs from the target.
        OrderedJson payload = {{"node", id},
                               {"type", type},
                               {"value", value},
                               {"checked", checked},
                               {"key", event.key},
                               {"ctrlKey", event.ctrl_key},
                               {"shiftKey", event.shift_key},
                               {"altKey", event.alt_key},
                               {"metaKey", event.meta_key},
                               {"clientX", event.client_x},
                               {"clientY", event.client_y},
                               {"button", event.button},
                               {"scrollTop", event.scroll_top}};
        send({{"id", next_message_++}, {"kind", "event"}, {"payload", std::move(payload)}});
      }
      auto prevent = dom_->attr(id, "data-vek-prevent");
      if (prevent && has_word(*prevent, type)) prevented = true;
      // Read after the handler has run, like the prevent list, and stops the climb to the
      // ancestors but not the delivery to this node. If the handler removed the node, both lookups
      // come back empty.
      auto stop = dom_->attr(id, "data-vek-stop");
      if (stop && has_word(*stop, type)) break;
    }
    // The node may be gone: handlers run synchronously in the root.
    const detail::DomNode* again = dom_->get(id);
    if (!bubbles(type) || !again || !again->has_parent || id == 0) break;
    id = again->parent;
  }
  // Once after the whole climb, so the handlers of one event run before the loop is turned and
  // updates are flushed here.
  settle();
  return prevented;
}

// TestNode ------------------------------------------------------------------

bool TestNode::exists() const { return host_ && host_->dom_->get(id_) && host_->dom_->attached(id_); }

std::string TestNode::tag() const {
  const detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  return n ? n->tag : std::string();
}

std::string TestNode::text() const { return host_ ? host_->dom_->text_content(id_) : std::string(); }

std::optional<std::string> TestNode::attr(std::string_view name) const {
  return host_ ? host_->dom_->attr(id_, name) : std::nullopt;
}

bool TestNode::has_class(std::string_view name) const {
  auto cls = attr("class");
  return cls && has_word(*cls, name);
}

// For a select this is the value of the option shown, which may be its first one when none is
// selected.
std::string TestNode::value() const { return host_ ? host_->dom_->control_value(id_) : std::string(); }

bool TestNode::checked() const {
  const detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  return n && n->checked;
}

bool TestNode::selected() const {
  const detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  return n && n->selected;
}

bool TestNode::disabled() const {
  const detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  return n && n->disabled;
}

std::string TestNode::html() const { return host_ ? host_->dom_->outer_html(id_) : std::string(); }

TestNode TestNode::parent() const {
  const detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  if (!n || !n->has_parent) return {};
  return TestNode(host_, n->parent);
}

std::vector<TestNode> TestNode::find_all(std::string_view selector, std::string_view text) const {
  std::vector<TestNode> out;
  if (!host_) return out;
  for (uint64_t id : host_->dom_->query(selector, id_)) {
    // The text may appear anywhere in the element's content, including its descendants; an empty
    // text filters nothing.
    if (!text.empty() && host_->dom_->text_content(id).find(text) == std::string::npos) continue;
    out.emplace_back(host_, id);
  }
  return out;
}

TestNode TestNode::find(std::string_view selector, std::string_view text) const {
  auto all = find_all(selector, text);
  return all.empty() ? TestNode() : all.front();
}

// Returns true when the default action was prevented, and false also when the node is no longer in
// the document.
bool TestNode::fire(std::string type, Event event) {
  if (!exists()) return false;
  return host_->dispatch(id_, type, event);
}

bool TestNode::click() {
  // The check is on this node alone, and fire("click") bypasses it.
  if (disabled()) return false;  // browsers deliver no clicks to disabled controls
  return fire("click");
}

bool TestNode::dblclick() { return fire("dblclick"); }

bool TestNode::input(std::string value) {
  // Focusing comes first, so focusin handlers see the old value.
  focus();
  host_->dom_->set_value(id_, std::move(value));
  return fire("input");
}

// Inserts the characters at the caret with one "input" event for each. No key events are sent.
void TestNode::type(std::string_view characters) {
  focus();
  size_t i = 0;
  while (i < characters.size()) {
    // One UTF-8 character at a time.
    size_t len = 1;
    unsigned char c = static_cast<unsigned char>(characters[i]);
    // The lead byte gives the length: "é" begins with 0xC3, so two bytes are taken together.
    // Inserting them one by one would expose a broken string to the handlers.
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    std::string_view ch = characters.substr(i, len);
    i += len;
    // Looked up again for each character, because the previous "input" handler may have removed
    // the node.
    detail::DomNode* n = host_->dom_->get(id_);
    if (!n) return;
    // A handler may have shortened the value, so the caret is clamped. With "ac" and the caret at
    // 1, typing "b" gives "abc" and moves the caret to 2.
    size_t at = std::min(n->caret, n->value.size());
    n->value.insert(at, ch);
    n->caret = at + ch.size();
    fire("input");
  }
}

bool TestNode::change(std::string value) {
  host_->dom_->set_value(id_, std::move(value));
  detail::DomNode* n = host_->dom_->get(id_);
  if (n && n->tag == "select") {
    // Choosing in a select selects the option with that value.
    std::string chosen = n->value;
    for (uint64_t option : host_->dom_->query("option", id_)) {
      detail::DomNode* o = host_->dom_->get(option);
      // Options that do not match are deselected. If none matches, the event carries the first
      // option's value, because dispatch() reads it through control_value().
      o->selected = host_->dom_->attr(option, "value").value_or(host_->dom_->text_content(option)) == chosen;
    }
  }
  return fire("change");
}

bool TestNode::set_checked(bool on) {
  // Set before firing, since dispatch() takes the checked state from the node.
  if (detail::DomNode* n = host_->dom_->get(id_)) n->checked = on;
  return fire("change");
}

bool TestNode::keydown(std::string key, Modifiers m) { return fire("keydown", key_event(std::move(key), m)); }

bool TestNode::keyup(std::string key, Modifiers m) { return fire("keyup", key_event(std::move(key), m)); }

bool TestNode::mouse(std::string type, double client_x, double client_y, int button) {
  Event e;
  e.client_x = client_x;
  e.client_y = client_y;
  e.button = button;
  return fire(std::move(type), e);
}

bool TestNode::scroll_to(double top) {
  Event e;
  // The offset travels in the event alone and is not stored on the node. Scroll events do not
  // climb to ancestors.
  e.scroll_top = top;
  return fire("scroll", e);
}

void TestNode::focus() {
  if (!exists()) return;
  TestNode before = host_->focused();
  if (before == *this) return;
  // The old element gets focusout while it still holds the focus; then the focus moves and focusin
  // follows. If the focusout handler removes this node, the DOM ignores the focus call and the
  // last fire does nothing.
  if (before) before.fire("focusout");
  host_->dom_->focus(id_);
  fire("focusin");
}

void TestNode::blur() {
  if (host_->focused() != *this) return;
  // Here the focus is cleared before the event, so a focusout handler finds nothing focused.
  host_->dom_->blur();
  fire("focusout");
}

// Writes straight into the document without a patch or an event, so the root does not learn of the
// change.
void TestNode::set_attr_by_script(std::string_view name, std::string value) {
  detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  if (!n) return;
  for (auto& [k, v] : n->attrs) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  n->attrs.emplace_back(std::string(name), std::move(value));
}

// Counted in bytes, so the position after "é" is 2.
size_t TestNode::caret() const {
  const detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr;
  return n ? n->caret : 0;
}

void TestNode::set_caret(size_t position) {
  if (detail::DomNode* n = host_ ? host_->dom_->get(id_) : nullptr) n->caret = std::min(position, n->value.size());
}

}  // namespace ui
