// The outline of one workflow definition: a flat list of rows (the first
// trigger, containers with their nested rows, branch headers, badged actions
// and folded runs of plain steps) with service badges, nesting and the source
// lines each row covers. The run detail view draws its outline rail from it.
//
// Pure functions without state; the run detail view calls them on the UI
// thread. Line numbers refer to the exact text given to build_outline, so the
// caller passes the text it shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace services::workflow_outline {

// The badge of the service an action talks to.
enum class ServiceTag { Sql, ServiceBus, Teams, Mail, Blob, Cosmos, Http, Function, KeyVault, EventGrid, Sftp, Maps, File, Code };

// Suffix of the badge's class "chip chip-{}".
std::string_view tag_class(ServiceTag tag);
// The text the badge shows.
std::string_view tag_label(ServiceTag tag);

// Trigger, Container (with the action's type, or "Case" for a branch header)
// or Leaf (a single action or a folded run).
struct OutlineKind {
  enum class Tag { Trigger, Container, Leaf };
  Tag tag = Tag::Leaf;
  std::string container;  // only for Tag::Container

  static OutlineKind trigger() { return {Tag::Trigger, {}}; }
  static OutlineKind container_of(std::string type) { return {Tag::Container, std::move(type)}; }
  static OutlineKind leaf() { return {Tag::Leaf, {}}; }
  bool operator==(const OutlineKind&) const = default;
};

// The icon drawn before a row's title.
std::string_view kind_icon(const OutlineKind& kind);

struct OutlineSection {
  std::optional<std::size_t> parent;  // index of the enclosing row, always smaller
  std::string title;
  std::string detail;
  std::vector<ServiceTag> tags;  // each once, in the order first met
  OutlineKind kind;
  // The source lines the row covers: from the line of its own key (the one
  // inside its parent object) to the line where its value closes; a folded
  // run goes from its first step's key to where its last step closes.
  // line <= end_line; build_outline sets both on every row it makes.
  std::optional<std::size_t> line;
  std::optional<std::size_t> end_line;
  std::uint8_t depth = 0;               // saturates at 255
  bool operator==(const OutlineSection&) const = default;
};

// The rows of a workflow.json text; empty when the text is not JSON.
std::vector<OutlineSection> build_outline(std::string_view workflow_json);

// Appends the rows of an object of actions at DEPTH under PARENT, without
// source lines (there is no text to take them from).
void emit_actions(const Json& actions, std::uint8_t depth, std::optional<std::size_t> parent,
                  std::vector<OutlineSection>& rows);

// The badge of one action or trigger, from its type or the service it names.
std::optional<ServiceTag> classify_action(const Json& action);

// The badge named by a lower-cased service slug (provider id, API id or path).
std::optional<ServiceTag> match_service_slug(std::string_view lowered);

// Appends to TAGS the badges of V and of everything nested in its branches
// that are not yet in the list.
void visit_for_tags(const Json& v, std::vector<ServiceTag>& tags);

// True when an ancestor of row I is folded (row I itself being folded does not count).
bool is_under_collapsed(const std::vector<OutlineSection>& rows, std::size_t i,
                        const std::set<std::size_t>& folded);

}  // namespace services::workflow_outline
