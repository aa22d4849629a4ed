// Workflow definitions as the chain graph sees them: how each workflow is
// started (trigger endpoints), what it emits (queue sends, Event Grid
// publishes) and what it invokes directly (workflows, functions).
//
// Lookups are exact: type names, member names, header names and operation ids
// are compared byte for byte. Nothing fails to the caller; a definition of an
// unexpected shape simply yields fewer links. Every function is stateless and
// may run on any thread; parse_all reads files, so run it off the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace vek_chain::parser {

// One endpoint, send or call. Forms:
//   triggers: ("http", "POST"), ("recurrence", frequency or "?"), ("queue", name),
//             ("blob", "connection:path" with "?" for a missing part),
//             ("eventgrid", "subscription")
//   sends:    ("eventgrid", "EventGrid"), ("queue", literal entity name)
//   calls:    ("invoke", workflow name), ("function", "func:" + connection name)
struct Link {
  std::string kind;
  std::string value;
  bool operator==(const Link&) const = default;
};

struct Workflow {
  std::string name;  // the workflow's folder name
  std::vector<Link> triggers;
  std::vector<Link> sends;
  std::vector<Link> calls;
  bool operator==(const Workflow&) const = default;
};

// Nesting bound of the definition files' parse, and of the action walk (which
// may also see values that did not come from that parser).
inline constexpr int kMaxJsonDepth = 256;
inline constexpr int kMaxWalkDepth = 512;

// Every workflow sub-folder of WORKFLOW_DIR that holds a "workflow.json", in
// the order the file system lists them. A file that cannot be read as UTF-8
// or parsed is left out with the line "  ⚠ Could not parse <path>" on
// standard error; an unlistable folder gives an empty list.
std::vector<Workflow> parse_all(const std::filesystem::path& workflow_dir);

// The same with the documents LOAD gives for each workflow.json (null when it
// cannot be read or parsed), for callers that keep parsed files.
using LoadDocument = std::function<std::shared_ptr<const Json>(const std::filesystem::path&)>;
std::vector<Workflow> parse_all(const std::filesystem::path& workflow_dir, const LoadDocument& load);

// The endpoints, sends and calls of one definition; the name stays empty.
Workflow parse_definition(const Json& definition);

// Appends the sends and calls of ACTIONS (an object of name → action) and of
// the actions nested in their "actions" and "else" members, depth-first.
// Switch cases and defaults are not visited.
void walk_actions(const Json& actions, std::vector<Link>& sends, std::vector<Link>& calls);

}  // namespace vek_chain::parser
