// One run of the selected workflow in the run detail's Run tab: a header that
// collapses and selects, a failure summary, the storage requests Azurite
// logged during the run and the action rows. The block keeps a copy of its
// run's storage lines in the pane's snapshot map so they survive the Azurite
// list rotating past them. UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/run_detail/error_extract.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/workflow_records.h"

namespace components::run_detail {

struct RunBlockProps {
  services::workflows::RunItem run;
  // The selected run's actions, and which run they belong to: a block shows
  // rows and an action-based failure summary only for its own run.
  std::vector<services::workflows::ActionItem> actions;
  std::optional<std::string> actions_run;
  std::int64_t max_ms = 1;
  bool live = false;
  std::string workflow;
  ui::Callback<std::string> on_select_run;
  ui::Signal<std::set<std::string>> collapsed_runs;
  ui::Signal<services::LineList> azurite_lines;
  ui::Signal<std::map<std::string, std::vector<std::string>>> storage_snapshots;
  bool failures_only = false;
  ActionErrorMap action_errors;
  std::string management_base;  // where the action rows ask for more
  bool operator==(const RunBlockProps&) const = default;
};
ui::Element RunBlock(const RunBlockProps& props);

// Failed, timed out or cancelled (status compared lower-cased).
bool is_failing_status(const std::string& status);

// The failure message of ACTION: its own error message, the console's, its
// code, or "No error message reported.".
std::string failure_message(const services::workflows::ActionItem& action, const ActionErrorMap& action_errors);

}  // namespace components::run_detail
