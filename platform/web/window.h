// One top-level window: a GtkWindow holding a WebKitWebView that shows the
// page shell from the app origin. It is the sink a root component renders
// into (apply_patch, run_script, set_title) and hands every envelope the page
// posts to the message handler.
//
// Thread: UI thread only (GTK's main thread), every member.
// Lifetime: owned by web::App; destroyed when the user (or close()) closes it.
// Everything given to attach() is destroyed first, so a root component never
// outlives its window and never renders into a dead one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/host.h"
#include "platform/web/script.h"
#include "platform/web/window_config.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GCancellable GCancellable;

namespace web {

class App;
class InputOrder;

class Window final : public ui::Host {
 public:
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Process-unique, never reused; the test control channel names windows by it.
  std::uint64_t id() const { return id_; }

  // Sends a patch (a JSON array of ops) to window.__vek.apply. Patches and
  // scripts sent before the page runtime is ready are queued and delivered
  // in order once it is.
  void apply_patch(std::string json_ops) override;
  // Runs SOURCE (a function body receiving (reply, data)) in the page; its
  // replies arrive as "reply" / "stream" / "stream-end" envelopes.
  void run_script(std::uint64_t request, ScriptMode mode, std::string source) override;
  void set_title(std::string title) override;
  // Puts CSS into the page head's <style id="vek-style">. Sent once, kept
  // across page reloads; call again only when the text changes.
  void set_stylesheet(std::string css) override;

  // Receives every envelope the page posts, "ready" included (after the
  // queued patches and scripts went out).
  void set_message_handler(std::function<void(std::string_view envelope)> handler);
  // Keeps OWNED alive as long as the window; released first on close.
  void attach(std::shared_ptr<void> owned);
  // Called once when the window is closing, before attachments are released.
  void set_on_close(std::function<void()> callback);

  // Asks the window to close, as the window manager's close button does.
  void close();
  // Raises the window above the others and asks for the keyboard focus.
  void present();

  const std::string& title() const { return title_; }
  bool ready() const { return ready_; }
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return view_; }
  // Cancelled when the window goes; for async WebKit calls on this window.
  GCancellable* cancellable() const { return cancellable_; }

  // Calls FN once the page runtime is ready (at once when it already is).
  void when_ready(std::function<void()> fn);

 private:
  friend class App;
  Window(App& app, std::uint64_t id, const WindowConfig& config, const std::string& stylesheet);

  void send(std::string script);
  void on_envelope(std::string_view envelope);
  void on_page_ready();
  void on_destroyed();
  void on_web_process_gone();

  friend struct WindowSignals;

  App& app_;
  std::uint64_t id_;
  std::string title_;
  std::string stylesheet_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  bool ready_ = false;
  bool closing_ = false;
  std::vector<std::string> pending_;
  std::vector<std::function<void()>> ready_waiters_;
  std::function<void(std::string_view)> handler_;
  std::function<void()> on_close_;
  std::vector<std::shared_ptr<void>> attached_;
  std::unique_ptr<InputOrder> input_order_;
};

// The kind of an envelope the page runtime posted ({"id":n,"kind":k,...}),
// without parsing the payload; empty when the text is not such an envelope.
std::string_view envelope_kind(std::string_view envelope);

// The count of a "keys" envelope ({"id":n,"kind":"keys","payload":{"seen":m}});
// nothing when the text holds none.
std::optional<std::uint64_t> keys_seen(std::string_view envelope);

}  // namespace web
