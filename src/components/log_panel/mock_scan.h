// The Mock tab's "▶ Scan workspace": runs the mock contract scan of the
// project on the blocking pool and reports into the Mock list.
#pragma once

#include <filesystem>
#include <string>

#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/mock/scanner.h"

namespace components::log_panel {

// The scan that the button runs (services::mock::scan_workspace; tests
// script their own). Runs on the blocking pool.
using ScanWorkspace = services::mock::ScanResult<services::mock::ScanOutput> (*)(const std::filesystem::path& workspace);

struct MockScanCells {
  ui::Signal<services::LineList> lines;  // the Mock list, without a cap
  ui::Signal<std::string> status;        // beside the button; set only by a successful scan
  ui::Signal<bool> scanning;             // the button is disabled while set
};

// The click of "▶ Scan workspace". A blank PROJECT_DIR writes one warning
// line and starts nothing; otherwise the scan of its workflows folder runs
// as a task of the current owner (the panel), SCAN on the blocking pool,
// and every outcome (success, scan error, failed job) ends in Mock lines;
// the scanning flag is always cleared. Cancelled with the owner, silently.
// UI thread, in a handler.
void start_mock_scan(const std::string& project_dir, MockScanCells cells, ScanWorkspace scan);

}  // namespace components::log_panel
