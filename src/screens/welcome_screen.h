// The welcome screen: pick a project folder or reopen a recent one. This is
// the shell's first cut (folder dialog and recent list); onboarding and Azure
// linking come with the full welcome screen.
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
