// The toolbar widget of one local service: a dot and the service's name,
// styled by its run state; a click starts a stopped service and stops a
// running one. Holds no state of its own. UI thread, during rendering.
#pragma once

#include <string>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "services/process.h"

namespace components {

struct ServiceBlockProps {
  std::string label;
  std::string cmd;  // shown in the start tooltip
  services::process::ServiceState state = services::process::ServiceState::Stopped;
  ui::Callback<> on_start;
  ui::Callback<> on_stop;
  bool operator==(const ServiceBlockProps&) const = default;
};

// A click calls on_start while Stopped, on_stop while Running, nothing while
// Starting.
ui::Element ServiceBlock(const ServiceBlockProps& props);

}  // namespace components
