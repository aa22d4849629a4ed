// The right-hand pane of the Workflows view for the selected workflow: a
// header with the tabs and the run buttons, a chip bar of what the definition
// touches with a sample-payload popover, and the Source, Run or Logs body.
// Every list comes from the main screen through the props and every action
// is a callback it carries out; the pane keeps only view state. UI thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"
#include "services/log_line.h"
#include "services/process.h"
#include "services/workflow_analysis.h"
#include "services/workflow_records.h"

namespace components::run_detail {

struct RunDetailProps {
  std::optional<std::string> workflow;
  ui::Signal<std::string> source;
  std::vector<services::workflows::RunItem> runs;
  std::vector<services::workflows::ActionItem> actions;
  // The last listing of the runs failed, so an empty list says nothing.
  bool runs_unreachable = false;
  bool live = false;
  ui::Signal<std::string> detail_tab;
  std::optional<std::string> health_error;
  std::vector<services::LogLine> log_lines;
  ui::Signal<services::LineList> azurite_lines;
  services::workflow_analysis::WorkflowAnalysis analysis;
  ui::Signal<std::map<std::string, std::optional<bool>>> sproc_exists;
  std::optional<std::string> source_path;
  std::string suggested_payload;
  ui::Callback<> on_run;
  ui::Callback<> on_refresh;
  ui::Callback<> on_clear_runs;
  ui::Callback<std::string> on_select_run;
  bool services_ready = false;
  std::size_t workflow_count = 0;
  services::workflows::WorkflowListing listing = services::workflows::WorkflowListing::Waiting;
  services::process::ServiceState azurite_state = services::process::ServiceState::Stopped;
  services::process::ServiceState func_state = services::process::ServiceState::Stopped;
  ui::Callback<> on_start_azurite;
  ui::Callback<> on_start_func;
  // The run the actions belong to; only its block lists them.
  std::optional<std::string> actions_run;
  std::string management_base;  // where the action rows ask for more
  bool operator==(const RunDetailProps&) const = default;
};

ui::Element RunDetail(const RunDetailProps& props);

// The largest duration of ACTIONS in ms, at least 1.
std::int64_t max_duration_ms(const std::vector<services::workflows::ActionItem>& actions);

}  // namespace components::run_detail
