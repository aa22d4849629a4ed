// The welcome screen of a window without a project: pick a project folder
// with the native dialog or from the recent list, and for a folder that is
// not linked yet either open it locally or link it first to a deployed Logic
// App site through the Azure command line.
//
// The screen never opens a project itself: it hands the folder to on_open.
// UI thread. Its tasks (sign-in checks and wait loop, site fetch, resource
// detection) belong to the screen and end with it; a job already running on
// the blocking pool completes and its result is dropped.
#pragma once

#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/config.h"

namespace screens {

struct WelcomeScreenProps {
  ui::Signal<services::config::AppConfig> config;
  ui::Callback<std::string> on_open;
  bool operator==(const WelcomeScreenProps&) const = default;
};

ui::Element WelcomeScreen(const WelcomeScreenProps& props);

}  // namespace screens
