// The log panel at the foot of the main screen: six tabs (Console, Azurite,
// Service Bus, SQL Dev, Java, Mock), each with its own filter and pause, a
// Clear button, the Azurite debug-log tail and the Mock tab's workspace scan.
//
// The five line lists are the main screen's cells; the panel reads them,
// empties them on Clear and keeps only its own view state and the Mock list.
// Tab bodies and row chunks are child components, so a new line re-renders
// only the tab it belongs to and patches only the rows that changed. UI
// thread, during rendering; the tail runs as long as the panel is mounted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "components/log_panel/azurite_tail.h"
#include "components/log_panel/mock_scan.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/log_line.h"
#include "services/mock/scanner.h"

namespace components {

struct LogPanelProps {
  ui::Signal<std::vector<services::LogLine>> log;  // the console
  ui::Signal<services::LineList> azurite_lines;    // written by the panel's tail
  ui::Signal<services::LineList> sb_lines;
  ui::Signal<services::LineList> java_lines;
  ui::Signal<services::LineList> sql_lines;
  ui::Callback<> on_clear;     // empties the console
  std::string logic_apps_dir;  // the opened project folder, for the Mock scan
  // Where the tail reads (LocalEndpoints::azurite_log) and what the scan
  // runs; tests replace the scan.
  std::filesystem::path azurite_log{};
  log_panel::ScanWorkspace scan = services::mock::scan_workspace;
  bool operator==(const LogPanelProps&) const = default;
};

ui::Element LogPanel(const LogPanelProps& props);

}  // namespace components
