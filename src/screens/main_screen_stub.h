// The main screen's root as the root window mounts it. Until the workbench
// screen lands this host builds the project's MainContext, provides it to its
// subtree, lists the project's workflows from disk and wires the workflow
// list, the run dialog and the run-gate dialog to their handlers, beside the
// selected workflow's runs and the console.
#pragma once

#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"

namespace screens {

struct MainScreenProps {
  std::string logic_apps_dir;
  ui::Callback<> on_back;
  ui::Signal<bool> light_theme;
  ui::Signal<bool> theme_chosen;
  bool operator==(const MainScreenProps&) const = default;
};

ui::Element MainScreenWithContext(const MainScreenProps& props);

}  // namespace screens
