// The workflow list pane: every workflow of the opened project as one row,
// narrowed by a free-text filter and a trigger-category chip, ordered
// running first, then most recently triggered, then by name, with the
// health, trigger, connector and run marks of each workflow.
//
// The pane owns no project data: it renders the copies it is given and keeps
// only its filter text and chip, which live as long as it stays mounted.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/trigger_category.h"
#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"
#include "services/process.h"
#include "services/workflow_records.h"
#include "services/workflow_scan.h"

namespace components {

struct WorkflowListProps {
  std::vector<services::workflows::WorkflowItem> workflows;
  // The selected workflow, read by the rows alone: a new selection re-renders
  // the row it leaves and the row it reaches, not the list. One cell for the
  // list's life.
  ui::Signal<std::optional<std::string>> selected;
  std::set<std::string> workflows_with_runs;
  std::set<std::string> running_workflows;
  std::set<std::string> sql_workflows;
  std::set<std::string> msi_trigger_workflows;
  std::map<std::string, std::vector<services::workflows::ConnectorKind>> connectors;
  std::map<std::string, std::uint64_t> trigger_epochs;
  // The Functions host's state and how far its listing has got: until it has
  // listed since its start the rows' health and run buttons mean nothing, so
  // they show the host's state instead.
  services::process::ServiceState host_state = services::process::ServiceState::Running;
  services::workflows::WorkflowListing listing = services::workflows::WorkflowListing::Listed;
  // Azurite and the host are both running: an empty list then says what the
  // listing says (listing_note), as the detail pane does.
  bool services_ready = false;
  ui::Callback<std::string> on_select;
  // (workflow name, trigger name, trigger type)
  ui::Callback<std::string, std::string, std::string> on_run;
  bool operator==(const WorkflowListProps&) const = default;
};

enum class FilterModeKind { All, Category, Unhealthy };

// The chip that is on; `category` matters only for FilterModeKind::Category.
struct FilterMode {
  FilterModeKind kind = FilterModeKind::All;
  TriggerCategory category = TriggerCategory::Unknown;
  bool operator==(const FilterMode&) const = default;
};

// The lower-cased filter text split at Unicode white space, empty pieces dropped.
std::vector<std::string> filter_terms(std::string_view filter_text);

// The names of the rows the pane shows, in their order.
std::vector<std::string> visible_workflows(const WorkflowListProps& props, const std::vector<std::string>& terms,
                                           const FilterMode& mode);

ui::Element WorkflowList(const WorkflowListProps& props);

// What an empty workflow list says while the local services are running, by
// the host's listing; the detail pane's hint shows the same. During a render.
ui::Element listing_note(services::workflows::WorkflowListing listing);

}  // namespace components
