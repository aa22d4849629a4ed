// Manual chain links from the fuzzer: reading the lines, building the graph
// with a few parsed workflows and walking its chains never crash, never
// overflow, and every chain walked holds only nodes the graph knows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vek-chain/src/graph.h"
#include "vek-chain/src/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace vc = vek_chain;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const vc::links::Lines lines = vc::links::parse_lines(text);
  std::vector<vc::parser::Workflow> workflows(3);
  workflows[0].name = "orders";
  workflows[1].name = "billing";
  workflows[2].name = "a";
  const vc::graph::Graph graph = vc::graph::build(workflows, lines);
  for (const auto& chain : graph.find_chains()) {
    chain.for_each_node([&](const std::string& node) {
      if (!graph.nodes.contains(node) && !graph.edges.contains(node)) {
        bool is_target = false;
        for (const auto& [from, edges] : graph.edges) {
          for (const auto& edge : edges) is_target = is_target || edge.to == node;
        }
        if (!is_target) std::abort();
      }
    });
  }
  (void)vc::links::validate(lines, {"orders", "billing", "a"}, 20);
  return 0;
}
