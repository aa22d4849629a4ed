// The Graph view's data: one node per workflow (and per name a manual link
// adds) with its trigger caption and colour group, one edge per
// producer-to-consumer link with its kind, and the chains of two or more
// workflows. Nodes and edges carry ready JSON object texts that the drawing
// script receives as array literals; every value in them is JSON-escaped.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vek-chain/src/graph.h"

namespace components {

struct NodeEntry {
  std::string id;
  std::string json;  // { "id": …, "trigger": …, "group": … }
  bool operator==(const NodeEntry&) const = default;
};

struct EdgeEntry {
  std::string source;
  std::string target;
  std::string json;  // { "source": …, "target": …, "label": …, "kind": … }
  bool operator==(const EdgeEntry&) const = default;
};

// Every name of a chain, the start included. Many chains into one long tail
// share that tail's names.
class ChainNodes {
 public:
  ChainNodes() = default;
  ChainNodes(std::initializer_list<std::string> names);
  explicit ChainNodes(vek_chain::graph::Chain chain) : chain_(std::move(chain)) {}
  bool contains(const std::string& name) const { return chain_.contains(name); }
  std::set<std::string> names() const;
  bool operator==(const ChainNodes& other) const { return names() == other.names(); }

 private:
  vek_chain::graph::Chain chain_;
};

struct ChainInfo {
  std::string start;
  ChainNodes nodes;
  std::size_t length = 0;  // steps
  bool operator==(const ChainInfo&) const = default;
};

// One name of the node filter's list, with the group that colours its dot and
// its lower case, which the search looks in.
struct FilterName {
  std::string name;
  std::string group;
  std::string lower;
  bool operator==(const FilterName&) const = default;
};

struct GraphData {
  std::vector<NodeEntry> nodes;
  // Every node name once, sorted by bytes (a name listed twice keeps its
  // later group): made with the nodes, so opening the filter on a large
  // graph neither parses a node nor sorts on the UI thread.
  std::vector<FilterName> filter_names;
  std::vector<EdgeEntry> edges;
  std::vector<ChainInfo> chains;
  // Why the manual links file was refused ("Could not read …: not a regular
  // file"); empty when it was read or there is none.
  std::string links_refused;
  bool operator==(const GraphData&) const = default;
};

// The caption "kind:value, …" of a workflow's triggers decides its group:
// "http", "queue", "blob", "recurrence" (tested in that order) or "generic".
std::string node_group(const std::string& caption);

// "queue", "invoke", "eventgrid", "function" or "other", by the edge's label.
std::string edge_kind(std::string_view label);

// Reads the project's workflows (in its logic_apps or logic-apps folder when
// there is one) and manual links and builds the view's data; nothing when no
// workflow could be parsed. Link notes and problems go to standard error as
// "[vek-chain links] …". Blocking (reads every workflow file, may migrate the
// links file): run it on the blocking pool.
std::optional<GraphData> build_graph_data(const std::filesystem::path& project_dir);

}  // namespace components
