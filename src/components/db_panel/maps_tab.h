// The "🔄 Maps" tab: the project's Liquid and XSLT maps with the workflows
// that use them, "✎" to open one in the editor, and a tester that renders a
// Liquid map on an input JSON (DotLiquid through `dotnet script` when it is
// installed, else the built-in engine).
//
// UI thread only. The scans and the tool checks run once on the blocking
// pool when the tab mounts; every render, install and file read also runs on
// the pool.
#pragma once

#include <string>

#include "platform/ui/element.h"

namespace components::db_panel {

struct MapsTabProps {
  std::string logic_apps_dir;  // the resolved logic-apps folder
  bool operator==(const MapsTabProps&) const = default;
};

ui::Element MapsTab(const MapsTabProps& props);

// The name the tab gives the built-in Liquid engine.
inline constexpr const char* kBuiltInEngine = "Built-in Liquid engine";

}  // namespace components::db_panel
