/*
 * Runs the Mock tab's workspace scan and reports it line by line. start_mock_scan checks the
 * folder, raises the scanning flag and spawns run_scan, which waits for the blocking job and then
 * writes the outcome through the panel's signals. The job itself touches no signal; it only
 * returns a result to the coroutine.
 */
#include "components/log_panel/mock_scan.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "services/workflow_scan.h"
#include "utils/utils.h"

namespace components::log_panel {

namespace {

// Limits the warning lines written per scan; the count line still gives the full number, so 120
// warnings read as 120 but list 50.
constexpr std::size_t kWarningLines = 50;

// Passing the largest size_t as the limit keeps the list from dropping old lines.
void append(const MockScanCells& cells, const std::string& text) {
  cells.lines.update([&](services::LineList& l) {
    l.append(utils::now() + "  " + text, std::numeric_limits<std::size_t>::max());
  });
}

// A warning with workflow "orders" and action "Call" reads "orders/Call: " and the message, after
// the level in brackets.
std::string warning_line(const services::mock::Warning& w) {
  std::string out = "[" + std::string(services::mock::display_name(w.level)) + "] ";
  if (w.workflow) out += *w.workflow;
  if (w.action) out += "/" + *w.action;
  return out + ": " + w.message;
}

// Parameters are taken by value because the coroutine outlives the click that starts it. An empty
// result means the job itself failed, whereas a result that is not ok carries the scan's own
// error; both leave the status text as it was.
rt::Task<void> run_scan(std::filesystem::path folder, MockScanCells cells, ScanWorkspace scan) {
  auto job = rt::blocking_result([folder, scan] { return scan(folder); }, rt::kCauseOnly);
  auto result = co_await std::move(job);
  if (!result) {
    append(cells, "✗ Scan task error: " + result.error());
  } else if (!result->ok()) {
    append(cells, "✗ Scan failed: " + services::mock::to_string(result->failure()));
  } else {
    const services::mock::MockContract& contract = result->value().contract;
    const std::string counts = std::to_string(contract.endpoints.size()) + " endpoints, " +
                               std::to_string(contract.app_settings.size()) + " settings, " +
                               std::to_string(contract.warnings.size()) + " warnings";
    cells.status.set("Scan: " + counts + " → " + result->value().contract_file.string());
    append(cells, "✓ " + counts);
    const std::size_t shown = std::min(contract.warnings.size(), kWarningLines);
    for (std::size_t i = 0; i < shown; ++i) append(cells, warning_line(contract.warnings[i]));
  }
  // Placed after all three branches, so that a failure enables the button again too.
  cells.scanning.set(false);
}

}  // namespace

void start_mock_scan(const std::string& project_dir, MockScanCells cells, ScanWorkspace scan) {
  if (text::trim_white_space(project_dir).empty()) {
    append(cells, "⚠ No workspace selected — pick one in the Workspaces tab first.");
    return;
  }
  // Set before the task is spawned, so the button is already disabled while the job waits to run.
  // The flag is not tested here; the disabled button is what holds back a second scan.
  cells.scanning.set(true);
  std::filesystem::path folder = services::workflows::resolve_logic_apps_dir(project_dir);
  append(cells, "▶ Scanning " + folder.string() + "…");
  ui::spawn(run_scan(std::move(folder), std::move(cells), std::move(scan)));
}

}  // namespace components::log_panel
