/*
 * Builds graphs from small hand-made workflows and manual link lines, then checks the edges and
 * the chains walked from each start. Workflows and lines go into build(), which joins them into
 * sorted edges without repeats. find_chains() then walks depth first from each workflow that no
 * edge enters, puts the longest chains first and drops those whose nodes after the start end a
 * longer chain. The last test holds find_chains() against plain_chains(), a slow and direct form
 * of the same rules, on thousands of generated graphs. The tests share helpers but no state.
 */
#include "vek-chain/src/graph.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace {

using vek_chain::graph::Chain;
using vek_chain::graph::ChainStep;
using vek_chain::graph::Edge;
using vek_chain::graph::EdgeView;
using vek_chain::parser::Link;
using vek_chain::parser::Workflow;

// The lists are positional, in the order triggers, sends, calls, so a sender needs an empty first
// list. With a name alone it gives a node that brings no edges of its own.
Workflow wf(std::string name, std::vector<Link> triggers = {}, std::vector<Link> sends = {}, std::vector<Link> calls = {}) {
  return {std::move(name), std::move(triggers), std::move(sends), std::move(calls)};
}

// Keeps the walk order and drops the labels, for tests where only the order of nodes matters.
std::vector<std::string> names(const Chain& c) {
  std::vector<std::string> out;
  for (const auto& s : c.steps()) out.push_back(s.node);
  return out;
}

std::vector<std::vector<std::string>> chain_names(const std::vector<Chain>& chains) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : chains) out.push_back(names(c));
  return out;
}

// Links with only one side give no edge: "nowhere" has no reader, "silent" no sender, and
// "Missing" and "func:calc" are not workflow names. Loop both sends and listens on "self" and on
// EventGrid, yet gets no edge to itself.
TEST(ChainGraph, QueueEventGridAndCallEdges) {
  const Link to_orders{"queue", "orders"};
  const Link on_orders{"queue", "orders"};
  auto g = vek_chain::graph::build(
      {
          wf("P1", {}, {to_orders, to_orders}),
          wf("P2", {}, {to_orders, {"queue", "nowhere"}}),
          wf("C1", {on_orders}),
          wf("C2", {on_orders, {"queue", "silent"}}),
          wf("Loop", {{"queue", "self"}, {"eventgrid", "subscription"}}, {{"queue", "self"}, {"eventgrid", "EventGrid"}}),
          wf("Pub", {}, {{"eventgrid", "EventGrid"}}),
          wf("Sub", {{"eventgrid", "subscription"}}),
          wf("Caller", {}, {}, {{"invoke", "Sub"}, {"invoke", "Missing"}, {"function", "func:calc"}, {"invoke", "Sub"}}),
      },
      {});
  // P1 sends to "orders" twice, so three sends meet two readers in six pairs, which collapse to
  // four edges. Two publishers and two subscribers make four EventGrid pairs, less Loop to itself.
  // The edges come out by source, then target.
  EXPECT_EQ(g.all_edges(), (std::vector<EdgeView>{
                               {"Caller", "Sub", "invoke"},
                               {"Loop", "Sub", "EventGrid"},
                               {"P1", "C1", "queue:orders"},
                               {"P1", "C2", "queue:orders"},
                               {"P2", "C1", "queue:orders"},
                               {"P2", "C2", "queue:orders"},
                               {"Pub", "Loop", "EventGrid"},
                               {"Pub", "Sub", "EventGrid"},
                           }));
  // Queue names and unknown call targets do not become nodes; only the eight workflows do.
  EXPECT_EQ(g.nodes.size(), 8u);
}

// Everything after the first arrow belongs to the target and label, so "A->B->C" has the target
// "B->C". A colon with nothing after it gives an empty label, while no colon at all gives
// "manual". Trimming covers Unicode spaces too, and an empty source is kept as a source.
TEST(ChainGraph, ManualLinesSplitAtFirstArrowThenFirstColon) {
  struct Case {
    std::string line;
    std::vector<EdgeView> edges;
  };
  const std::vector<Case> cases = {
      {"  A -> B : data flow ", {{"A", "B", "data flow"}}},
      {"A->B", {{"A", "B", "manual"}}},
      {"A->B:x:y", {{"A", "B", "x:y"}}},
      {"A->B->C", {{"A", "B->C", "manual"}}},
      {"A->B:", {{"A", "B", ""}}},
      {"\u00a0A\u3000->\u2003B", {{"A", "B", "manual"}}},
      {"->B", {{"", "B", "manual"}}},
      {"A-B", {}},
  };
  for (const auto& c : cases) {
    // No workflows are passed, which shows that the ends of a manual line need not be known nodes
    // to make an edge.
    EXPECT_EQ(vek_chain::graph::build({}, {c.line}).all_edges(), c.edges) << c.line;
  }
}

TEST(ChainGraph, ManualDuplicatesCollapseButOtherLabelsStay) {
  // The queue gives A->B "queue:q" and the first line gives the same edge again, since its label
  // starts after the first colon. "A->B" and "A -> B" are equal once trimmed. Six edges in all
  // thus become four, with Ghost kept though it is no workflow.
  auto g = vek_chain::graph::build({wf("A", {}, {{"queue", "q"}}), wf("B", {{"queue", "q"}})},
                                   {"A->B:queue:q", "A->B", "A -> B", "A->B:zeta", "A->Ghost"});
  EXPECT_EQ(g.edges.at("A"),
            (std::vector<Edge>{{"B", "manual"}, {"B", "queue:q"}, {"B", "zeta"}, {"Ghost", "manual"}}));
}

TEST(ChainGraph, ChainsFollowLabelClassesThenTargets) {
  // The labels rank as queue, EventGrid, then the rest, so A goes to B, C, D, the reverse of the
  // order of the lines. B is followed down to E before C is visited, which is what makes the walk
  // depth first.
  auto g = vek_chain::graph::build({wf("A"), wf("B"), wf("C"), wf("D"), wf("E")},
                                   {"A->D:invoke", "A->C:EventGrid", "A->B:queue:x", "B->E:queue:y"});
  auto chains = g.find_chains();
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].steps(), (std::vector<ChainStep>{
                                 {"A", ""}, {"B", "queue:x"}, {"E", "queue:y"}, {"C", "EventGrid"}, {"D", "invoke"}}));
}

TEST(ChainGraph, ClassOrderPutsFunctionBeforeOtherLabels) {
  // By target name alone the order would be a, b, c. The label classes 3, 2 and 1 turn it round.
  auto g = vek_chain::graph::build({wf("S"), wf("a"), wf("b"), wf("c")}, {"S->a:manual", "S->b:function:f", "S->c:EventGrid"});
  EXPECT_EQ(chain_names(g.find_chains()), (std::vector<std::vector<std::string>>{{"S", "c", "b", "a"}}));
}

TEST(ChainGraph, ShorterChainsEndingLongerOnesAreMerged) {
  // Only a strictly longer chain can absorb another. A chain of one node has nothing after its
  // start to compare, so it is never merged.
  auto g = vek_chain::graph::build({wf("S1"), wf("S2"), wf("S3"), wf("A"), wf("B"), wf("C"), wf("Z"), wf("Y")},
                                   {"S1->A", "A->B", "B->C", "S2->B", "S3->A"});
  // S3 is as long as S1, so it survives; S2's tail B, C ends S1; lone Y and Z stay.
  EXPECT_EQ(chain_names(g.find_chains()), (std::vector<std::vector<std::string>>{
                                              {"S1", "A", "B", "C"}, {"S3", "A", "B", "C"}, {"Y"}, {"Z"}}));
}

// A chain as long as it is deep: the walk keeps its own stack.
TEST(ChainGraph, AHundredThousandManualLinksMakeOneChainWithoutExhaustingTheStack) {
  // W0 is added outside the loop because no link leads to it, which makes it the only start. The
  // loop then adds one workflow and one link per turn, so 100000 links join 100001 nodes.
  std::vector<Workflow> workflows{wf("W0")};
  std::vector<std::string> lines;
  for (int i = 1; i <= 100000; ++i) {
    workflows.push_back(wf("W" + std::to_string(i)));
    lines.push_back("W" + std::to_string(i - 1) + "->W" + std::to_string(i) + ":next");
  }
  auto g = vek_chain::graph::build(workflows, lines);
  auto chains = g.find_chains();
  ASSERT_EQ(chains.size(), 1u);
  const auto steps = chains[0].steps();
  ASSERT_EQ(steps.size(), 100001u);
  EXPECT_EQ(steps.front().node, "W0");
  EXPECT_EQ(steps.back().node, "W100000");
  EXPECT_EQ(steps.back().label, "next");
}

TEST(ChainGraph, PureCycleHasNoStartUntilSomethingLeadsIn) {
  // A start is a workflow that no edge enters, and here A and B enter each other.
  auto cycle = vek_chain::graph::build({wf("A"), wf("B")}, {"A->B", "B->A"});
  EXPECT_TRUE(cycle.find_chains().empty());
  auto entered = vek_chain::graph::build({wf("A"), wf("B"), wf("C")}, {"A->B", "B->A", "C->A", "Ghost->C"});
  // Ghost is no workflow, so it starts nothing; C is then a target as well.
  EXPECT_TRUE(entered.find_chains().empty());
  // Now nothing enters C, so the walk goes C, A, B and stops there, as B leads back to A, which
  // was already visited.
  auto led = vek_chain::graph::build({wf("A"), wf("B"), wf("C")}, {"A->B", "B->A", "C->A"});
  EXPECT_EQ(chain_names(led.find_chains()), (std::vector<std::vector<std::string>>{{"C", "A", "B"}}));
}

// Sixty workflows into one long chain: every chain holds the tail, those
// entering it at its head are as long as each other and all stay, those
// entering further down end a longer one and are merged.
TEST(ChainGraph, ManyStartsIntoOneLongChainShareItsTail) {
  std::vector<Workflow> workflows;
  std::vector<std::string> lines;
  // The c nodes get no workflow, so none of them can start a chain; they are only passed through.
  for (int i = 1; i < 20000; ++i) lines.push_back("c" + std::to_string(i - 1) + "->c" + std::to_string(i));
  for (int s = 0; s < 60; ++s) {
    // The leading zero makes the order by name equal the order by number, which the index into
    // chains below relies on.
    const std::string start = "s" + std::string(s < 10 ? "0" : "") + std::to_string(s);
    workflows.push_back(wf(start));
    // s00…s29 at the head, the others at c500, c1000, …
    lines.push_back(start + "->c" + std::to_string(s < 30 ? 0 : (s - 29) * 500) + ":in");
  }
  const auto chains = vek_chain::graph::build(workflows, lines).find_chains();
  // s30 enters at c500 and s59 at c15000, so s30's chain has 1 + 19500 steps. That is shorter than
  // the 20001 of s00 to s29 and ends them, and so it is merged, as are the others after it.
  ASSERT_EQ(chains.size(), 30u);
  for (int s = 0; s < 30; ++s) {
    // Chains of equal size keep the order of their starts, so chain s belongs to start s.
    const auto& c = chains[s];
    EXPECT_EQ(c.start(), "s" + std::string(s < 10 ? "0" : "") + std::to_string(s));
    ASSERT_EQ(c.size(), 20001u);
    EXPECT_TRUE(c.contains("c19999"));
    // s59 is a node of the same graph, so its name can be looked up, but it must not count as part
    // of this chain.
    EXPECT_FALSE(c.contains("s59"));
  }
  // c0 has thirty incoming edges and takes its label from the one the walk came by. c1 has a
  // single way in and keeps the label of that link.
  const auto steps = chains[7].steps();
  EXPECT_EQ(steps[1], (ChainStep{"c0", "in"}));
  EXPECT_EQ(steps[2], (ChainStep{"c1", "manual"}));
  EXPECT_EQ(steps.back(), (ChainStep{"c19999", "manual"}));
}

// The chains as the plain walk gives them: a depth-first walk per start with
// its own visited set, and every chain compared with every longer one.
std::vector<std::vector<ChainStep>> plain_chains(const vek_chain::graph::Graph& g) {
  std::set<std::string> targets;
  for (const auto& [source, list] : g.edges) {
    for (const auto& e : list) targets.insert(e.to);
  }
  // Must rank labels just as label_class() in graph.cpp does, or the two walks would differ for no
  // real reason.
  auto rank = [](const std::string& l) {
    return l.starts_with("queue:") ? 0 : l == "EventGrid" ? 1 : l.starts_with("function:") ? 2 : 3;
  };
  std::vector<std::vector<ChainStep>> chains;
  for (const auto& start : g.nodes) {
    if (targets.contains(start)) continue;
    std::vector<ChainStep> steps;
    std::set<std::string> visited;
    // Recursion is fine here, as the graphs compared have at most ten nodes. It is a std::function
    // so that the lambda can call itself.
    std::function<void(const std::string&, const std::string&)> visit = [&](const std::string& n, const std::string& l) {
      if (!visited.insert(n).second) return;
      steps.push_back({n, l});
      auto it = g.edges.find(n);
      if (it == g.edges.end()) return;
      auto ordered = it->second;
      // Edges with the same class and target stay in label order from build(). With A->B as both
      // "invoke" and "manual", "invoke" comes first and is the label B gets.
      std::stable_sort(ordered.begin(), ordered.end(), [&](const Edge& a, const Edge& b) {
        return rank(a.label) != rank(b.label) ? rank(a.label) < rank(b.label) : a.to < b.to;
      });
      for (const auto& e : ordered) visit(e.to, e.label);
    };
    visit(start, "");
    chains.push_back(std::move(steps));
  }
  // Longest first, so when chain i is judged, every longer chain has already been kept or merged.
  std::stable_sort(chains.begin(), chains.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<bool> merged(chains.size(), false);
  for (size_t i = 0; i < chains.size(); ++i) {
    if (chains[i].size() < 2) continue;
    const size_t n = chains[i].size() - 1;
    for (size_t j = 0; j < chains.size() && !merged[i]; ++j) {
      if (j == i || merged[j] || chains[j].size() <= chains[i].size()) continue;
      bool same = true;
      // Lines up the last n nodes of the longer chain with chain i after its start; labels play no
      // part. For S2, B, C against S1, A, B, C, n is 2, so positions 2 and 3 are compared with 1
      // and 2.
      for (size_t k = 0; k < n && same; ++k) same = chains[j][chains[j].size() - n + k].node == chains[i][k + 1].node;
      merged[i] = same;
    }
  }
  std::vector<std::vector<ChainStep>> out;
  for (size_t i = 0; i < chains.size(); ++i) {
    if (!merged[i]) out.push_back(chains[i]);
  }
  return out;
}

// Small graphs of every shape (branches, joins, cycles, self links, labels
// of every class, ends that are no workflow) give the chains of the plain walk.
TEST(ChainGraph, ChainsAreThoseOfThePlainWalkOnManySmallGraphs) {
  const char* labels[] = {"queue:q", "EventGrid", "function:f", "invoke", "manual"};
  // A fixed seed makes a failing round come back on the next run.
  std::uint64_t seed = 12345;
  auto next = [&](std::uint64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of such a generator repeat after short periods.
    return (seed >> 33) % bound;
  };
  for (int round = 0; round < 3000; ++round) {
    const size_t names = 2 + next(9);
    std::vector<Workflow> workflows;
    for (size_t i = 0; i < names; ++i) {
      // About one name in five gets no workflow but can still appear in links, which covers ends
      // that must not start a chain.
      if (next(5) != 0) workflows.push_back(wf("n" + std::to_string(i)));
    }
    std::vector<std::string> lines;
    const size_t links = next(names * 2);
    for (size_t l = 0; l < links; ++l) {
      lines.push_back("n" + std::to_string(next(names)) + "->n" + std::to_string(next(names)) + ":" + labels[next(5)]);
    }
    const auto g = vek_chain::graph::build(workflows, lines);
    std::vector<std::vector<ChainStep>> got;
    for (const auto& c : g.find_chains()) {
      got.push_back(c.steps());
      EXPECT_EQ(c.size(), got.back().size());
      for (const auto& s : got.back()) EXPECT_TRUE(c.contains(s.node));
    }
    // An assertion rather than an expectation, so the test ends at the first graph that differs
    // and prints its lines.
    ASSERT_EQ(got, plain_chains(g)) << "round " << round << " links " << testing::PrintToString(lines);
  }
}

}  // namespace
