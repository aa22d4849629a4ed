// What the loading screen found when it checked a project that the main
// screen would otherwise check again, handed on so that opening the project
// checks it once. Each member is empty when its check did not run or failed;
// the main screen then checks that one itself, as it does when it is shown
// without a loading screen before it.
//
// A plain value, made on the UI thread and read-only once handed on.
#pragma once

#include <optional>
#include <vector>

#include "services/env_mode.h"
#include "services/setup_manager.h"
#include "services/system_check.h"

namespace screens {

struct OpeningSnapshot {
  std::optional<services::setup_manager::SetupStatus> setup;
  std::optional<services::env_mode::EnvMode> env;
  std::optional<std::vector<services::system_check::ToolStatus>> tools;
};

}  // namespace screens
