// Scripts in the page of the window that owns the component.
//
// UI thread only. `source` is the body of a function called in the page as
// (reply, data): `data` is the JSON value given here (embedded into the
// script as JSON, never as code), `reply(v)` answers. Three forms:
//   run_script(src, data)          fire and forget
//   co_await eval(src, data)       one reply: Result<Json> (a failure names
//                                  the script error, a closed window or a
//                                  page that reloaded before answering)
//   stream_script(src, data)       many replies until reply.end()
// Scripts sent before the page is ready go out right after the first patch.
//
// The free functions use the current owner's window, so call them in
// effects and handlers (or in a task before its first co_await); a task that
// needs the page later takes a `Page` from use_page() first. Cancellation:
// a cancelled awaiter never resumes and its reply is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/rt/channel.h"
#include "platform/rt/task.h"
#include "platform/ui/host.h"

namespace ui {

namespace detail {
class RootCore;
struct ScriptReply {
  bool end = false;
  Json value;
  std::optional<std::string> error;
};
}  // namespace detail

// The replies of one streaming script. Must outlive every next() awaited.
class ScriptStream {
 public:
  ScriptStream() = default;
  ScriptStream(ScriptStream&&) noexcept = default;
  ScriptStream& operator=(ScriptStream&&) noexcept = default;
  // Tells the root to drop further replies.
  ~ScriptStream();

  // The next value; nullopt when the script ended or failed, the page
  // reloaded, or the window went.
  rt::Task<std::optional<Json>> next();

 private:
  friend class Page;
  std::weak_ptr<detail::RootCore> root_;
  uint64_t request_ = 0;
  rt::Receiver<detail::ScriptReply> replies_;
};

// A weak handle to the page of one window; every call is a no-op (or a
// failure) once the window is gone.
class Page {
 public:
  Page() = default;
  explicit Page(std::weak_ptr<detail::RootCore> root) : root_(std::move(root)) {}

  bool alive() const { return !root_.expired(); }
  rt::Task<Result<Json>> eval(std::string source, Json data = nullptr) const;
  void run_script(std::string source, Json data = nullptr) const;
  ScriptStream stream_script(std::string source, Json data = nullptr) const;
  void set_title(std::string title) const;
  // The page's head stylesheet; sent only when the text changed.
  void set_stylesheet(std::string css) const;
  // The sink the page's root renders into (a window, or the headless test
  // host); nullptr once the root is gone. Do not keep it across a co_await.
  Host* host() const;

 private:
  std::weak_ptr<detail::RootCore> root_;
};

// The page of the current owner's window (empty outside any root).
Page use_page();

rt::Task<Result<Json>> eval(std::string source, Json data = nullptr);
void run_script(std::string source, Json data = nullptr);
ScriptStream stream_script(std::string source, Json data = nullptr);
void set_title(std::string title);

}  // namespace ui
