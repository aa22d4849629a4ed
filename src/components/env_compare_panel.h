// The "⊞ Compare Environments" tab of the settings editor: the local
// settings (the editor's working copy, saved or not) against Azure DevOps
// variable groups (one column per chosen group) and the app settings of the
// linked Function App, key by key; with sub-tabs for the App Configuration
// stores and the security comparison of the chosen environments.
//
// UI thread only. The DevOps URL detection (once per mount), the group
// listing and the app-settings fetch run on the blocking pool in tasks of the
// panel; unmounting drops their results. Nothing is saved. Values of secret
// keys, and values carrying key material, are masked until revealed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/security_compare_panel.h"
#include "components/settings_editor.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/env_compare.h"

namespace components {

struct EnvComparePanelProps {
  std::string logic_apps_dir;
  ui::Signal<settings_editor::SettingsValues> values;
  bool operator==(const EnvComparePanelProps&) const = default;
};

ui::Element EnvComparePanel(const EnvComparePanelProps& props);

namespace env_compare_panel {

using services::env_compare::AppSettings;
using services::env_compare::VarGroup;
using settings_editor::SettingsValues;

// The app-settings fetch.
enum class FetchKind { Idle, Loading, Loaded, Error };
struct FetchState {
  FetchKind kind = FetchKind::Idle;
  AppSettings settings;  // Loaded
  std::string error;     // Error: the AzError's text form
  bool operator==(const FetchState&) const = default;
};

using security_compare_panel::trunc;

// One chosen column: a group name and its variables (nullptr: no loaded
// group has that name).
struct Column {
  std::string name;
  const std::map<std::string, std::string>* variables = nullptr;
};

// What the table compares at one render.
struct Sources {
  const SettingsValues* local = nullptr;
  const AppSettings* app = nullptr;  // nullptr: not fetched
  std::vector<Column> columns;
};

// Every key of the sources in byte order, kept by the text filter and, when
// DIFF_ACTIVE, by the difference filter over the SHOWN sources.
std::vector<std::string> key_list(const Sources& sources, std::string_view filter, bool diff_active,
                                  const std::set<std::string>& shown);

// Whether the key's values differ among the shown sources ("local",
// "azure", group names).
bool passes_diff_filter(const Sources& sources, const std::string& key, const std::set<std::string>& shown);

// The row mark: some remote value (missing counts as "") differs from the
// local one; the shown sources do not matter.
bool row_has_diff(const Sources& sources, const std::string& key);

// The content of a local value cell. A SECRET value never becomes a title.
ui::Element render_local(const std::string& value, bool masked, bool secret = false);

// The content of a remote value cell; ENV absent: the source lacks the key.
ui::Element render_diff(const std::string& local, const std::optional<std::string>& env, bool masked,
                        bool secret = false);

}  // namespace env_compare_panel

}  // namespace components
