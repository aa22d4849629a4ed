// The App Configuration tab of the environment comparison: the stores the
// local settings reference, and one store's key-values side by side per
// label (one column each), read through `az` on the blocking pool.
//
// Each added label runs one fetch in a task of the panel; unmounting drops
// late results, and so does removing the column or choosing another store
// before the fetch ends. Secret values are masked until revealed. Only reads.
// UI thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/app_config.h"

namespace components {

namespace app_config_panel {

// One label column's fetch.
enum class FetchKind { Idle, Loading, Loaded, Error };

struct FetchState {
  FetchKind kind = FetchKind::Idle;
  services::app_config::KeyValues values;  // Loaded: key → value in listing order
  std::string error;                       // Error: the AzError's text form
  bool operator==(const FetchState&) const = default;
};

}  // namespace app_config_panel

struct AppConfigPanelProps {
  // The local settings' Values; only read.
  ui::Signal<services::app_config::KeyValues> values;
  bool operator==(const AppConfigPanelProps&) const = default;
};

ui::Element AppConfigPanel(const AppConfigPanelProps& props);

}  // namespace components
