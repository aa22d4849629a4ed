// Producer-to-consumer edges between workflows and the chains they form.
//
// A queue send reaches every workflow that the queue triggers, an Event Grid
// publish reaches every Event Grid-triggered workflow (there is no matching
// by topic), a workflow call reaches the called workflow, and a manual link
// connects whatever the developer wrote. Names are compared as byte strings.
// All functions are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vek-chain/src/links.h"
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

struct Runs;
struct Tail;

// One chain: its steps, each name at most once, the first the start. Held as
// the runs of the graph it walks through (stretches that can only be entered
// at their head), shared with every other chain of the same find_chains
// call: the start's own run, then the walk from where that run leads, which
// every start leading to the same place shares, so many starts into one
// branching tail hold that tail once.
class Chain {
 public:
  Chain() = default;
  // A chain of these steps alone.
  explicit Chain(std::vector<ChainStep> steps);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::string& start() const;
  // Every step, in order (as long as the chain).
  std::vector<ChainStep> steps() const;
  // Calls F with every step's node name, in order.
  void for_each_node(const std::function<void(const std::string&)>& f) const;
  bool contains(std::string_view name) const;
  bool operator==(const Chain& other) const { return steps() == other.steps(); }

 private:
  friend struct Graph;
  friend struct Tail;
  struct Piece {
    std::uint32_t run;
    std::uint32_t label;  // the label of the run's first step in this chain
  };
  // Calls F with every piece, own ones first.
  template <class F>
  void for_each_piece(F&& f) const;
  std::shared_ptr<const Runs> runs_;
  std::vector<Piece> pieces_;  // its own
  std::vector<std::uint32_t> sorted_runs_;  // of its own pieces
  std::shared_ptr<const Tail> tail_;  // the shared rest, if any
  std::size_t size_ = 0;
};

// Views into the graph that made it: valid while the graph lives unchanged.
struct EdgeView {
  std::string_view source;
  std::string_view target;
  std::string_view label;
  bool operator==(const EdgeView&) const = default;
};

struct Graph {
  // Source → its edges, sorted by (to, label), without duplicates. Sources and
  // targets of manual links need not be parsed workflows.
  std::map<std::string, std::vector<Edge>> edges;
  std::set<std::string> nodes;  // the parsed workflows' names

  // Every edge, source by source, each source's edges in their sorted order.
  std::vector<EdgeView> all_edges() const;

  // One chain per workflow that no edge reaches, walked depth-first (queue
  // edges first, then Event Grid, then "function:" labels, then the rest,
  // each class by target; each node once); longest first (then by start),
  // with every chain whose tail ends a longer chain merged into it.
  // Linear in the edges: starts leading to the same place share the walk
  // from there, made once. Iterative, so any length of chain is safe.
  std::vector<Chain> find_chains() const;
};

// The graph of WORKFLOWS and the manual LINK_LINES (as links::parse_lines
// gives them; a line without "->" is ignored).
Graph build(const std::vector<parser::Workflow>& workflows, const links::Lines& link_lines);

}  // namespace vek_chain::graph
