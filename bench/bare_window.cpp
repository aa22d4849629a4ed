// The baseline of bench/window_bench.sh: the barest WebKitGTK window, a
// 1280 × 820 GTK window holding one web view with its own web process, that
// shows a small page. It prints how long the page took from the web view's
// creation to its first painted frame, then "ready" and waits until its
// standard input closes, so that the bench can read the memory of its
// process tree while the window is shown.
//
//   bare_window            prints "first_paint_ms=N", then "ready"
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!DOCTYPE html><html><body style='font: 14px sans-serif'><h1>Bare window</h1>"
    "<p>One web view, one page.</p>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.painted.postMessage('')));</script></body></html>";

gint64 g_started = 0;

void painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("first_paint_ms=%.1f\nready\n", static_cast<double>(g_get_monotonic_time() - g_started) / 1000.0);
  std::fflush(stdout);
}

gboolean input_closed(GIOChannel*, GIOCondition, gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  g_started = g_get_monotonic_time();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::painted", G_CALLBACK(painted), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, nullptr);
  gtk_widget_show_all(window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), input_closed, nullptr);
  gtk_main();
  g_io_channel_unref(input);
  return 0;
}
