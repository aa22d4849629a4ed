// The "Graph" view: the chain graph of the opened project's workflows as a
// force-directed drawing, with a toolbar (re-scan, node filter, chain bar), a
// colour legend, the node filter popup and a hover tooltip. It remembers per
// project which chain is selected and which nodes are hidden.
//
// The graph data is built and each drawing script prepared on the blocking
// pool; only the newest build and the newest drawing are applied. The script
// runs in the panel's own window. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "components/graph_data.h"
#include "platform/ui/element.h"
#include "platform/ui/reactive.h"

namespace components {

struct GraphPanelProps {
  std::string project_dir;  // the folder as the user opened it; keys the stored preferences
  ui::Signal<bool> light_theme;  // the window's theme; a change draws the graph again in its colours
  bool operator==(const GraphPanelProps&) const = default;
};

enum class GraphLoadKind { Loading, Empty, Ready };

struct GraphLoadState {
  GraphLoadKind kind = GraphLoadKind::Loading;
  std::shared_ptr<const GraphData> data;  // set when Ready
};

// The selected chain's text for every chain.
inline constexpr const char* kAllChains = "All";
// Chains the bar shows until it is expanded.
inline constexpr std::size_t kChainBarSize = 10;

// The most nodes a drawing holds: beyond it the page's layout and memory grow
// past what a view can afford, so the first of them in list order are drawn,
// with the edges between them and a note of how many more there are.
inline constexpr std::size_t kDrawnNodes = 300;

// The script that draws DATA for SELECTED_CHAIN ("All" or a chain's start; a
// start that is no chain's draws every node) without the EXCLUDED names, in
// the colours of the theme the page shows; at most kDrawnNodes of them. Pure;
// the panel runs it on the blocking pool.
std::string drawing_script(const GraphData& data, const std::string& selected_chain,
                           const std::set<std::string>& excluded);

ui::Element GraphPanel(const GraphPanelProps& props);

namespace detail {
// Tests only: called on the pool thread at the start of every drawing job
// with the job's sequence number (1, 2, …), so a test can hold a job back
// and make jobs finish out of order. Empty to remove.
void set_graph_drawing_hook(std::function<void(std::uint64_t)> hook);
}  // namespace detail

}  // namespace components
