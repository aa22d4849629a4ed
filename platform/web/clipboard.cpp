/*
 * Writes text to the GTK clipboard, or to the registered fake when there is one, which then
 * decides the result.
 */
#include "platform/web/clipboard.h"

#include <gtk/gtk.h>

namespace web {

namespace {

FakeClipboard*& fake() {
  static FakeClipboard* current = nullptr;
  return current;
}

}  // namespace

FakeClipboard::FakeClipboard(bool accept) : accept_(accept) { fake() = this; }

FakeClipboard::~FakeClipboard() {
  // A newer fake may have taken the slot; only the current one clears it.
  if (fake() == this) fake() = nullptr;
}

bool clipboard_write(const std::string& text) {
  if (FakeClipboard* f = fake()) {
    f->record(text);
    return f->accept();
  }
  if (!gdk_display_get_default()) return false;
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return true;
}

void clipboard_write_from_any_thread(std::string text) {
  // The heap string travels with the callback, and the destroy notifier frees it after the write.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        clipboard_write(*static_cast<std::string*>(data));
        return G_SOURCE_REMOVE;
      },
      new std::string(std::move(text)), [](gpointer data) { delete static_cast<std::string*>(data); });
}

}  // namespace web
