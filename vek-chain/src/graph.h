// Producer-to-consumer edges between workflows and the chains they form.
//
// A queue send reaches every workflow that the queue triggers, an Event Grid
// publish reaches every Event Grid-triggered workflow (there is no matching
// by topic), a workflow call reaches the called workflow, and a manual link
// connects whatever the developer wrote. Names are compared as byte strings.
// All functions are pure and may run on any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vek-chain/src/parser.h"

namespace vek_chain::graph {

// Labels: "queue:<name>", "EventGrid", the call's kind ("invoke"), or a
// manual link's label ("manual" when it has none).
struct Edge {
  std::string to;
  std::string label;
  bool operator==(const Edge&) const = default;
};

struct ChainStep {
  std::string node;
  std::string label;  // the edge that reached the node; empty for the start
  bool operator==(const ChainStep&) const = default;
};

struct Chain {
  std::vector<ChainStep> steps;  // each name at most once; the first is the start
  bool operator==(const Chain&) const = default;
};

struct EdgeView {
  std::string source;
  std::string target;
  std::string label;
  bool operator==(const EdgeView&) const = default;
};

struct Graph {
  // Source → its edges, sorted by (to, label), without duplicates. Sources and
  // targets of manual links need not be parsed workflows.
  std::map<std::string, std::vector<Edge>> edges;
  std::set<std::string> nodes;  // the parsed workflows' names

  // Every edge, source by source, each source's edges in their sorted order.
  std::vector<EdgeView> all_edges() const;

  // One chain per workflow that no edge reaches, walked depth-first; longest
  // first (then by start), with every chain whose tail ends a longer chain
  // merged into it.
  std::vector<Chain> find_chains() const;

  // Appends NAME and everything reachable from it to STEPS, each node once,
  // depth first: queue edges first, then Event Grid, then "function:"
  // labels, then the rest, each class by target. Iterative, so any length
  // of chain is safe.
  void trace(const std::string& name, std::vector<ChainStep>& steps) const;
};

// The graph of WORKFLOWS and the manual LINK_LINES (as links::parse_lines
// gives them; a line without "->" is ignored).
Graph build(const std::vector<parser::Workflow>& workflows, const std::vector<std::string>& link_lines);

}  // namespace vek_chain::graph
