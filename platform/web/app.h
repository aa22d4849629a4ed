// The process's windows: one shared WebKitWebContext (its data directory
// given by the caller, the custom scheme serving the embedded assets, no
// network), any number of top-level windows whose pages share one web
// process, and the rule that the process's UI loop ends when the last window
// closes.
//
// Thread: UI thread only (GTK's main thread, which runs the GLib default main
// context that rt's loop also runs on).
//
// Use:
//   auto app = web::App::create(data_dir);            // Result<std::unique_ptr<App>>
//   (*app)->set_stylesheet(css);                        // every window, now and later
//   web::Window& w = (*app)->open_window(config);
//   w.set_message_handler(...); w.attach(root);         // a root renders into w
//   (*app)->run();                                      // until the last window closes
//
// With VEK_TEST_CONTROL set, create() also connects the test control channel
// (see test_control.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/web/window.h"
#include "platform/web/window_config.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;

namespace web {

class TestControl;

class App {
 public:
  // Initialises GTK when needed (fails without a display) and the shared web
  // context whose website data (localStorage, caches) lives in DATA_DIR.
  // One App per process.
  [[nodiscard]] static Result<std::unique_ptr<App>> create(std::filesystem::path data_dir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The process's App, or nullptr before create() / after destruction.
  static App* instance();

  // Opens and shows a new top-level window. The reference stays valid until
  // the window closes (its set_on_close callback runs first).
  Window& open_window(const WindowConfig& config);

  // The stylesheet every window puts into its page head. Sent to every open
  // window at once and to every window opened later.
  void set_stylesheet(std::string css);

  // Open windows in the order they were opened.
  std::vector<Window*> windows() const;
  Window* find_window(std::uint64_t id) const;

  // Runs the UI loop until quit() — by default called when the last window closes.
  void run();
  void quit();
  // Replaces what happens when the last window closes (default: quit()).
  void set_on_last_window_closed(std::function<void()> callback);

  // Hands an http/https URI to the desktop's browser; other schemes are
  // refused. Used for links with target "_blank". Tests may replace the
  // opener to observe the hand-over.
  void open_external(const std::string& uri);
  void set_external_opener(std::function<void(const std::string&)> opener);

  WebKitWebContext* context() const { return context_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  explicit App(std::filesystem::path data_dir);
  void window_destroyed(Window* window);
  friend class Window;

  std::filesystem::path data_dir_;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::string stylesheet_;
  std::uint64_t next_window_id_ = 1;
  std::vector<std::unique_ptr<Window>> windows_;
  std::function<void()> on_last_closed_;
  std::function<void(const std::string&)> external_opener_;
  std::unique_ptr<TestControl> control_;
};

// True for the URIs open_external accepts: absolute http:// or https:// URIs.
bool is_browser_uri(std::string_view uri);

}  // namespace web
