// The "⚡ Event Grid" tab of the settings editor: the Event Grid topics,
// system topics and subscriptions around the project, with a filter, an
// endpoint overlay and the comparison of two custom topics. It only reads.
//
// UI thread only. The inventory is fetched on the blocking pool when the
// panel mounts and on every "↻ Refresh"; a fetch still running when the
// panel unmounts finishes on the pool and its result is dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.h"
#include "services/eventgrid_check.h"

namespace components {

struct EventGridPanelProps {
  std::string logic_apps_dir;
  bool operator==(const EventGridPanelProps&) const = default;
};

ui::Element EventGridPanel(const EventGridPanelProps& props);

namespace event_grid_panel {

using services::eventgrid_check::EgSubscription;

// A select's value as an index: unsigned decimal, an optional leading "+";
// anything else (the placeholder's empty value too) is none.
std::optional<size_t> parse_index(std::string_view value);

// TEXT cut after MAX_BYTES bytes, backed off to a character boundary, with
// "…" appended when anything was cut.
std::string shorten(std::string_view text, size_t max_bytes);

// One row of the topic comparison.
struct CompareRow {
  std::string name;
  const EgSubscription* left = nullptr;   // the first of that name, or none
  const EgSubscription* right = nullptr;
  bool differs = false;
};

// The names of LEFT then RIGHT, each once, with whether they differ: a side
// is missing, or the event types, filters or endpoint differ (in order).
std::vector<CompareRow> compare_rows(const std::vector<EgSubscription>& left,
                                     const std::vector<EgSubscription>& right);

}  // namespace event_grid_panel

}  // namespace components
