#include "components/env_compare_panel.h"

namespace components {

ui::Element EnvComparePanel(const EnvComparePanelProps&) {
  return ui::div().id("env-compare-panel").cls("settings-tab-body")(
      ui::div().cls("settings-tab-empty")("Environment comparison is not available yet."));
}

}  // namespace components
