// The desktop's dark/light preference.
//
// The answer comes from the settings portal's "color-scheme" (read once,
// asynchronously, when watch_desktop_theme() starts it, then kept current by
// its change signal) or, while the portal has not answered or when there is
// none, from the GTK setting gtk-application-prefer-dark-theme. No answer
// anywhere counts as light.
//
// Thread: UI thread only.
#pragma once

namespace web {

// Starts the portal query; App::create calls it. Idempotent. The D-Bus call is
// bounded, so a desktop without a portal only ever leaves the GTK setting.
void watch_desktop_theme();

// True when the desktop prefers a dark interface.
bool desktop_prefers_dark();

}  // namespace web
