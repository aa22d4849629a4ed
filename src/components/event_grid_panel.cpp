#include "components/event_grid_panel.h"

namespace components {

ui::Element EventGridPanel(const EventGridPanelProps&) {
  return ui::div().id("event-grid-panel").cls("settings-tab-body")(
      ui::div().cls("settings-tab-empty")("The Event Grid inventory is not available yet."));
}

}  // namespace components
