#include "components/sb_compare_panel.h"

namespace components {

ui::Element SbComparePanel(const SbComparePanelProps&) {
  return ui::div().id("sb-compare-panel").cls("settings-tab-body")(
      ui::div().cls("settings-tab-empty")("The Service Bus comparison is not available yet."));
}

}  // namespace components
