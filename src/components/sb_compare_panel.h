// The "🚌 Service Bus" tab of the settings editor: the Service Bus queues the
// project uses beside the queues of up to two linked namespaces, with the
// queues that differ marked and their differing settings listed. It only
// reads.
//
// UI thread only. The project scan and each side's queue listing run on the
// blocking pool; choosing again on a side drops that side's earlier listing.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/element.h"
#include "services/azure_sb_inventory.h"

namespace components {

struct SbComparePanelProps {
  std::string logic_apps_dir;
  bool operator==(const SbComparePanelProps&) const = default;
};

ui::Element SbComparePanel(const SbComparePanelProps& props);

namespace sb_compare_panel {

using services::azure_cli::SbQueueDetail;

// One environment offered in the selects: a linked namespace.
struct SbEnv {
  std::string label;  // "{resource group} / {namespace}", made unique with the subscription
  std::string subscription_id;
  std::string resource_group;
  std::string namespace_;  // the link's sb_namespace before its first "."
  bool operator==(const SbEnv&) const = default;
};

// The linked namespaces of the user configuration, once per (subscription,
// resource group, namespace), sorted by label byte by byte; equal labels get
// " ({first 8 characters of the subscription})" and sort by subscription.
std::vector<SbEnv> discover_envs();

// Whether two queues' configurations differ (names and counts aside).
bool queues_differ(const SbQueueDetail& a, const SbQueueDetail& b);

// (label, left text, right text) of the seven properties in their fixed order.
using PropTriple = std::tuple<std::string, std::string, std::string>;
std::vector<PropTriple> property_triples(const SbQueueDetail& left, const SbQueueDetail& right);

// One queue in one environment column.
ui::Element render_queue_cell(const std::optional<SbQueueDetail>& queue);

// The rows of the properties whose two texts differ.
std::vector<ui::Element> render_prop_diff_rows(const std::vector<PropTriple>& triples, bool show_left,
                                               bool show_right);

// Which of the queue names pass the differences filter, and which rows are
// marked, given what each side holds (nullptr: that side is not loaded).
struct RowFacts {
  bool in_local = false;
  const SbQueueDetail* left = nullptr;
  const SbQueueDetail* right = nullptr;
};
bool passes_diff_filter(const RowFacts& row, bool left_loaded, bool right_loaded);
bool is_marked(const RowFacts& row, bool left_loaded, bool right_loaded);

}  // namespace sb_compare_panel

}  // namespace components
