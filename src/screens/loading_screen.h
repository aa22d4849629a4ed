// The loading screen of a window opened on a project. This first cut shows
// the folder and the two ways on; the checks come with the full screen.
#pragma once

#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"

namespace screens {

struct LoadingScreenProps {
  std::string logic_apps_dir;
  ui::Callback<std::string> on_done;
  ui::Callback<> on_back;
  bool operator==(const LoadingScreenProps&) const = default;
};

ui::Element LoadingScreen(const LoadingScreenProps& props);

}  // namespace screens
