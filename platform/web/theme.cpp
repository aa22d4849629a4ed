/*
 * Keeps the last colour-scheme answer from the desktop portal in g_portal and combines it with the
 * GTK setting on demand. watch_desktop_theme() starts a chain of callbacks: on_bus subscribes to
 * changes and sends the Read, then on_read and on_setting_changed both pass their value to
 * record(), the one place that writes g_portal. Nothing here announces a change, so callers see a
 * new preference when they next call desktop_prefers_dark().
 */
#include "platform/web/theme.h"

#include <gtk/gtk.h>

namespace web {
namespace {

constexpr int kPortalTimeoutMs = 1000;

enum class PortalAnswer { None, Dark, Light };
PortalAnswer g_portal = PortalAnswer::None;
bool g_watching = false;

// The portal's Read wraps the value in one or two variants depending on its
// version; unwrap until the uint32 appears. 1 = prefer dark, 2 = prefer light,
// 0 = no preference.
void record(GVariant* value) {
  // An own reference lets the loop release each layer alike while the caller keeps its value. A
  // variant holding a variant holding uint32 1 takes two passes and gives Dark.
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  // A value of another type leaves the previous answer in place.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(inner);
    g_portal = scheme == 1 ? PortalAnswer::Dark : scheme == 2 ? PortalAnswer::Light : PortalAnswer::None;
  }
  g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                        GVariant* parameters, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // "&s" borrows the strings from parameters, while "v" returns a new reference, so only value is
  // released.
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) record(value);
  g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_clear_error(&error);  // no portal: the GTK setting decides
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  record(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  // Subscribing before the Read leaves no gap in which a change could go unnoticed.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                     "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_read, nullptr);
  g_object_unref(bus);  // the signal subscription keeps the shared bus alive
}

bool gtk_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

}  // namespace

void watch_desktop_theme() {
  if (g_watching) return;
  // Set before the bus checks, so a first call that finds no bus is not repeated.
  g_watching = true;
  // Without a session bus there is no portal to ask (and asking would make
  // GLib try to autolaunch one).
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) {
    // The session bus may still listen at its usual socket, such as /run/user/1000/bus, with the
    // address variable unset.
    const char* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir) return;
    char* socket = g_build_filename(runtime_dir, "bus", nullptr);
    bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    if (!exists) return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
}

bool desktop_prefers_dark() {
  switch (g_portal) {
    case PortalAnswer::Dark: return true;
    case PortalAnswer::Light: return false;
    // None also covers an explicit "no preference" (0), which therefore falls through to GTK.
    case PortalAnswer::None: break;
  }
  return gtk_prefers_dark();
}

}  // namespace web
