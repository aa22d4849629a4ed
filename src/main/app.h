// The root component of every window: the screen switch (welcome → loading →
// main), the light/dark theme, plain text inputs, the embedded stylesheet and
// the update banner. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/element.h"
#include "screens/opening_snapshot.h"
#include "services/local_endpoints.h"
#include "update_check/update_check.h"

namespace shell {

enum class ScreenKind { Welcome, Loading, Main };

struct Screen {
  ScreenKind kind = ScreenKind::Welcome;
  std::string folder;  // empty for Welcome
  // Main: what the loading screen found, which the main screen opens with.
  std::shared_ptr<const screens::OpeningSnapshot> opening;
  bool operator==(const Screen&) const = default;
};

struct AppWindowProps {
  std::optional<std::string> folder;  // set for windows opened on a project
  update_check::UpdateSettings update{};
  services::LocalEndpoints endpoints;  // handed to the project screens
  bool operator==(const AppWindowProps&) const = default;
};

ui::Element AppWindow(const AppWindowProps& props);
// The first window's root: AppWindow without a folder.
ui::Element App();

// The embedded stylesheet (one file, organised by screen).
std::string_view stylesheet();

// The script that makes every present and future input and textarea plain
// (no autocorrection, capitalisation, completion or spell checking).
extern const char kPlainInputsScript[];

// What on_open asks for after saving the configuration: the project's window.
struct OpenRequest {
  std::string folder;   // as chosen
  std::string project;  // its canonical_project_path
  // To be called once that window shows; until then the window that asked
  // ignores further opens.
  std::function<void()> shown;
};

// What on_open does with a request. main() points it at show_project_window;
// tests observe it.
void set_window_opener(std::function<void(OpenRequest)> opener);
// Where the desktop's dark preference comes from (tests replace it).
void set_dark_preference(std::function<bool()> probe);

}  // namespace shell
