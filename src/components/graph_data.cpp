#include "components/graph_data.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "platform/json/bounded_read.h"
#include "platform/json/json.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "platform/web/script.h"
#include "services/workflow_definitions.h"
#include "services/workflow_scan.h"
#include "vek-chain/src/graph.h"
#include "vek-chain/src/links.h"
#include "vek-chain/src/parser.h"

namespace components {
namespace {

namespace fs = std::filesystem;
using vek_chain::parser::Workflow;

constexpr const char* kBrokenCaption = "⚠ workflow.json is invalid JSON — fix it to restore this node's chain links";

using text::contains;

// { "k1": "v1", "k2": "v2" } with every value escaped: a JavaScript string
// literal is JSON too, and it is built without a value per member.
std::string object_text(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  size_t size = 4;
  for (const auto& [key, value] : members) size += key.size() + value.size() + 8;
  std::string out;
  out.reserve(size);
  out += "{ ";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ", ";
    first = false;
    out += '"';
    out += key;
    out += "\": ";
    out += web::js_string(value);
  }
  out += " }";
  return out;
}

std::string node_json(std::string_view id, std::string_view trigger, std::string_view group) {
  return object_text({{"id", id}, {"trigger", trigger}, {"group", group}});
}

std::string caption_of(const Workflow& w) {
  std::string out;
  for (const auto& t : w.triggers) {
    if (!out.empty()) out += ", ";
    out += t.kind + ":" + t.value;
  }
  return out;
}

// The caption of a folder whose workflow.json the parser could not use: the
// bounded reader's own reason when it refused the file ("not a regular
// file", "larger than 32 MiB"), else the file is not valid JSON.
std::string broken_caption(const fs::path& file) {
  auto bytes = jsonio::read_regular_file(file);
  if (bytes) return kBrokenCaption;
  return "⚠ workflow.json could not be read: " + text::lossy_utf8(bytes.error()) +
         " — fix it to restore this node's chain links";
}

// Folders holding a workflow.json that the parser could not read, each with
// its caption.
std::vector<std::pair<std::string, std::string>> broken_folders(const fs::path& dir, const std::vector<Workflow>& parsed) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_directory(it->path(), entry_ec)) continue;
    const fs::path file = it->path() / "workflow.json";
    // Whatever sits there (a FIFO, a device, a dangling link) is the parser's
    // to refuse and this list's to show.
    if (fs::symlink_status(file, entry_ec).type() == fs::file_type::not_found) continue;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    bool known = false;
    for (const auto& w : parsed) known = known || w.name == name;
    if (!known) out.emplace_back(name, broken_caption(file));
  }
  return out;
}

// LISTED in node order, sorted by name, each name once with its last group.
std::vector<FilterName> filter_list(std::vector<FilterName> listed) {
  std::stable_sort(listed.begin(), listed.end(), [](const FilterName& a, const FilterName& b) { return a.name < b.name; });
  std::vector<FilterName> out;
  out.reserve(listed.size());
  for (auto& n : listed) {
    if (!out.empty() && out.back().name == n.name) {
      out.back().group = std::move(n.group);
    } else {
      out.push_back(std::move(n));
    }
  }
  return out;
}

}  // namespace

ChainNodes::ChainNodes(std::initializer_list<std::string> names) {
  std::vector<vek_chain::graph::ChainStep> steps;
  for (const auto& name : names) steps.push_back({name, ""});
  chain_ = vek_chain::graph::Chain(std::move(steps));
}

std::set<std::string> ChainNodes::names() const {
  std::set<std::string> out;
  chain_.for_each_node([&](const std::string& name) { out.insert(name); });
  return out;
}

std::string node_group(const std::string& caption) {
  for (const char* group : {"http", "queue", "blob", "recurrence"}) {
    if (contains(caption, group)) return group;
  }
  return "generic";
}

std::string edge_kind(std::string_view label) {
  if (label.starts_with("queue:")) return "queue";
  if (label == "invoke") return "invoke";
  if (label == "EventGrid") return "eventgrid";
  if (label.starts_with("function:")) return "function";
  return "other";
}

std::optional<GraphData> build_graph_data(const fs::path& project_dir) {
  const fs::path dir = services::workflows::resolve_logic_apps_dir(project_dir);
  const std::vector<Workflow> parsed = vek_chain::parser::parse_all(
      dir, [](const fs::path& file) { return services::workflows::load_definition(file)->doc; });
  if (parsed.empty()) return std::nullopt;
  const auto broken = broken_folders(dir, parsed);

  const vek_chain::links::LoadedLinks links = vek_chain::links::load(dir);
  std::vector<std::string> names;
  for (const auto& w : parsed) names.push_back(w.name);
  for (const auto& m : links.messages) std::fprintf(stderr, "[vek-chain links] %s\n", m.c_str());
  // The first problem, then a count: a long chain of links to names that
  // are no workflow would otherwise write a line per link on every build.
  const auto problems = vek_chain::links::validate(links.links, names, 1);
  if (!problems.first.empty()) std::fprintf(stderr, "[vek-chain links] %s\n", problems.first.front().c_str());
  if (problems.count > 1) std::fprintf(stderr, "[vek-chain links] … and %zu more link problems\n", problems.count - 1);

  const vek_chain::graph::Graph graph = vek_chain::graph::build(parsed, links.links);
  const auto edges = graph.all_edges();

  GraphData data;
  data.links_refused = links.refused;
  for (auto& chain : graph.find_chains()) {
    if (chain.size() < 2) continue;
    std::string start = chain.start();
    const size_t length = chain.size();
    data.chains.push_back({std::move(start), ChainNodes(std::move(chain)), length});
  }

  // Every name once, in order, as views of NAMES and the graph's edges: the
  // sources come sorted from the graph, and only names that are no source
  // (few, on a long chain) are sorted here.
  std::unordered_set<std::string_view> known;
  known.reserve(graph.edges.size() + names.size() + 16);
  std::vector<std::string_view> sources, others;
  sources.reserve(graph.edges.size());
  for (const auto& [source, list] : graph.edges) {
    sources.push_back(source);
    known.insert(source);
  }
  for (const auto& name : names) {
    if (known.insert(name).second) others.push_back(name);
  }
  for (const auto& e : edges) {
    if (known.insert(e.target).second) others.push_back(e.target);
  }
  std::sort(others.begin(), others.end());
  std::vector<std::string_view> node_names;
  node_names.reserve(sources.size() + others.size());
  std::merge(sources.begin(), sources.end(), others.begin(), others.end(), std::back_inserter(node_names));
  std::map<std::string_view, const Workflow*> workflow_of;
  for (const auto& w : parsed) workflow_of.emplace(w.name, &w);  // the first of a name, as the list has it
  data.nodes.reserve(node_names.size() + broken.size());
  data.edges.reserve(edges.size());
  std::vector<FilterName> listed;
  listed.reserve(node_names.size() + broken.size());
  for (const auto& name : node_names) {
    auto w = workflow_of.find(name);
    const std::string caption = w == workflow_of.end() ? std::string() : caption_of(*w->second);
    std::string group = node_group(caption);
    data.nodes.push_back({std::string(name), node_json(name, caption, group)});
    listed.push_back({std::string(name), std::move(group), text::to_lower(name)});
  }
  for (const auto& [name, caption] : broken) {
    data.nodes.push_back({name, node_json(name, caption, "broken")});
    listed.push_back({name, "broken", text::to_lower(name)});
  }
  data.filter_names = filter_list(std::move(listed));

  for (const auto& e : edges) {
    data.edges.push_back({std::string(e.source), std::string(e.target),
                          object_text({{"source", e.source}, {"target", e.target}, {"label", e.label},
                                       {"kind", edge_kind(e.label)}})});
  }
  return data;
}

}  // namespace components
