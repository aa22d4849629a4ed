/*
 * Connects one component tree to one page: patches and scripts go out through the Host, while
 * events, script replies and ready reports come in as JSON envelopes. A dirty component is queued
 * by mark_dirty, and the flush calls render_dirty, which diffs the batch into one patch. Until the
 * page reports ready, patches are discarded and scripts are queued; on_ready then emits the tree
 * and runs the scripts. Replies find their waiting sink by request id, and events find their
 * handler by node id and type.
 */
#include "platform/ui/root.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/ui/internal/differ.h"
#include "platform/ui/internal/instance.h"
#include "platform/ui/internal/root_core.h"
#include "platform/ui/internal/runtime.h"

namespace ui {

std::string_view script_mode_name(ScriptMode mode) {
  switch (mode) {
    case ScriptMode::Fire:
      return "fire";
    case ScriptMode::Reply:
      return "reply";
    case ScriptMode::Stream:
      return "stream";
  }
  return "fire";
}

Root::Root(Host& host, Element app) : core_(std::make_shared<detail::RootCore>(host)) {
  core_->mount(std::move(app));
}

Root::~Root() { core_->unmount(); }

void Root::on_message(std::string_view envelope_json) { core_->on_message(envelope_json); }

bool Root::ready() const { return core_->ready(); }

namespace detail {

using Json = nlohmann::ordered_json;

RootCore::RootCore(Host& host) : host_(host), owner_(std::make_shared<Owner>(nullptr)) { owner_->set_root(this); }

RootCore::~RootCore() { unmount(); }

void RootCore::mount(Element app) {
  top_ = std::move(app);
  // Set before creation, since mark_dirty ignores everything while unmounted.
  mounted_ = true;
  PatchWriter out = ready_ ? PatchWriter() : PatchWriter::discarding();
  Differ differ(*this, out);
  differ.create(top_, nullptr, 0);
  differ.append_to(0, top_);
  if (ready_) send(out.take());
}

void RootCore::unmount() {
  if (!mounted_) return;
  // Cleared first, so cells written by cleanups cannot queue this root again after forget_root has
  // removed it.
  mounted_ = false;
  forget_root(this);
  PatchWriter unused = PatchWriter::discarding();
  Differ differ(*this, unused);
  differ.remove(top_, false);
  top_ = Element();
  owner_->dispose();
  dirty_.clear();
  handlers.clear();
  dom_state.clear();
  // Awaiters see their channel close; nothing is delivered later.
  auto sinks = std::move(sinks_);
  sinks.clear();
}

void RootCore::mark_dirty(ComponentInstance* instance) {
  if (!mounted_ || instance->queued) return;
  instance->queued = true;
  dirty_.push_back(instance->shared_from_this());
  schedule_root(this);
}

void RootCore::render_dirty() {
  if (!mounted_) return;
  std::vector<std::shared_ptr<ComponentInstance>> dirty;
  // Swapped out, so components dirtied during this pass land in a new list for the next flush.
  dirty.swap(dirty_);
  // Shallow first, equal depths in the order they were marked: 3, 1, 2 is visited as 1, 2, 3. An
  // outer render may change what an inner one needs, so needs_render is asked right before each
  // turn.
  std::stable_sort(dirty.begin(), dirty.end(), [](const auto& a, const auto& b) { return a->depth < b->depth; });
  PatchWriter out = ready_ ? PatchWriter() : PatchWriter::discarding();
  Differ differ(*this, out);
  for (auto& instance : dirty) {
    // Cleared before rendering, so a write during the render can queue the instance again.
    instance->queued = false;
    if (Differ::needs_render(*instance)) differ.rerender_self(*instance);
  }
  if (!out.empty() && ready_) send(out.take());
}

void RootCore::send(std::string ops) { host_.apply_patch(std::move(ops)); }

uint64_t RootCore::send_script(ScriptMode mode, std::string source, ReplySink sink) {
  uint64_t id = next_request_++;
  // Stored before the script starts, so a host that answers at once finds it.
  if (sink) sinks_.emplace(id, std::move(sink));
  if (ready_) {
    host_.run_script(id, mode, std::move(source));
  } else {
    queued_scripts_.push_back({id, mode, std::move(source)});
  }
  return id;
}

void RootCore::forget_request(uint64_t request) { sinks_.erase(request); }

void RootCore::on_ready() {
  // A second ready means the page was reloaded. On the first one, scripts sent so far are still
  // queued, so their sinks must stay.
  bool reload = ready_;
  ready_ = true;
  if (reload) {
    // A fresh page: what it reported about controls is gone, and scripts it
    // was running will never answer.
    dom_state.clear();
    // Moved out, so a sink that sends a new script registers in the live map and is not ended with
    // the old ones.
    auto sinks = std::move(sinks_);
    for (auto& [id, sink] : sinks) sink(ReplyKind::End, Json(), nullptr);
  }
  if (mounted_) {
    PatchWriter out;
    Differ differ(*this, out);
    differ.emit_existing(top_);
    differ.append_to(0, top_);
    if (!out.empty()) send(out.take());
  }
  // Sent after the tree patch, so the scripts can find its nodes; ids are kept, so replies reach
  // their sinks.
  auto scripts = std::move(queued_scripts_);
  for (auto& s : scripts) host_.run_script(s.id, s.mode, std::move(s.source));
}

void RootCore::on_message(std::string_view envelope) {
  Json message = Json::parse(envelope.begin(), envelope.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  auto kind_it = message.find("kind");
  if (kind_it == message.end() || !kind_it->is_string()) return;
  const std::string& kind = kind_it->get_ref<const std::string&>();
  static const Json empty = Json::object();
  auto payload_it = message.find("payload");
  const Json& payload = payload_it != message.end() ? *payload_it : empty;

  if (kind == "ready") {
    on_ready();
    return;
  }
  if (kind == "event") {
    if (payload.is_object()) dispatch_event(payload);
    return;
  }
  if (!payload.is_object()) return;
  auto request_it = payload.find("request");
  if (request_it == payload.end() || !request_it->is_number_unsigned()) return;
  uint64_t request = request_it->get<uint64_t>();
  auto value_it = payload.find("value");
  const Json& value = value_it != payload.end() ? *value_it : Json();
  auto error_it = payload.find("error");
  std::string error;
  if (error_it != payload.end() && !error_it->is_null()) {
    error = error_it->is_string() ? error_it->get<std::string>() : error_it->dump();
  }
  // A null error counts as success. An error that is not a string is passed on as its JSON text,
  // so the number 3 arrives as "3".
  const std::string* failed = error_it != payload.end() && !error_it->is_null() ? &error : nullptr;
  if (kind == "reply") {
    deliver(request, ReplyKind::Value, value, failed);
  } else if (kind == "stream") {
    deliver(request, ReplyKind::StreamValue, value, failed);
  } else if (kind == "stream-end") {
    deliver(request, ReplyKind::End, Json(), failed);
  }
}

void RootCore::deliver(uint64_t request, ReplyKind kind, const Json& value, const std::string* error) {
  auto it = sinks_.find(request);
  if (it == sinks_.end()) return;
  // Only an error-free stream value keeps the sink. For value, value, end the first two calls
  // leave it registered and the third removes it; anything after that is dropped.
  if (kind == ReplyKind::StreamValue && !error) {
    it->second(kind, value, nullptr);
    return;
  }
  ReplySink sink = std::move(it->second);
  sinks_.erase(it);
  sink(kind, value, error);
}

namespace {

// A missing field or one of the wrong type gives the fallback: a button sent as the string "2"
// reads as 0.
template <class T>
T field(const Json& payload, const char* name, T fallback) {
  auto it = payload.find(name);
  if (it == payload.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    return it->is_number() ? it->get<T>() : fallback;
  }
}

}  // namespace

void RootCore::dispatch_event(const Json& payload) {
  auto node_it = payload.find("node");
  if (node_it == payload.end() || !node_it->is_number_unsigned()) return;
  Event event;
  event.node = node_it->get<uint64_t>();
  event.type = field<std::string>(payload, "type", "");
  auto it = handlers.find(event.node);
  if (it == handlers.end()) return;
  // Hold the table: the handler may re-render and replace it.
  std::shared_ptr<Handlers> table = it->second;

  auto value_it = payload.find("value");
  bool has_value = value_it != payload.end() && value_it->is_string();
  event.value = has_value ? value_it->get<std::string>() : std::string();
  event.checked = field<bool>(payload, "checked", false);
  event.key = field<std::string>(payload, "key", "");
  event.ctrl_key = field<bool>(payload, "ctrlKey", false);
  event.shift_key = field<bool>(payload, "shiftKey", false);
  event.alt_key = field<bool>(payload, "altKey", false);
  event.meta_key = field<bool>(payload, "metaKey", false);
  event.client_x = field<double>(payload, "clientX", 0);
  event.client_y = field<double>(payload, "clientY", 0);
  event.button = field<int>(payload, "button", 0);
  event.scroll_top = field<double>(payload, "scrollTop", 0);

  // Remember what the control now holds, so the next render compares with
  // the page rather than with what it last sent.
  if (event.type == "input" || event.type == "change" || event.type == "keydown" || event.type == "keyup") {
    // Recorded even when no handler for this event type exists, as long as the node has a handler
    // table.
    DomState& state = dom_state[event.node];
    if (has_value) state.value = json_string(event.value);
    // The payload is checked directly because a false in event.checked may just be the default.
    if (event.type == "change" && payload.contains("checked")) state.checked = event.checked ? "true" : "false";
  }

  const std::function<void(const Event&)>* handler = nullptr;
  for (const auto& [type, fn] : table->list) {
    // No break: the last entry for a type wins.
    if (type == event.type) handler = &fn;
  }
  if (!handler) return;
  // The table holds its owner weakly; once that owner is gone or disposed, the event is dropped.
  std::shared_ptr<Owner> owner = table->owner.lock();
  if (!owner || owner->disposed()) return;
  OwnerScope owner_scope(owner.get());
  // The handler may attach effects or cleanups to its owner, but its reads subscribe no one.
  ObserverScope untracked(nullptr);
  try {
    (*handler)(event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ui: a %s handler failed: %s\n", event.type.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "ui: a %s handler failed\n", event.type.c_str());
  }
}

}  // namespace detail
}  // namespace ui
