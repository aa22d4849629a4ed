// The chain graph's drawing: the colour set of the Graph view in both themes
// and the D3 script that lays out and draws the nodes and edges it is given
// into the panel's SVG element "graph-svg", with zoom, drag, a hover tooltip
// in "graph-tooltip", click highlighting and a double-click reset.
//
// Pure and thread-safe; the panel builds the script on the blocking pool.
#pragma once

#include <string>
#include <string_view>

namespace components {

struct GraphPalette {
  std::string_view background;
  std::string_view surface;
  std::string_view border;
  std::string_view text;
  std::string_view muted;
  std::string_view accent;
  std::string_view green;
  std::string_view yellow;
  std::string_view purple;
  std::string_view http_fill;
  std::string_view queue_fill;
  std::string_view blob_fill;
  std::string_view recurrence_fill;
  std::string_view generic_fill;
  std::string_view queue_edge;
  std::string_view eventgrid_edge;
  std::string_view invoke_edge;
  std::string_view function_edge;
  std::string_view other_edge;
  std::string_view on_accent;
};

inline constexpr GraphPalette kDarkGraphPalette{
    "#0d1117", "#161b22", "#30363d", "#c9d1d9", "#8b949e", "#58a6ff", "#3fb950", "#d29922", "#bc8cff", "#1a3a2a",
    "#1a2a3a", "#2a2a1a", "#2a1a2a", "#1a1a2a", "#f0c040", "#c060e0", "#4080d0", "#40c080", "#888",    "#0d1117"};

inline constexpr GraphPalette kLightGraphPalette{
    "#ffffff", "#f6f8fa", "#d0d7de", "#1f2328", "#656d76", "#0969da", "#1a7f37", "#9a6700", "#8250df", "#dafbe1",
    "#ddf4ff", "#fff8c5", "#fbefff", "#eaeef2", "#b08800", "#8250df", "#0969da", "#1a7f37", "#8c959f", "#fff"};

inline const GraphPalette& graph_palette(bool light_theme) {
  return light_theme ? kLightGraphPalette : kDarkGraphPalette;
}

// The drawing script for NODES and EDGES (JSON array texts of the node and
// edge objects, inserted unchanged) in the colours of PALETTE. It loads the
// application's D3 file only when the page has no `d3` yet, and begins with
// a line break.
std::string build_d3_script(std::string_view nodes, std::string_view edges, const GraphPalette& palette);

}  // namespace components
