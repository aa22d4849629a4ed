#include "components/env_compare_panel.h"

#include "components/app_config_panel.h"
#include "platform/ui/component.h"

namespace components {

ui::Element EnvComparePanel(const EnvComparePanelProps& props) {
  return ui::div().id("env-compare-panel").cls("settings-tab-body")(
      ui::component(AppConfigPanel, AppConfigPanelProps{props.values}));
}

}  // namespace components
