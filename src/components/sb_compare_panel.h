// The "🚌 Service Bus" tab of the settings editor: the Service Bus
// namespaces and queues of the project's environments side by side.
// UI thread only.
#pragma once

#include <string>

#include "platform/ui/element.h"

namespace components {

struct SbComparePanelProps {
  std::string logic_apps_dir;
  bool operator==(const SbComparePanelProps&) const = default;
};

ui::Element SbComparePanel(const SbComparePanelProps& props);

}  // namespace components
