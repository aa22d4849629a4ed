/*
 * Drives the program's windows for an outside test over a Unix socket: one JSON object per line
 * comes in with an id and an op, and a reply with that id goes out. line_read() hands each line to
 * handle_line() and then starts the next read, so replies to scripts, snapshots and link waits can
 * come late and out of order. Those steps carry a heap-allocated Pending, whose weak reference to
 * alive_ tells a callback whether the TestControl still exists. Input is made of GDK events given
 * to gtk_main_do_event(); a click on an element is measured, pressed and then checked.
 */
#include "platform/web/test_control.h"

#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <nlohmann/json.hpp>

#include "platform/web/app.h"

namespace web {

using nlohmann::json;

namespace {

// ID is echoed exactly as the test sent it, whatever JSON value it is, so the test can match
// replies that arrive out of order.
json ok_reply(const json& id, json value) { return json{{"id", id}, {"ok", true}, {"value", std::move(value)}}; }
json error_reply(const json& id, const std::string& message) {
  return json{{"id", id}, {"ok", false}, {"error", message}};
}

// Context for one async request; the callback drops it quietly when the
// channel is gone.
struct Pending {
  // Expires when the TestControl is destroyed; control may be used only after checking this.
  std::weak_ptr<bool> alive;
  TestControl* control;
  json id;
  // Where snapshot_done() writes the PNG; the other requests leave it empty.
  std::string path;
  // An id rather than a pointer, because the window can close between two steps; aimed() looks it
  // up again.
  std::uint64_t window = 0;
};

// Measures the element (EXPR) and arms a guard for the press that follows:
// layout runs in the web process, so the element may still move between the
// measure and the press. The guard, a capturing listener on the window that
// runs before every page handler, lets the press through only when it lands
// on the element; otherwise it swallows the press, release and click and
// records where they landed. A withheld pointerdown also withholds the
// mouse events, so the release is the first "up" event of either kind.
std::string aim_script(const std::string& expr) {
  // The newline after EXPR keeps a trailing line comment in it from swallowing the closing
  // parenthesis. The listeners are installed once per page and kept in window.__vekAim; a later
  // click only replaces g.aim. A press on a span inside the aimed button passes, since contains()
  // accepts descendants, while one on a div with id x sets missed to "div#x", and from then on
  // every event of that click is withheld. The setTimeout puts the answer off until the handlers
  // of the release have run.
  return "const e = (" + expr + "\n);"
         "if (!(e instanceof Element)) throw new Error('no element to click');"
         "const g = window.__vekAim || (window.__vekAim = (() => {"
         "  const g = {aim: null};"
         "  const hold = (ev) => {"
         "    const a = g.aim;"
         "    if (!a || !ev.isTrusted) return;"
         "    if (a.missed === null && !(a.element.isConnected && a.element.contains(ev.target))) {"
         "      const t = ev.target instanceof Element ? ev.target : null;"
         "      a.missed = t ? t.tagName.toLowerCase() + (t.id ? '#' + t.id : '') : String(ev.target);"
         "    }"
         "    if (a.missed !== null) { ev.stopImmediatePropagation(); ev.preventDefault(); }"
         "    if (ev.type.endsWith('up')) setTimeout(a.done, 0);"
         "  };"
         "  for (const type of ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click'])"
         "    window.addEventListener(type, hold, true);"
         "  return g;"
         "})());"
         "let done; const landed = new Promise((d) => { done = d; });"
         "g.aim = {element: e, missed: null, done, landed};"
         "const r = e.getBoundingClientRect();"
         "return [r.x + r.width / 2, r.y + r.height / 2];";
}

// The caller's SCRIPT (an async function body) answering its value as JSON
// text made in the page, so a value JSON cannot carry (an element, a
// function, a window) is an error naming it rather than WebKit's bare
// "Unsupported result type"; undefined answers null.
std::string eval_script(const std::string& script) {
  // The inner async function gives SCRIPT its own scope and lets it use return and await.
  // JSON.stringify applies toJSON before it calls the replacer, so a Date arrives there as a
  // string and passes, while a Map is refused by name.
  return "const value = await (async () => {\n" + script + "\n})();"
         "const plain = (v) => v === null || typeof v !== 'object' || Array.isArray(v) ||"
         "  [Object.prototype, null].includes(Object.getPrototypeOf(v));"
         "return JSON.stringify(value === undefined ? null : value, (key, v) => {"
         "  if (typeof v === 'function' || typeof v === 'symbol' || typeof v === 'bigint' || !plain(v)) {"
         "    const kind = typeof v === 'object' ? (v.constructor && v.constructor.name) || 'an object' : 'a ' + typeof v;"
         "    throw new Error('the script answered ' + kind + (key ? ' at ' + JSON.stringify(key) : '') +"
         "      ', which is not a JSON value');"
         "  }"
         "  return v; });";
}

// Waits for the armed press to be released; null when it landed on the
// element, else what it landed on.
constexpr const char* kLandedScript =
    "const a = window.__vekAim && window.__vekAim.aim;"
    "if (!a) throw new Error('the page was replaced before the press landed');"
    "await a.landed; window.__vekAim.aim = null; return a.missed;";

// The X window of WINDOW, for tests that ask the X server how it stacks the
// windows and which one has the focus; null off X11 or before it is realised.
json x_window_of(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk));
#endif
  return nullptr;
}

// GTK looks at an event's device when it routes the event, so each event made here names the
// seat's real keyboard or pointer.
GdkDevice* device_of(GtkWidget* widget, bool keyboard) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

// Tells the toplevel it has the keyboard focus, as the window manager would;
// under a bare X server no window manager does.
void give_focus(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free() drops the event's reference to its window, so the event must be given one of
  // its own. The widget has a GdkWindow only once it is realised.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = TRUE;
  gdk_event_set_device(event, device_of(widget, true));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// The event goes to the toplevel, which passes it on to its focus widget; the focus must therefore
// be set before the first key.
void send_key(GtkWidget* toplevel, guint keyval, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(toplevel));
  // Takes the key code and group of the first key that produces KEYVAL. Level 1 is the shifted
  // level, so "A" on a usual layout gets the code of the "a" key plus GDK_SHIFT_MASK. A character
  // that no key produces goes out with its keyval alone.
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &n_keys) && n_keys > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
    if (keys[0].level == 1) event->key.state = GDK_SHIFT_MASK;
  }
  g_free(keys);
  gdk_event_set_device(event, device_of(toplevel, true));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void send_button(GtkWidget* view, double x, double y, GdkEventType type) {
  GdkEvent* event = gdk_event_new(type);
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.button = 1;
  // An event's state describes the moment before it, so on release the button still counts as
  // down.
  if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
  gdk_event_set_device(event, device_of(view, false));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace

// The steps of an asynchronous request, as static functions because GIO and WebKit call back
// through plain function pointers. Each callback first takes its Pending back into a unique_ptr,
// then finishes the result, and only then checks alive: the finish call hands over objects that
// must be freed even when the TestControl is gone.
struct ControlOps {
  // The script's answer as JSON, or its error message in ERROR.
  static json finish_script(GObject* source, GAsyncResult* result, std::string& error_text) {
    // ERROR is written only on failure, so callers pass an empty string and test that. A null
    // return alone does not mean failure: undefined and text that does not parse give null too.
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      error_text = error ? error->message : "script failed";
      g_clear_error(&error);
      return nullptr;
    }
    json out = nullptr;
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text) out = json::parse(text, nullptr, false);
      g_free(text);
      if (out.is_discarded()) out = nullptr;
    }
    g_object_unref(value);
    return out;
  }

  static void call_script(Window& window, const std::string& script, Pending* pending, GAsyncReadyCallback done) {
    // DONE runs even when the window's cancellable is cancelled, then with an error, so it is the
    // place that frees PENDING or passes it on.
    webkit_web_view_call_async_javascript_function(window.web_view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                                   window.cancellable(), done, pending);
  }

  // SCRIPT once WINDOW's page is ready, its answer to DONE.
  static void call_when_ready(TestControl& control, Window& window, const json& id, std::string script,
                              GAsyncReadyCallback done) {
    // The page may become ready much later, so the callback keeps the window's id and looks the
    // window up again. It touches control, captured by reference, only after checking alive.
    std::uint64_t window_id = window.id();
    window.when_ready([&control, alive = std::weak_ptr<bool>(control.alive_), id, script = std::move(script),
                       window_id, done] {
      if (alive.expired()) return;
      Window* target = control.app_.find_window(window_id);
      if (!target) return;
      call_script(*target, script, new Pending{alive, &control, id, {}, window_id}, done);
    });
  }

  static void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::string error;
    json text = finish_script(source, result, error);
    if (pending->alive.expired()) return;
    // The answer is JSON inside a JSON string: a script returning [1, 2] arrives as the text
    // "[1,2]" and is parsed a second time here. After a failed script text is null, and error
    // decides the reply.
    json out = text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json();
    if (error.empty() && out.is_discarded()) error = "the script's answer is not JSON";
    pending->control->send_line(
        (error.empty() ? ok_reply(pending->id, std::move(out)) : error_reply(pending->id, error)).dump());
  }

  // The press goes out in the same main-loop turn as the measure's answer.
  static void aimed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::string error;
    json centre = finish_script(source, result, error);
    if (pending->alive.expired()) return;
    Window* window = pending->control->app_.find_window(pending->window);
    // Anything but a pair of numbers is refused here, because the get<double>() calls below would
    // throw on it.
    if (error.empty() && !(centre.is_array() && centre.size() == 2 && centre[0].is_number() && centre[1].is_number())) {
      error = "the element has no box to click";
    }
    if (!window || !error.empty()) {
      pending->control->send_line(error_reply(pending->id, window ? error : "no such window").dump());
      return;
    }
    // An element at x 10, y 20 that is 80 wide and 30 high is pressed at 50, 35.
    press_at(*window, centre[0].get<double>(), centre[1].get<double>());
    // Ownership moves on to landed(), so the unique_ptr must let go. A release that reaches the
    // page before this script is not missed, because the landed promise stays settled until it is
    // awaited.
    call_script(*window, kLandedScript, pending.release(), landed);
  }

  static void landed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::string error;
    json missed = finish_script(source, result, error);
    if (pending->alive.expired()) return;
    // A null answer means that the guard saw no miss; otherwise it is the tag name, with any id,
    // that the guard recorded.
    if (error.empty() && !missed.is_null()) {
      error = "the element moved before the press, which landed on " + missed.get<std::string>() +
              " and was withheld from the page";
    }
    pending->control->send_line(
        (error.empty() ? ok_reply(pending->id, nullptr) : error_reply(pending->id, error)).dump());
  }

  // X and Y are relative to the view's own window, so the viewport coordinates measured in the
  // page are used unchanged.
  static void press_at(Window& window, double x, double y) {
    GtkWidget* view = GTK_WIDGET(window.web_view());
    give_focus(window.gtk_window());
    send_button(view, x, y, GDK_BUTTON_PRESS);
    send_button(view, x, y, GDK_BUTTON_RELEASE);
  }

  static void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (pending->alive.expired()) {
      g_clear_error(&error);
      if (surface) cairo_surface_destroy(surface);
      return;
    }
    if (!surface) {
      pending->control->send_line(error_reply(pending->id, error ? error->message : "snapshot failed").dump());
      g_clear_error(&error);
      return;
    }
    cairo_status_t status = cairo_surface_write_to_png(surface, pending->path.c_str());
    // The size must be read before the surface is destroyed. It is in the surface's own pixels,
    // like the PNG.
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      pending->control->send_line(error_reply(pending->id, cairo_status_to_string(status)).dump());
      return;
    }
    pending->control->send_line(ok_reply(pending->id, json{{"width", width}, {"height", height}}).dump());
  }

  static void line_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, &error);
    g_clear_error(&error);
    // The line is null at the end of the stream, on a read error and for text that is not UTF-8.
    // No further read is started then.
    if (pending->alive.expired() || !line) {
      g_free(line);
      return;  // torn down, or the test hung up; the windows carry on
    }
    std::string text(line, length);
    g_free(line);
    pending->control->handle_line(text);
    // Handling a line runs window code such as close(), which may lead to the end of this object,
    // so alive is checked again before control is used.
    if (!pending->alive.expired()) pending->control->read_next();
  }
};

Result<std::unique_ptr<TestControl>> TestControl::connect(App& app, const std::string& socket_path) {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socket_path.c_str());
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) {
    std::string message = "Cannot connect the test control channel at " + socket_path + ": " +
                          (error ? error->message : "unknown error");
    g_clear_error(&error);
    return Err(message);
  }
  // The constructor takes over the reference to connection, and the destructor closes and releases
  // it.
  std::unique_ptr<TestControl> control(new TestControl(app, connection));
  // The opener holds a raw pointer, so the app must not call it once the TestControl is destroyed.
  app.set_external_opener([raw = control.get()](const std::string& uri) { raw->link_opened(uri); });
  // The read completes from the main loop, so no request is handled before the caller has the
  // object.
  control->read_next();
  return control;
}

TestControl::TestControl(App& app, GSocketConnection* connection)
    : app_(app), connection_(connection), cancellable_(g_cancellable_new()) {
  input_ = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection_)));
  // Only LF ends a line; a carriage return before it stays in the text, where JSON takes it as
  // white space.
  g_data_input_stream_set_newline_type(input_, G_DATA_STREAM_NEWLINE_TYPE_LF);
}

TestControl::~TestControl() {
  *alive_ = false;
  // Expires the alive reference in each outstanding Pending. The cancelled read still calls
  // line_read() later from the main loop, which then only frees what it was given.
  alive_.reset();
  g_cancellable_cancel(cancellable_);
  g_object_unref(input_);
  g_io_stream_close(G_IO_STREAM(connection_), nullptr, nullptr);
  g_object_unref(connection_);
  g_object_unref(cancellable_);
}

void TestControl::read_next() {
  // An input stream allows one outstanding operation at a time, so this may be called only when
  // the previous read has finished.
  g_data_input_stream_read_line_async(input_, G_PRIORITY_DEFAULT, cancellable_, ControlOps::line_read,
                                      new Pending{alive_, this, nullptr, {}});
}

void TestControl::send_line(const std::string& line) {
  std::string out = line + "\n";
  GOutputStream* stream = g_io_stream_get_output_stream(G_IO_STREAM(connection_));
  // Blocks until the whole line is written, so replies never interleave and leave in the order of
  // the calls.
  g_output_stream_write_all(stream, out.data(), out.size(), nullptr, nullptr, nullptr);
}

void TestControl::link_opened(const std::string& uri) {
  links_.push_back(uri);
  // The list is moved out first so that waiters not yet satisfied can be put back while it is
  // walked. With two links recorded, a waiter for 2 is answered with both, and a waiter for 3 goes
  // back. The id is kept as JSON text and parsed again for the reply.
  auto waiters = std::move(link_waiters_);
  link_waiters_.clear();
  for (auto& [id_text, at_least] : waiters) {
    if (links_.size() >= at_least) {
      send_line(ok_reply(json::parse(id_text), links_).dump());
    } else {
      link_waiters_.push_back({id_text, at_least});
    }
  }
}

void TestControl::window_closed(std::uint64_t window_id) {
  // Carries "event" and no id, since it answers no request; the test tells it from a reply by
  // that.
  send_line(json{{"event", "closed"}, {"window", window_id}}.dump());
}

void TestControl::handle_line(const std::string& line) {
  json request = json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    send_line(error_reply(nullptr, "request is not a JSON object").dump());
    return;
  }
  // A request without an id is still carried out and is answered with a null id.
  json id = request.value("id", json());
  std::string op = request.value("op", "");
  if (op == "windows") {
    json list = json::array();
    for (Window* window : app_.windows()) {
      list.push_back({{"window", window->id()},
                      {"title", window->title()},
                      {"ready", window->ready()},
                      {"xid", x_window_of(window->gtk_window())}});
    }
    send_line(ok_reply(id, std::move(list)).dump());
    return;
  }
  if (op == "links") {
    // Without at_least the count is 0, so the answer is immediate even when no link has been
    // opened.
    std::size_t at_least = request.value("at_least", std::size_t{0});
    if (links_.size() >= at_least) {
      send_line(ok_reply(id, links_).dump());
    } else {
      link_waiters_.push_back({id.dump(), at_least});
    }
    return;
  }
  // The ops below all work on a window, so the lookup comes before the op is checked: an unknown
  // op on a window that is not found is answered with "no such window".
  Window* window = app_.find_window(request.value("window", std::uint64_t{0}));
  if (!window) {
    send_line(error_reply(id, "no such window").dump());
    return;
  }
  if (op == "eval") {
    ControlOps::call_when_ready(*this, *window, id, eval_script(request.value("script", "")), ControlOps::eval_done);
    return;
  }
  if (op == "type") {
    GtkWidget* toplevel = GTK_WIDGET(window->gtk_window());
    give_focus(window->gtk_window());
    // Both focuses are needed: the toplevel's, given above, and the view's inside it, since the
    // toplevel passes keys to its focus widget.
    gtk_widget_grab_focus(GTK_WIDGET(window->web_view()));
    std::string text = request.value("text", "");
    // Steps by character, not by byte, so an accented letter of two bytes is one press and one
    // release.
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
      guint keyval = gdk_unicode_to_keyval(g_utf8_get_char(p));
      send_key(toplevel, keyval, GDK_KEY_PRESS);
      send_key(toplevel, keyval, GDK_KEY_RELEASE);
    }
    // Says that the keys were sent, not that the page has handled them; WebKit passes them on
    // asynchronously.
    send_line(ok_reply(id, nullptr).dump());
    return;
  }
  if (op == "click") {
    // {"element": EXPR}: aimed at the element's centre and pressed in one
    // step, answered once the press landed on it (or refused when it did not).
    if (request.contains("element")) {
      ControlOps::call_when_ready(*this, *window, id, aim_script(request.value("element", "")), ControlOps::aimed);
      return;
    }
    // Bare coordinates arm no guard, so the reply only means that the press and release were sent,
    // wherever they land.
    ControlOps::press_at(*window, request.value("x", 0.0), request.value("y", 0.0));
    send_line(ok_reply(id, nullptr).dump());
    return;
  }
  if (op == "screenshot") {
    auto* pending = new Pending{alive_, this, id, request.value("path", "")};
    // Does not wait for the page to be ready, unlike eval and a click on an element: it captures
    // the part of the page visible now.
    webkit_web_view_get_snapshot(window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 window->cancellable(), ControlOps::snapshot_done, pending);
    return;
  }
  if (op == "resize") {
    // The page sees the new viewport a few frames later; callers wait for it.
    gtk_window_resize(window->gtk_window(), request.value("width", 1), request.value("height", 1));
    send_line(ok_reply(id, nullptr).dump());
    return;
  }
  if (op == "close") {
    // The window may be gone after this call, so only the copied id is used for the reply.
    window->close();
    send_line(ok_reply(id, nullptr).dump());
    return;
  }
  send_line(error_reply(id, "unknown op: " + op).dump());
}

}  // namespace web
