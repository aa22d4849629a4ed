#include "vek-chain/src/graph.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/text/unicode.h"

namespace vek_chain::graph {
namespace {

int label_class(const std::string& label) {
  if (label.starts_with("queue:")) return 0;
  if (label == "EventGrid") return 1;
  if (label.starts_with("function:")) return 2;
  return 3;
}

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

// "A -> B : label" as (source, target, label); nothing without "->".
std::optional<std::tuple<std::string, std::string, std::string>> split_manual(std::string_view line) {
  const size_t arrow = line.find("->");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(arrow + 2);
  const size_t colon = rest.find(':');
  std::string label = colon == std::string_view::npos ? std::string("manual") : trimmed(rest.substr(colon + 1));
  return std::make_tuple(trimmed(line.substr(0, arrow)), trimmed(rest.substr(0, colon)), std::move(label));
}

}  // namespace

Graph build(const std::vector<parser::Workflow>& workflows, const std::vector<std::string>& link_lines) {
  Graph g;
  std::map<std::string, std::vector<std::string>> producers;
  std::map<std::string, std::vector<std::string>> consumers;
  std::vector<std::string> publishers;
  std::vector<std::string> subscribers;
  for (const auto& w : workflows) {
    g.nodes.insert(w.name);
    for (const auto& s : w.sends) {
      if (s.kind == "queue") producers[s.value].push_back(w.name);
      if (s.kind == "eventgrid") publishers.push_back(w.name);
    }
    for (const auto& t : w.triggers) {
      if (t.kind == "eventgrid") subscribers.push_back(w.name);
      if (t.kind == "queue") consumers[t.value].push_back(w.name);
    }
  }

  for (const auto& [queue, from] : producers) {
    auto to = consumers.find(queue);
    if (to == consumers.end()) continue;
    for (const auto& p : from) {
      for (const auto& c : to->second) {
        if (p != c) g.edges[p].push_back({c, "queue:" + queue});
      }
    }
  }
  for (const auto& p : publishers) {
    for (const auto& s : subscribers) {
      if (p != s) g.edges[p].push_back({s, "EventGrid"});
    }
  }
  for (const auto& w : workflows) {
    for (const auto& call : w.calls) {
      if (g.nodes.contains(call.value)) g.edges[w.name].push_back({call.value, call.kind});
    }
  }
  for (const auto& line : link_lines) {
    if (auto manual = split_manual(line)) {
      auto& [source, target, label] = *manual;
      g.edges[source].push_back({std::move(target), std::move(label)});
    }
  }

  for (auto& [source, list] : g.edges) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Edge& a, const Edge& b) { return std::tie(a.to, a.label) < std::tie(b.to, b.label); });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return g;
}

std::vector<EdgeView> Graph::all_edges() const {
  std::vector<EdgeView> out;
  for (const auto& [source, list] : edges) {
    for (const auto& e : list) out.push_back({source, e.to, e.label});
  }
  return out;
}

// Depth first from NAME, children in label order, each node once. A stack
// of its own instead of recursion: a chain of a hundred thousand manual
// links is as deep as it is long.
void Graph::trace(const std::string& name, std::vector<ChainStep>& steps) const {
  std::set<std::string> visited;
  std::vector<std::pair<std::string, std::string>> pending{{name, ""}};
  while (!pending.empty()) {
    auto [node, label] = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(node).second) continue;
    auto it = edges.find(node);
    steps.push_back({node, std::move(label)});
    if (it == edges.end()) continue;
    std::vector<Edge> ordered = it->second;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Edge& a, const Edge& b) {
      const int ca = label_class(a.label);
      const int cb = label_class(b.label);
      return ca != cb ? ca < cb : a.to < b.to;
    });
    // Pushed last to first, so the first is walked first, all of it before the next.
    for (auto e = ordered.rbegin(); e != ordered.rend(); ++e) {
      if (!visited.contains(e->to)) pending.emplace_back(e->to, e->label);
    }
  }
}

std::vector<Chain> Graph::find_chains() const {
  std::set<std::string> targets;
  for (const auto& [source, list] : edges) {
    for (const auto& e : list) targets.insert(e.to);
  }
  // nodes is ordered, so the starts come out sorted by name.
  std::vector<Chain> chains;
  for (const auto& name : nodes) {
    if (targets.contains(name)) continue;
    Chain chain;
    trace(name, chain.steps);
    chains.push_back(std::move(chain));
  }
  std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) {
    if (a.steps.size() != b.steps.size()) return a.steps.size() > b.steps.size();
    return a.steps.front().node < b.steps.front().node;
  });

  // A chain whose tail ends a longer chain adds nothing of its own.
  std::vector<bool> merged(chains.size(), false);
  for (size_t i = 0; i < chains.size(); ++i) {
    const auto& tail = chains[i].steps;
    if (tail.size() < 2) continue;
    const size_t n = tail.size() - 1;
    for (size_t j = 0; j < chains.size(); ++j) {
      if (j == i || merged[j]) continue;
      const auto& other = chains[j].steps;
      if (other.size() <= tail.size()) continue;
      const size_t offset = other.size() - n;
      bool same = true;
      for (size_t k = 0; k < n && same; ++k) same = other[offset + k].node == tail[k + 1].node;
      if (same) {
        merged[i] = true;
        break;
      }
    }
  }
  std::vector<Chain> out;
  for (size_t i = 0; i < chains.size(); ++i) {
    if (!merged[i]) out.push_back(std::move(chains[i]));
  }
  return out;
}

}  // namespace vek_chain::graph
