#include "platform/web/input_order.h"

#include <gtk/gtk.h>

namespace web {

// GTK signal handlers; they only forward to the object.
struct InputOrderSignals {
  // Runs before the web view's own handler, which takes every key it hands
  // to the page (and returns TRUE).
  static gboolean key_press(GtkWidget*, GdkEventKey*, gpointer self) {
    ++static_cast<InputOrder*>(self)->keys_sent_;
    return FALSE;
  }
  // Runs only when the web view did not take the key: WebKit hands a key the
  // page left unhandled back to GTK, and that second pass is not a new key.
  static gboolean key_press_not_taken(GtkWidget*, GdkEventKey*, gpointer self) {
    auto* order = static_cast<InputOrder*>(self);
    if (order->keys_sent_ > order->keys_seen_) --order->keys_sent_;
    return FALSE;
  }
  static gboolean button(GtkWidget*, GdkEvent* event, gpointer self) {
    return static_cast<InputOrder*>(self)->hold(event, true);
  }
  static gboolean pointer(GtkWidget*, GdkEvent* event, gpointer self) {
    return static_cast<InputOrder*>(self)->hold(event, false);
  }
  static gboolean stall(gpointer self) {
    auto* order = static_cast<InputOrder*>(self);
    order->stall_timer_ = 0;
    order->stalled();
    return G_SOURCE_REMOVE;
  }
};

InputOrder::InputOrder(GtkWidget* view) : view_(view) {
  g_signal_connect(view_, "key-press-event", G_CALLBACK(InputOrderSignals::key_press), this);
  g_signal_connect_after(view_, "key-press-event", G_CALLBACK(InputOrderSignals::key_press_not_taken), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(InputOrderSignals::button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(InputOrderSignals::button), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(InputOrderSignals::pointer), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(InputOrderSignals::pointer), this);
}

InputOrder::~InputOrder() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (stall_timer_) g_source_remove(stall_timer_);
  for (const Held& h : held_) gdk_event_free(h.event);
}

bool InputOrder::hold(const GdkEvent* event, bool is_button) {
  if (replaying_) return false;
  const bool wait_for_keys = is_button && keys_seen_ < keys_sent_;
  if (held_.empty() && !wait_for_keys) return false;
  const std::uint64_t keys = wait_for_keys ? keys_sent_ : held_.back().keys;
  held_.push_back({gdk_event_copy(event), keys});
  if (!stall_timer_) restart_stall_timer();
  return true;
}

void InputOrder::page_saw_keys(std::uint64_t seen) {
  // More than we counted: a key reached the page some other way; its count wins.
  if (seen > keys_sent_) keys_sent_ = seen;
  keys_seen_ = seen;
  if (held_.empty()) return;
  release();
  if (!held_.empty()) restart_stall_timer();
}

void InputOrder::page_started() {
  keys_sent_ = 0;
  keys_seen_ = 0;
  for (Held& h : held_) h.keys = 0;
  release();
}

void InputOrder::release() {
  replaying_ = true;
  while (!held_.empty() && held_.front().keys <= keys_seen_) {
    GdkEvent* event = held_.front().event;
    held_.pop_front();
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  replaying_ = false;
  if (held_.empty() && stall_timer_) {
    g_source_remove(stall_timer_);
    stall_timer_ = 0;
  }
}

void InputOrder::restart_stall_timer() {
  if (stall_timer_) g_source_remove(stall_timer_);
  stall_timer_ = g_timeout_add(static_cast<guint>(kStall.count()), InputOrderSignals::stall, this);
}

void InputOrder::stalled() {
  keys_sent_ = keys_seen_;
  for (Held& h : held_) h.keys = 0;
  release();
}

}  // namespace web
