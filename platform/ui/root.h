// A root: one component tree rendered into one Host (a window's page or the
// headless test host).
//
// UI thread only. The constructor renders the tree at once; the page gets the
// whole tree as its first patch when it reports "ready" (and again after a
// reload). After that, cells written by handlers, effects and tasks make their
// components dirty; each dirty component re-renders at most once per loop
// turn and the root sends one patch per turn. Destroying the root unmounts
// everything: tasks are cancelled, effects and cleanups run, script replies
// still awaited are dropped. The host must outlive the root.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/component.h"
#include "platform/ui/element.h"
#include "platform/ui/host.h"

namespace ui {

namespace detail {
class RootCore;
}

class Root {
 public:
  // `app` is usually ui::component(AppWindow, props).
  Root(Host& host, Element app);
  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // One envelope from the page: {"id", "kind", "payload"}. Malformed
  // envelopes and events for nodes that are gone are ignored.
  void on_message(std::string_view envelope_json);
  bool ready() const;

  detail::RootCore& core() { return *core_; }

 private:
  std::shared_ptr<detail::RootCore> core_;
};

}  // namespace ui
