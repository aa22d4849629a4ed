// The chain graph's drawing: the D3 script that lays out and draws the nodes
// and edges it is given into the panel's SVG element "graph-svg", with zoom,
// drag, a hover tooltip in "graph-tooltip", click highlighting and a
// double-click reset. Its colours are the stylesheet's "--graph-*" variables
// of the theme the page shows when it draws.
//
// Pure and thread-safe; the panel builds the script on the blocking pool.
#pragma once

#include <string>
#include <string_view>

namespace components {

// The drawing script for NODES and EDGES (JSON array texts of the node and
// edge objects, inserted unchanged), with MORE (when not empty) as a note of
// what was left out in the drawing's top left corner. It loads the
// application's D3 file only when the page has no `d3` yet, and begins with
// a line break. The layout runs to rest, or for at most half a second, before the
// drawing is placed and fitted to the view once.
std::string build_d3_script(std::string_view nodes, std::string_view edges, const std::string& more = {});

// Starts loading the application's D3 file unless the page has it or is
// loading it, so that the first drawing need not wait for it.
std::string d3_preload_script();

}  // namespace components
