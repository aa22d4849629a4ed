// The "⊞ Compare Environments" tab of the settings editor: the local
// settings (the editor's working copy, saved or not) against the app
// settings of the project's Azure environments. UI thread only.
#pragma once

#include <string>

#include "components/settings_editor.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"

namespace components {

struct EnvComparePanelProps {
  std::string logic_apps_dir;
  ui::Signal<settings_editor::SettingsValues> values;
  bool operator==(const EnvComparePanelProps&) const = default;
};

ui::Element EnvComparePanel(const EnvComparePanelProps& props);

}  // namespace components
