/*
 * Sets up GTK, one shared web context and the main loop, and owns the windows that run on them.
 * Creation registers the custom scheme, whose requests are answered from the embedded asset table,
 * and publishes the instance pointer. Windows are held in opening order; each one that closes
 * comes back through window_destroyed(), which drops it and, after the last one, runs a callback
 * that quits the loop by default. Teardown takes the same path but empties the list first, so that
 * callback stays silent.
 */
#include "platform/web/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "platform/web/assets.h"
#include "platform/web/test_control.h"
#include "platform/web/theme.h"

namespace web {

namespace {

// Set once create() has a working context and cleared by the destructor; while it is set, a second
// create() is refused.
App* g_instance = nullptr;

// Serves vek://app/<path> from the embedded table; anything else fails.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix(kOrigin);
  prefix += '/';
  std::optional<Asset> asset;
  // The whole origin is compared, not just the scheme, so the same path under another host of this
  // scheme gets the not-found error.
  if (uri.starts_with(prefix)) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    asset = find_asset(path);
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page asset: %.*s",
                                static_cast<int>(uri.size()), uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The table is static data, so the stream needs no copy and no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response keep their own references, so the local ones are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
}

// The launch finishes after this function returns, so the callback gets its own copy of the URI
// for the error message and frees it on success and failure alike.
void launch_in_browser(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::fprintf(stderr, "vek: could not open %s in the browser: %s\n",
                       static_cast<char*>(data), error ? error->message : "unknown error");
          g_clear_error(&error);
        }
        g_free(data);
      },
      g_strdup(uri.c_str()));
}

}  // namespace

bool is_browser_uri(std::string_view uri) {
  auto after = [&](std::string_view scheme) -> std::string_view {
    if (uri.size() <= scheme.size()) return {};
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (g_ascii_tolower(uri[i]) != scheme[i]) return {};
    }
    return uri.substr(scheme.size());
  };
  std::string_view rest = after("https://");
  if (rest.empty()) rest = after("http://");
  // A host must follow; "http:///x" and bare "http://" are not browser links.
  return !rest.empty() && rest.front() != '/';
}

App::App(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Result<std::unique_ptr<App>> App::create(std::filesystem::path data_dir) {
  if (g_instance) return Err("The window system is already running in this process.");
  if (!gtk_init_check(nullptr, nullptr)) {
    return Err("Cannot open the display. Start the workbench from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set).");
  }
  // From here on an early return destroys the App, and its destructor releases whatever has been
  // set up so far.
  std::unique_ptr<App> app(new App(std::move(data_dir)));
  std::string base = app->data_dir_.string();
  std::string cache = (app->data_dir_ / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  app->context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(app->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  std::string scheme(kScheme);
  // Registered before any window can exist, so the first page load already finds its handler.
  webkit_web_context_register_uri_scheme(app->context_, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());

  app->loop_ = g_main_loop_new(nullptr, FALSE);
  // The raw pointer stays valid because the callback is a member of the App it points to.
  app->on_last_closed_ = [raw = app.get()] { raw->quit(); };
  app->external_opener_ = launch_in_browser;
  g_instance = app.get();
  watch_desktop_theme();

  if (const char* control_path = g_getenv("VEK_TEST_CONTROL"); control_path && *control_path) {
    auto control = TestControl::connect(*app, control_path);
    if (!control) return Err(control.error());
    app->control_ = std::move(*control);
  }
  return app;
}

App::~App() {
  // The control channel was connected with a reference to this App, so it goes first, while the
  // windows and the context still exist.
  control_.reset();
  // Close callbacks belong to the running application and must not fire during teardown.
  for (auto& window : windows_) window->set_on_close(nullptr);
  // Closing each window re-enters window_destroyed; work from a copy.
  auto open = std::move(windows_);
  windows_.clear();
  // The windows die before the loop and context are released. Each re-entry into
  // window_destroyed() finds an empty list and returns, so no last-window callback runs.
  open.clear();
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_object_unref(context_);
  if (g_instance == this) g_instance = nullptr;
}

App* App::instance() { return g_instance; }

Window& App::open_window(const WindowConfig& config) {
  // Ids start at 1 and are not reused, which leaves 0 free to mean "no window". The current
  // stylesheet is handed over here, as set_stylesheet() only reaches windows already in the list.
  std::unique_ptr<Window> window(new Window(*this, next_window_id_++, config, stylesheet_));
  // The reference is to the heap object, so it survives the vector growing or shifting.
  Window& ref = *window;
  windows_.push_back(std::move(window));
  return ref;
}

void App::set_stylesheet(std::string css) {
  stylesheet_ = std::move(css);
  for (auto& window : windows_) window->set_stylesheet(stylesheet_);
}

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  out.reserve(windows_.size());
  for (const auto& window : windows_) out.push_back(window.get());
  return out;
}

Window* App::find_window(std::uint64_t id) const {
  for (const auto& window : windows_) {
    if (window->id() == id) return window.get();
  }
  return nullptr;
}

void App::run() { g_main_loop_run(loop_); }

void App::quit() { g_main_loop_quit(loop_); }

void App::set_on_last_window_closed(std::function<void()> callback) {
  on_last_closed_ = std::move(callback);
}

void App::open_external(const std::string& uri) {
  // Other schemes are dropped silently, before a replaced opener could see them.
  if (!is_browser_uri(uri)) return;
  if (external_opener_) external_opener_(uri);
}

void App::set_external_opener(std::function<void(const std::string&)> opener) {
  external_opener_ = std::move(opener);
}

void App::window_destroyed(Window* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& owned) { return owned.get() == window; });
  if (it == windows_.end()) return;  // App teardown already took it out
  // Read now, because the window no longer exists when the control channel is told.
  std::uint64_t id = window->id();
  // The window leaves the list before it is destroyed, so a nested call from its destructor finds
  // nothing, and the callbacks below see a list without it.
  std::unique_ptr<Window> gone = std::move(*it);
  windows_.erase(it);
  gone.reset();
  if (control_) control_->window_closed(id);
  if (windows_.empty() && on_last_closed_) on_last_closed_();
}

}  // namespace web
