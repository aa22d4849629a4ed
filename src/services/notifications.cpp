/*
 * Sends desktop notifications by calling Notify over the session bus with GIO's blocking API, and
 * turns a missing bus or a failed call into a logged warning. The workflow functions only build
 * the title; show_async then moves both strings to a new thread that runs show, so the D-Bus round
 * trip does not hold up their caller.
 */
#include "services/notifications.h"

#include <gio/gio.h>


#include "platform/log/log.h"
#include "platform/rt/thread.h"

namespace services::notifications {
namespace {

constexpr int kCallTimeoutMs = 5000;

void warn(const std::string& why) { logging::get("notifications")->warn("desktop notification failed: {}", why); }

}  // namespace

void show(const std::string& summary, const std::string& body) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    warn(error ? error->message : "no session bus");
    // g_clear_error accepts an error that was never set, which the fallback text above allows for.
    g_clear_error(&error);
    return;
  }
  // Both stay empty. g_variant_new consumes the builders it is given by pointer, so they need no
  // clearing afterwards.
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Notify(app_name, replaces_id, icon, summary, body, actions, hints, expire_timeout)
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "VEK Workbench", 0u, "", summary.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply) {
    g_variant_unref(reply);  // the notification id: nothing to do with it
  } else {
    warn(error ? error->message : "no answer");
    g_clear_error(&error);
  }
  g_object_unref(bus);
}

void show_async(std::string summary, std::string body) {
  // The captures own the strings, so the thread does not depend on the caller's lifetime.
  rt::start_thread([summary = std::move(summary), body = std::move(body)] { show(summary, body); });
}

void workflow_succeeded(const std::string& workflow, std::string body) {
  show_async("✅ " + workflow, std::move(body));
}

void workflow_failed(const std::string& workflow, std::string body) {
  show_async("❌ " + workflow + " failed", std::move(body));
}

void workflow_timed_out(const std::string& workflow, std::string body) {
  show_async("⚠ " + workflow + " timed out", std::move(body));
}

}  // namespace services::notifications
