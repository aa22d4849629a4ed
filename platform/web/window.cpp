#include "platform/web/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/web/app.h"
#include "platform/web/assets.h"
#include "platform/web/input_order.h"

namespace web {

namespace {

bool is_app_uri(std::string_view uri) {
  std::string prefix(kOrigin);
  prefix += '/';
  return uri.starts_with(prefix);
}

// The context menu keeps editing and inspection; navigation entries (reload,
// back, open in new window, downloads) would throw away or leave the page.
bool keep_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view envelope_kind(std::string_view envelope) {
  // The runtime writes JSON.stringify({id, kind, payload}): the id is a
  // number, so the first "kind" member follows it directly.
  constexpr std::string_view kKey = "\"kind\":\"";
  auto at = envelope.find(kKey);
  if (at == std::string_view::npos || !envelope.starts_with("{\"id\":")) return {};
  auto id_part = envelope.substr(6, at - 6);
  if (id_part.empty() || id_part.back() != ',') return {};
  id_part.remove_suffix(1);
  for (char c : id_part) {
    if (c < '0' || c > '9') return {};
  }
  auto start = at + kKey.size();
  auto end = envelope.find('"', start);
  if (end == std::string_view::npos) return {};
  return envelope.substr(start, end - start);
}

std::optional<std::uint64_t> keys_seen(std::string_view envelope) {
  constexpr std::string_view kKey = "\"seen\":";
  auto at = envelope.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  bool any = false;
  for (auto i = at + kKey.size(); i < envelope.size() && envelope[i] >= '0' && envelope[i] <= '9'; ++i) {
    n = n * 10 + static_cast<std::uint64_t>(envelope[i] - '0');
    any = true;
  }
  if (!any) return std::nullopt;
  return n;
}

// GTK and WebKit signal handlers; they only forward to the window.
struct WindowSignals {
  static void destroy(GtkWidget*, gpointer self) { static_cast<Window*>(self)->on_destroyed(); }

  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string envelope(text ? text : "");
    g_free(text);
    static_cast<Window*>(self)->on_envelope(envelope);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<Window*>(self);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view target = uri ? uri : "";
        if (is_app_uri(target) || target == "about:blank") {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        webkit_policy_decision_ignore(decision);
        if (uri && is_browser_uri(uri)) window->app_.open_external(uri);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    return FALSE;
  }

  // window.open and friends never get a webview of their own.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (webkit_context_menu_item_is_separator(item)) continue;
      if (!keep_menu_action(webkit_context_menu_item_get_stock_action(item))) {
        webkit_context_menu_remove(menu, item);
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show no menu
  }

  static void crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    static_cast<Window*>(self)->on_web_process_gone();
  }
};

Window::Window(App& app, std::uint64_t id, const WindowConfig& config, const std::string& stylesheet)
    : app_(app), id_(id), title_(config.title), stylesheet_(stylesheet) {
  cancellable_ = g_cancellable_new();
  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::vek", G_CALLBACK(WindowSignals::message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "vek");

  // Every window after the first is related to an open one, so all windows
  // share one web process instead of starting one each (a process costs
  // hundreds of MiB and delays the first paint). The user content manager
  // stays per window: each page talks only to its own window. A related
  // view takes its web context from the view it relates to.
  if (app.windows_.empty()) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context(), "user-content-manager",
                                         content_, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", app.windows_.front()->web_view(),
                                         "user-content-manager", content_, nullptr));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VEK_WEB_DEBUG") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("VEK_WEB_DEBUG") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // A tool UI of text, lists and a few transitions: the page paints in
  // software, which costs a fraction of the memory the GL compositor and its
  // buffers take, and starts as quickly.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(WindowSignals::context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::crashed), this);
  input_order_ = std::make_unique<InputOrder>(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  // A window group of its own: a modal dialog then blocks only this window,
  // not the process's other windows.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(window_));
  g_object_unref(group);
  if (config.icon) {
    if (GdkPixbuf* icon = make_icon(*config.icon)) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroy), this);

  webkit_web_view_load_uri(view_, std::string(kShellUrl).c_str());
  gtk_widget_show_all(window_);
}

Window::~Window() {
  input_order_.reset();
  g_cancellable_cancel(cancellable_);
  g_signal_handlers_disconnect_by_data(content_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(content_);
  g_object_unref(cancellable_);
}

GtkWindow* Window::gtk_window() const { return GTK_WINDOW(window_); }

void Window::send(std::string script) {
  if (!ready_) {
    pending_.push_back(std::move(script));
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::apply_patch(std::string json_ops) { send(apply_patch_script(json_ops)); }

void Window::run_script(std::uint64_t request, ScriptMode mode, std::string source) {
  send(run_script_script(request, mode, source));
}

void Window::set_title(std::string title) {
  title_ = std::move(title);
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
}

void Window::set_stylesheet(std::string css) {
  if (css == stylesheet_) return;
  stylesheet_ = std::move(css);
  // Before the page is ready the stored text goes out first on ready.
  if (ready_) send(stylesheet_script(stylesheet_));
}

void Window::set_message_handler(std::function<void(std::string_view)> handler) {
  handler_ = std::move(handler);
}

void Window::attach(std::shared_ptr<void> owned) { attached_.push_back(std::move(owned)); }

void Window::set_on_close(std::function<void()> callback) { on_close_ = std::move(callback); }

void Window::close() {
  if (window_ && !closing_) gtk_window_close(GTK_WINDOW(window_));
}

void Window::present() {
  if (window_ && !closing_) gtk_window_present(GTK_WINDOW(window_));
}

void Window::when_ready(std::function<void()> fn) {
  if (ready_) {
    fn();
    return;
  }
  ready_waiters_.push_back(std::move(fn));
}

void Window::on_envelope(std::string_view envelope) {
  if (closing_) return;
  const std::string_view kind = envelope_kind(envelope);
  if (kind == "keys") {
    if (auto seen = keys_seen(envelope)) input_order_->page_saw_keys(*seen);
    return;
  }
  bool is_ready = kind == "ready";
  if (is_ready) {
    input_order_->page_started();
    on_page_ready();
  }
  if (handler_) handler_(envelope);
  // Waiters run after the root saw "ready", so its first patch goes first.
  if (is_ready && !closing_) {
    auto waiters = std::move(ready_waiters_);
    ready_waiters_.clear();
    for (auto& fn : waiters) fn();
  }
}

void Window::on_page_ready() {
  ready_ = true;
  if (!stylesheet_.empty()) send(stylesheet_script(stylesheet_));
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& script : pending) send(std::move(script));
}

// A crashed or killed web process takes the page with it; load the shell again.
// The new runtime posts "ready", after which the root sends a full patch.
void Window::on_web_process_gone() {
  if (closing_) return;
  std::fprintf(stderr, "vek: the page of window %llu ended; reloading it\n",
               static_cast<unsigned long long>(id_));
  ready_ = false;
  webkit_web_view_load_uri(view_, std::string(kShellUrl).c_str());
}

void Window::on_destroyed() {
  if (closing_) return;
  closing_ = true;
  if (on_close_) on_close_();
  // The root goes before the view: nothing renders into a dead window.
  attached_.clear();
  handler_ = nullptr;
  input_order_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  window_ = nullptr;
  app_.window_destroyed(this);  // deletes this
}

}  // namespace web
