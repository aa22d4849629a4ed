#include "vek-chain/src/graph.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/unicode.h"

namespace vek_chain::graph {
namespace {

int label_class(const std::string& label) {
  if (label.starts_with("queue:")) return 0;
  if (label == "EventGrid") return 1;
  if (label.starts_with("function:")) return 2;
  return 3;
}

struct ManualLink {
  std::string_view source, target, label;
  bool operator==(const ManualLink&) const = default;
};

struct ManualLinkHash {
  size_t operator()(const ManualLink& link) const {
    const std::hash<std::string_view> hash;
    size_t h = hash(link.source);
    h = h * 31 + hash(link.target);
    return h * 31 + hash(link.label);
  }
};

// "A -> B : label" as its three parts ("manual" without a label); nothing
// without "->".
std::optional<ManualLink> split_manual(std::string_view line) {
  const size_t arrow = line.find("->");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(arrow + 2);
  const size_t colon = rest.find(':');
  const std::string_view label =
      colon == std::string_view::npos ? std::string_view("manual") : text::trim_white_space(rest.substr(colon + 1));
  return ManualLink{text::trim_white_space(line.substr(0, arrow)), text::trim_white_space(rest.substr(0, colon)), label};
}

}  // namespace

Graph build(const std::vector<parser::Workflow>& workflows, const links::Lines& link_lines) {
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
  // A link written many times is one edge: repeats are dropped as they come
  // (the line before it by a compare, any other by one lookup of its parts,
  // so lines that differ only in their spacing meet too), so they cost
  // neither memory nor sorting. The rest go in by source, so that each new
  // source is placed beside the one before it instead of searched for.
  std::unordered_set<ManualLink, ManualLinkHash> manual_seen;
  std::vector<ManualLink> manual;
  std::optional<std::string_view> previous;
  for (const std::string_view line : link_lines) {
    if (previous == line) continue;
    previous = line;
    if (auto link = split_manual(line)) {
      if (manual_seen.insert(*link).second) manual.push_back(*link);
    }
  }
  std::stable_sort(manual.begin(), manual.end(),
                   [](const ManualLink& a, const ManualLink& b) { return a.source < b.source; });
  auto at = g.edges.end();
  for (const auto& link : manual) {
    if (at == g.edges.end() || at->first != link.source) {
      at = g.edges.try_emplace(at == g.edges.end() ? at : std::next(at), std::string(link.source));
    }
    at->second.push_back({std::string(link.target), std::string(link.label)});
  }

  for (auto& [source, list] : g.edges) {
    if (list.size() < 2) continue;  // most sources of a long chain: no sort buffer for them
    std::stable_sort(list.begin(), list.end(),
                     [](const Edge& a, const Edge& b) { return std::tie(a.to, a.label) < std::tie(b.to, b.label); });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return g;
}

std::vector<EdgeView> Graph::all_edges() const {
  std::vector<EdgeView> out;
  size_t count = 0;
  for (const auto& [source, list] : edges) count += list.size();
  out.reserve(count);
  for (const auto& [source, list] : edges) {
    for (const auto& e : list) out.push_back({source, e.to, e.label});
  }
  return out;
}

// The runs a set of chains is made of. A run is a stretch of nodes of which
// each but the last has one outgoing edge and each but the first one
// incoming edge, so a walk can enter it only at its head and then takes all
// of it; every chain is a sequence of whole runs.
struct Runs {
  std::vector<std::string> names;                           // by node id
  std::vector<std::string> labels{std::string()};           // by label id; 0 is ""
  std::vector<std::uint32_t> begin{0};                      // run r is [begin[r], begin[r + 1])
  std::vector<std::uint32_t> nodes;                         // node ids, run after run
  std::vector<std::uint32_t> step_labels;                   // each step's label inside its run

  std::uint32_t run_size(std::uint32_t r) const { return begin[r + 1] - begin[r]; }
  // Name → its run, made on the first lookup (chains may be read on any thread).
  const std::unordered_map<std::string_view, std::uint32_t>& run_of() const {
    std::call_once(indexed_, [this] {
      run_of_.reserve(nodes.size());
      for (std::uint32_t r = 0; r + 1 < begin.size(); ++r) {
        for (std::uint32_t i = begin[r]; i < begin[r + 1]; ++i) run_of_.emplace(names[nodes[i]], r);
      }
    });
    return run_of_;
  }

 private:
  mutable std::once_flag indexed_;
  mutable std::unordered_map<std::string_view, std::uint32_t> run_of_;
};

// The walk from where a start's own run leads, shared by every start that
// leads there.
struct Tail {
  std::vector<Chain::Piece> pieces;
  std::vector<std::uint32_t> sorted_runs;
  std::size_t size = 0;
};

template <class F>
void Chain::for_each_piece(F&& f) const {
  for (const auto& piece : pieces_) f(piece);
  if (tail_) {
    for (const auto& piece : tail_->pieces) f(piece);
  }
}

Chain::Chain(std::vector<ChainStep> steps) {
  auto runs = std::make_shared<Runs>();
  for (auto& step : steps) {
    runs->nodes.push_back(static_cast<std::uint32_t>(runs->names.size()));
    runs->step_labels.push_back(static_cast<std::uint32_t>(runs->labels.size()));
    runs->names.push_back(std::move(step.node));
    runs->labels.push_back(std::move(step.label));
  }
  runs->begin.push_back(static_cast<std::uint32_t>(runs->nodes.size()));
  size_ = runs->nodes.size();
  if (size_ > 0) {
    pieces_.push_back({0, runs->step_labels.front()});
    sorted_runs_.push_back(0);
  }
  runs_ = std::move(runs);
}

const std::string& Chain::start() const {
  static const std::string none;
  if (pieces_.empty()) return none;
  return runs_->names[runs_->nodes[runs_->begin[pieces_.front().run]]];
}

std::vector<ChainStep> Chain::steps() const {
  std::vector<ChainStep> out;
  out.reserve(size_);
  for_each_piece([&](const Piece& piece) {
    for (std::uint32_t i = runs_->begin[piece.run]; i < runs_->begin[piece.run + 1]; ++i) {
      const std::uint32_t label = i == runs_->begin[piece.run] ? piece.label : runs_->step_labels[i];
      out.push_back({runs_->names[runs_->nodes[i]], runs_->labels[label]});
    }
  });
  return out;
}

void Chain::for_each_node(const std::function<void(const std::string&)>& f) const {
  for_each_piece([&](const Piece& piece) {
    for (std::uint32_t i = runs_->begin[piece.run]; i < runs_->begin[piece.run + 1]; ++i) f(runs_->names[runs_->nodes[i]]);
  });
}

bool Chain::contains(std::string_view name) const {
  if (!runs_) return false;
  const auto& run_of = runs_->run_of();
  auto it = run_of.find(name);
  if (it == run_of.end()) return false;
  if (std::binary_search(sorted_runs_.begin(), sorted_runs_.end(), it->second)) return true;
  return tail_ && std::binary_search(tail_->sorted_runs.begin(), tail_->sorted_runs.end(), it->second);
}

std::vector<Chain> Graph::find_chains() const {
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  auto runs = std::make_shared<Runs>();

  // Every name and label as a number.
  std::unordered_map<std::string_view, std::uint32_t> id_of;
  std::vector<std::string_view> names;
  auto intern = [&](const std::string& name) {
    auto [it, added] = id_of.emplace(name, static_cast<std::uint32_t>(names.size()));
    if (added) names.push_back(name);
    return it->second;
  };
  std::unordered_map<std::string_view, std::uint32_t> label_of{{"", 0}};
  std::uint32_t last_label = 0;  // most edges of a graph share a few labels
  auto intern_label = [&](const std::string& label) {
    if (runs->labels[last_label] == label) return last_label;
    auto [it, added] = label_of.emplace(label, static_cast<std::uint32_t>(runs->labels.size()));
    if (added) runs->labels.push_back(label);
    return last_label = it->second;
  };
  size_t edge_count = 0;
  for (const auto& [source, list] : edges) edge_count += list.size();
  id_of.reserve(nodes.size() + edges.size() + edge_count);
  names.reserve(nodes.size() + edges.size() + edge_count);
  for (const auto& name : nodes) intern(name);
  // Each name is looked up once: sources and targets by their place in EDGES.
  std::vector<std::uint32_t> source_id, target_id;
  source_id.reserve(edges.size());
  target_id.reserve(edge_count);
  for (const auto& [source, list] : edges) {
    source_id.push_back(intern(source));
    for (const auto& e : list) target_id.push_back(intern(e.to));
  }
  const size_t n = names.size();

  // Outgoing edges in walk order: by label class, then target (the lists are
  // sorted by target and label already, so a stable sort by class does it).
  std::vector<std::uint32_t> out_begin(n + 1, 0), out_to, out_label;
  std::vector<std::uint32_t> indegree(n, 0), pred(n, kNone);
  {
    struct Out {
      const std::vector<Edge>* list = nullptr;
      std::uint32_t first_target = 0;  // in target_id
    };
    std::vector<Out> out_of(n);
    std::uint32_t k = 0, t = 0;
    for (const auto& [source, list] : edges) {
      out_of[source_id[k++]] = {&list, t};
      t += static_cast<std::uint32_t>(list.size());
    }
    out_to.reserve(edge_count);
    out_label.reserve(edge_count);
    std::vector<std::uint32_t> ordered;  // indices into a source's list
    for (size_t v = 0; v < n; ++v) {
      out_begin[v] = static_cast<std::uint32_t>(out_to.size());
      if (!out_of[v].list) continue;
      const std::vector<Edge>& list = *out_of[v].list;
      ordered.resize(list.size());
      for (std::uint32_t i = 0; i < ordered.size(); ++i) ordered[i] = i;
      if (list.size() > 1) {
        std::stable_sort(ordered.begin(), ordered.end(), [&](std::uint32_t a, std::uint32_t b) {
          return label_class(list[a].label) < label_class(list[b].label);
        });
      }
      for (const std::uint32_t i : ordered) {
        const Edge* e = &list[i];
        const std::uint32_t to = target_id[out_of[v].first_target + i];
        out_to.push_back(to);
        out_label.push_back(intern_label(e->label));
        ++indegree[to];
        pred[to] = static_cast<std::uint32_t>(v);
      }
    }
    out_begin[n] = static_cast<std::uint32_t>(out_to.size());
  }
  auto outdegree = [&](std::uint32_t v) { return out_begin[v + 1] - out_begin[v]; };

  // Runs, one per head. Nodes on a cycle that nothing enters have no head
  // and no run; no start reaches them.
  std::vector<std::uint32_t> run_of_head(n, kNone), run_last;
  auto is_head = [&](std::uint32_t v) {
    return indegree[v] != 1 || pred[v] == v || outdegree(pred[v]) != 1;
  };
  runs->names.reserve(n);
  for (auto name : names) runs->names.emplace_back(name);
  for (std::uint32_t h = 0; h < n; ++h) {
    if (!is_head(h)) continue;
    run_of_head[h] = static_cast<std::uint32_t>(run_last.size());
    std::uint32_t cur = h;
    runs->nodes.push_back(cur);
    runs->step_labels.push_back(0);
    while (outdegree(cur) == 1 && !is_head(out_to[out_begin[cur]])) {
      runs->step_labels.push_back(out_label[out_begin[cur]]);
      cur = out_to[out_begin[cur]];
      runs->nodes.push_back(cur);
    }
    run_last.push_back(cur);
    runs->begin.push_back(static_cast<std::uint32_t>(runs->nodes.size()));
  }

  // Depth first from every start, a whole run at a time. Only heads are
  // marked: the rest of a run can be reached through its head alone. Nothing
  // enters a start's run but its head, which nothing enters, so the walk
  // after it is the walk from the edges leaving its last node alone: made
  // once for each such set of edges and shared.
  std::vector<Chain> chains;
  std::vector<std::uint32_t> seen(n, 0);
  std::uint32_t epoch = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // (head, label)
  // By the edges leaving a start's last node: starts whose runs end in the
  // same edges (into one node, say) share what follows.
  std::map<std::vector<std::uint32_t>, std::shared_ptr<const Tail>> tail_from;
  std::vector<std::uint32_t> leaving;
  auto walk_from = [&](std::uint32_t last) {
    auto tail = std::make_shared<Tail>();
    ++epoch;
    pending.clear();
    for (std::uint32_t e = out_begin[last + 1]; e-- > out_begin[last];) pending.emplace_back(out_to[e], out_label[e]);
    while (!pending.empty()) {
      auto [head, label] = pending.back();
      pending.pop_back();
      if (seen[head] == epoch) continue;
      seen[head] = epoch;
      const std::uint32_t run = run_of_head[head];
      tail->pieces.push_back({run, label});
      tail->size += runs->run_size(run);
      const std::uint32_t end = run_last[run];
      // Pushed last to first, so the first is walked first, all of it before the next.
      for (std::uint32_t e = out_begin[end + 1]; e-- > out_begin[end];) {
        if (seen[out_to[e]] != epoch) pending.emplace_back(out_to[e], out_label[e]);
      }
    }
    tail->sorted_runs.reserve(tail->pieces.size());
    for (const auto& piece : tail->pieces) tail->sorted_runs.push_back(piece.run);
    std::sort(tail->sorted_runs.begin(), tail->sorted_runs.end());
    return std::shared_ptr<const Tail>(std::move(tail));
  };
  for (const auto& name : nodes) {  // ordered, so the starts come out sorted by name
    const std::uint32_t start = id_of.at(name);
    if (indegree[start] != 0) continue;
    const std::uint32_t run = run_of_head[start];
    const std::uint32_t last = run_last[run];
    Chain chain;
    chain.runs_ = runs;
    chain.pieces_.push_back({run, 0});
    chain.sorted_runs_.push_back(run);
    chain.size_ = runs->run_size(run);
    if (outdegree(last) > 0) {
      leaving.clear();
      for (std::uint32_t e = out_begin[last]; e < out_begin[last + 1]; ++e) {
        leaving.push_back(out_to[e]);
        leaving.push_back(out_label[e]);
      }
      auto& tail = tail_from[leaving];
      if (!tail) tail = walk_from(last);
      chain.tail_ = tail;
      chain.size_ += tail->size;
    }
    chains.push_back(std::move(chain));
  }
  std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) { return a.size() > b.size(); });

  // A chain whose tail (all but its start) ends a longer chain adds nothing
  // of its own. Chains are whole runs, and a start's run that holds more
  // than the start holds names no other chain has, so a mergeable chain
  // starts with a run of one and its tail is its other runs. The chains'
  // runs, last first, go into a trie: the chains ending in a tail are the
  // subtree under it, and each trie node knows the first chain in the
  // sorted order kept so far beneath it (the longest).
  std::vector<std::uint32_t> parent{kNone}, first_kept{kNone};
  std::unordered_map<std::uint64_t, std::uint32_t> child;
  auto descend = [&](std::uint32_t node, std::uint32_t run) {
    auto [it, added] = child.emplace((std::uint64_t{node} << 32) | run, static_cast<std::uint32_t>(parent.size()));
    if (added) {
      parent.push_back(node);
      first_kept.push_back(kNone);
    }
    return it->second;
  };
  // A tail's trie node, found once for all the chains that share it.
  std::unordered_map<const Tail*, std::uint32_t> tail_node;
  std::vector<Chain> out;
  std::vector<std::uint32_t> kept;
  for (std::uint32_t i = 0; i < chains.size(); ++i) {
    const Chain& c = chains[i];
    std::uint32_t tail = 0;
    if (c.tail_) {
      auto [it, added] = tail_node.emplace(c.tail_.get(), 0);
      if (added) {
        for (size_t j = c.tail_->pieces.size(); j-- > 0;) it->second = descend(it->second, c.tail_->pieces[j].run);
      }
      tail = it->second;
    }
    const std::uint32_t leaf = descend(tail, c.pieces_.front().run);
    if (c.tail_ && runs->run_size(c.pieces_.front().run) == 1) {
      const std::uint32_t longer = first_kept[tail];
      if (longer != kNone && chains[longer].size() > c.size()) continue;
    }
    for (std::uint32_t t = leaf; t != kNone && first_kept[t] == kNone; t = parent[t]) first_kept[t] = i;
    kept.push_back(i);
  }
  out.reserve(kept.size());
  for (auto i : kept) out.push_back(std::move(chains[i]));
  return out;
}

}  // namespace vek_chain::graph
