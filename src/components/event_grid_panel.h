// The "⚡ Event Grid" tab of the settings editor: the Event Grid topics,
// system topics and subscriptions around the project. UI thread only.
#pragma once

#include <string>

#include "platform/ui/element.h"

namespace components {

struct EventGridPanelProps {
  std::string logic_apps_dir;
  bool operator==(const EventGridPanelProps&) const = default;
};

ui::Element EventGridPanel(const EventGridPanelProps& props);

}  // namespace components
