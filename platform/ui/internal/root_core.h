// The state behind a ui::Root: the mounted tree, node ids, handlers, the
// dirty list and the scripts awaiting replies. UI thread only. Handles that
// outlive the Root (ui::Page) hold it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/element.h"
#include "platform/ui/host.h"
#include "platform/ui/owner.h"

namespace ui::detail {

class ComponentInstance;

enum class ReplyKind { Value, StreamValue, End };
// `error` is set when the page reports that the script failed.
using ReplySink = std::function<void(ReplyKind, const nlohmann::ordered_json& value, const std::string* error)>;

// What the page last reported for a control, to compare the next render with.
struct DomState {
  std::optional<std::string> value;    // JSON text
  std::optional<std::string> checked;  // JSON text
};

class RootCore : public std::enable_shared_from_this<RootCore> {
 public:
  explicit RootCore(Host& host);
  ~RootCore();

  void mount(Element app);
  void unmount();
  void on_message(std::string_view envelope);

  void mark_dirty(ComponentInstance* instance);
  // Re-renders the dirty components (parents first) and sends one patch.
  void render_dirty();

  // Sends a script now or, before the page is ready, after the first patch.
  // `sink` (may be empty) receives the replies; it is dropped after End.
  uint64_t send_script(ScriptMode mode, std::string source, ReplySink sink);
  // Forgets the sink of a request whose awaiter went away.
  void forget_request(uint64_t request);
  void set_title(std::string title) { host_.set_title(std::move(title)); }
  void set_stylesheet(std::string css) {
    if (css == stylesheet_) return;
    stylesheet_ = css;
    host_.set_stylesheet(std::move(css));
  }

  bool ready() const { return ready_; }
  Host& host() { return host_; }
  uint64_t allocate_id() { return next_id_++; }
  // Renders of the component function TYPE in this root so far (tests
  // compare them around an action).
  uint64_t renders(void (*type)()) const {
    auto it = renders_.find(type);
    return it == renders_.end() ? 0 : it->second;
  }
  void count_render(void (*type)()) { ++renders_[type]; }
  Owner* owner() { return owner_.get(); }
  const std::shared_ptr<Owner>& owner_ptr() const { return owner_; }

  std::unordered_map<uint64_t, std::shared_ptr<Handlers>> handlers;
  std::unordered_map<uint64_t, DomState> dom_state;

 private:
  void on_ready();
  void dispatch_event(const nlohmann::ordered_json& payload);
  void deliver(uint64_t request, ReplyKind kind, const nlohmann::ordered_json& value, const std::string* error);
  void send(std::string ops);

  struct QueuedScript {
    uint64_t id;
    ScriptMode mode;
    std::string source;
  };

  Host& host_;
  std::shared_ptr<Owner> owner_;
  Element top_;
  std::string stylesheet_;
  bool mounted_ = false;
  bool ready_ = false;
  uint64_t next_id_ = 1;
  std::unordered_map<void (*)(), uint64_t> renders_;
  uint64_t next_request_ = 1;
  std::vector<std::shared_ptr<ComponentInstance>> dirty_;
  std::vector<QueuedScript> queued_scripts_;
  std::unordered_map<uint64_t, ReplySink> sinks_;
};

}  // namespace ui::detail
