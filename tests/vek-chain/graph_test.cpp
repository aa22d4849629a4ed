#include "vek-chain/src/graph.h"

#include <gtest/gtest.h>

namespace {

using vek_chain::graph::Chain;
using vek_chain::graph::ChainStep;
using vek_chain::graph::Edge;
using vek_chain::graph::EdgeView;
using vek_chain::parser::Link;
using vek_chain::parser::Workflow;

Workflow wf(std::string name, std::vector<Link> triggers = {}, std::vector<Link> sends = {}, std::vector<Link> calls = {}) {
  return {std::move(name), std::move(triggers), std::move(sends), std::move(calls)};
}

std::vector<std::string> names(const Chain& c) {
  std::vector<std::string> out;
  for (const auto& s : c.steps) out.push_back(s.node);
  return out;
}

std::vector<std::vector<std::string>> chain_names(const std::vector<Chain>& chains) {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : chains) out.push_back(names(c));
  return out;
}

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
  EXPECT_EQ(g.nodes.size(), 8u);
}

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
    EXPECT_EQ(vek_chain::graph::build({}, {c.line}).all_edges(), c.edges) << c.line;
  }
}

TEST(ChainGraph, ManualDuplicatesCollapseButOtherLabelsStay) {
  auto g = vek_chain::graph::build({wf("A", {}, {{"queue", "q"}}), wf("B", {{"queue", "q"}})},
                                   {"A->B:queue:q", "A->B", "A -> B", "A->B:zeta", "A->Ghost"});
  EXPECT_EQ(g.edges.at("A"),
            (std::vector<Edge>{{"B", "manual"}, {"B", "queue:q"}, {"B", "zeta"}, {"Ghost", "manual"}}));
}

TEST(ChainGraph, ChainsFollowLabelClassesThenTargets) {
  auto g = vek_chain::graph::build({wf("A"), wf("B"), wf("C"), wf("D"), wf("E")},
                                   {"A->D:invoke", "A->C:EventGrid", "A->B:queue:x", "B->E:queue:y"});
  auto chains = g.find_chains();
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains[0].steps, (std::vector<ChainStep>{
                                 {"A", ""}, {"B", "queue:x"}, {"E", "queue:y"}, {"C", "EventGrid"}, {"D", "invoke"}}));
}

TEST(ChainGraph, ClassOrderPutsFunctionBeforeOtherLabels) {
  auto g = vek_chain::graph::build({wf("S"), wf("a"), wf("b"), wf("c")}, {"S->a:manual", "S->b:function:f", "S->c:EventGrid"});
  EXPECT_EQ(chain_names(g.find_chains()), (std::vector<std::vector<std::string>>{{"S", "c", "b", "a"}}));
}

TEST(ChainGraph, ShorterChainsEndingLongerOnesAreMerged) {
  auto g = vek_chain::graph::build({wf("S1"), wf("S2"), wf("S3"), wf("A"), wf("B"), wf("C"), wf("Z"), wf("Y")},
                                   {"S1->A", "A->B", "B->C", "S2->B", "S3->A"});
  // S3 is as long as S1, so it survives; S2's tail B, C ends S1; lone Y and Z stay.
  EXPECT_EQ(chain_names(g.find_chains()), (std::vector<std::vector<std::string>>{
                                              {"S1", "A", "B", "C"}, {"S3", "A", "B", "C"}, {"Y"}, {"Z"}}));
}

// A chain as long as it is deep: the walk keeps its own stack.
TEST(ChainGraph, AHundredThousandManualLinksMakeOneChainWithoutExhaustingTheStack) {
  std::vector<Workflow> workflows{wf("W0")};
  std::vector<std::string> lines;
  for (int i = 1; i <= 100000; ++i) {
    workflows.push_back(wf("W" + std::to_string(i)));
    lines.push_back("W" + std::to_string(i - 1) + "->W" + std::to_string(i) + ":next");
  }
  auto g = vek_chain::graph::build(workflows, lines);
  auto chains = g.find_chains();
  ASSERT_EQ(chains.size(), 1u);
  ASSERT_EQ(chains[0].steps.size(), 100001u);
  EXPECT_EQ(chains[0].steps.front().node, "W0");
  EXPECT_EQ(chains[0].steps.back().node, "W100000");
  EXPECT_EQ(chains[0].steps.back().label, "next");
}

TEST(ChainGraph, PureCycleHasNoStartUntilSomethingLeadsIn) {
  auto cycle = vek_chain::graph::build({wf("A"), wf("B")}, {"A->B", "B->A"});
  EXPECT_TRUE(cycle.find_chains().empty());
  auto entered = vek_chain::graph::build({wf("A"), wf("B"), wf("C")}, {"A->B", "B->A", "C->A", "Ghost->C"});
  // Ghost is no workflow, so it starts nothing; C is then a target as well.
  EXPECT_TRUE(entered.find_chains().empty());
  auto led = vek_chain::graph::build({wf("A"), wf("B"), wf("C")}, {"A->B", "B->A", "C->A"});
  EXPECT_EQ(chain_names(led.find_chains()), (std::vector<std::vector<std::string>>{{"C", "A", "B"}}));
}

}  // namespace
