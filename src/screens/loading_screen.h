// The loading screen of a window opened on a project: it runs the project's
// checks once (see loading_checks.h), shows their time-stamped log, and then
// offers "▶ Open Project" (unavailable while pre-flight reports blocking
// problems, absent for a folder that is not a workflow project) and
// "← Back". Opening hands on what the checks found.
//
// UI thread. Leaving the screen cancels the sequence; a check already running
// on the blocking pool completes and its result is dropped.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "screens/opening_snapshot.h"

namespace screens {

struct LoadingScreenProps {
  std::string logic_apps_dir;
  // The folder and what its checks found.
  ui::Callback<std::string, std::shared_ptr<const OpeningSnapshot>> on_done;
  ui::Callback<> on_back;
  bool operator==(const LoadingScreenProps&) const = default;
};

ui::Element LoadingScreen(const LoadingScreenProps& props);

}  // namespace screens
