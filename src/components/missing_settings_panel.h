// Two parts of the settings editor: the panel that lists the app settings
// the workflows and project files reference but local.settings.json lacks
// (with "Auto-stub all"), and the row at which a new key is typed into the
// editor's working copy. UI thread only.
#pragma once

#include <string>

#include "components/settings_editor.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"

namespace components::settings_editor {

struct MissingSettingsPanelProps {
  std::string logic_apps_dir;
  // After a successful "Auto-stub all": the stubbed keys with the values the
  // file now holds for them.
  ui::Callback<SettingsValues> on_stubbed;
  bool operator==(const MissingSettingsPanelProps&) const = default;
};

// Scans the project on the blocking pool when mounted and after each
// refresh or stub (a scan overtaken by a newer one is dropped); renders
// nothing before the first result. "Auto-stub all" writes through
// stub_missing_keys on the pool.
ui::Element MissingSettingsPanel(const MissingSettingsPanelProps& props);

struct AddKeyRowProps {
  ui::Signal<SettingsValues> values;
  bool operator==(const AddKeyRowProps&) const = default;
};

// "+ Add" puts the trimmed key and value into VALUES (a new key at the end,
// an existing one in place) and empties both fields. Never touches a file.
ui::Element AddKeyRow(const AddKeyRowProps& props);

}  // namespace components::settings_editor
