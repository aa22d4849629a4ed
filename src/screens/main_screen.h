// The workbench screen of one opened project: MainScreenWithContext makes
// the project's session and provides it to its subtree; MainScreen draws
// the frame (banners, toolbar, views, log panel, dialogs), titles the window
// and registers the screen's start-up effects, polls and blob watcher.
//
// UI thread only. Leaving the screen (Back, or the window closing) cancels
// every task it started; blocking jobs already on the pool run to their end
// and their results are dropped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "screens/opening_snapshot.h"
#include "services/local_endpoints.h"

namespace session {
struct ProjectSession;
}

namespace screens {

struct MainScreenProps {
  std::string logic_apps_dir;
  ui::Callback<> on_back;
  ui::Signal<bool> light_theme;
  ui::Signal<bool> theme_chosen;
  services::LocalEndpoints endpoints;
  // What the loading screen found; none: the screen checks for itself.
  std::shared_ptr<const OpeningSnapshot> opening;
  bool operator==(const MainScreenProps&) const = default;
};

ui::Element MainScreenWithContext(const MainScreenProps& props);

// A hook of MainScreenWithContext: the project's session, made at the first
// render and held by the component until it unmounts, which ends the session
// and its tasks; provided to the subtree on every render. The returned
// pointer is for the render only.
std::shared_ptr<session::ProjectSession> use_project_session(const MainScreenProps& props);
// Provides S, each of its slices and its endpoints to the current
// component's subtree.
void provide_session(session::ProjectSession& s);

struct MainScreenViewProps {
  std::string logic_apps_dir;
  ui::Callback<> on_back;
  std::shared_ptr<const OpeningSnapshot> opening;  // as in MainScreenProps
  bool operator==(const MainScreenViewProps&) const = default;
};

// The screen's content: the children of the window's "app" root, as a
// fragment. Takes the session from the component context.
ui::Element MainScreen(const MainScreenViewProps& props);

// "VEK Workbench 0.5.24 — {}" with the folder's last component (invalid
// UTF-8 replaced, a trailing separator ignored), or the whole text when the
// path has none ("/").
std::string window_title(const std::string& logic_apps_dir);

// The function apps folder: "function_apps" beside the workflows folder
// (inside the project when it has a logic_apps or logic-apps sub-folder,
// beside it otherwise); "{dir}/function_apps" when that folder has no parent.
// Checks which sub-folder exists: a blocking stat, cheap enough for a render.
std::string function_apps_dir(const std::string& logic_apps_dir);

}  // namespace screens
