/*
 * Reduces workflow definitions in JSON to the triggers that start them, the messages they send and
 * the calls they make. parse_all goes through a directory's subfolders, loads each workflow.json
 * and hands its definition to parse_definition, which passes triggers to add_trigger and actions
 * to the recursive walk. Lookups go through member, path and text_at, which answer a missing or
 * wrongly typed value with null or nullopt, so incomplete definitions yield fewer links instead of
 * an error.
 */
#include "vek-chain/src/parser.h"

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/json/bounded_read.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"

namespace vek_chain::parser {
namespace {

namespace fs = std::filesystem;

// Accepts null and returns null for it, so lookups can be nested without checks between them. The
// result points into the document and lives only as long as that does.
const Json* member(const Json* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

const Json* path(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* cur = &v;
  for (auto key : keys) {
    cur = member(cur, key);
    if (!cur) return nullptr;
  }
  return cur;
}

std::optional<std::string> text_at(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* p = path(v, keys);
  // A value of another type, such as a number or an object, is treated like a missing one.
  if (!p || !p->is_string()) return std::nullopt;
  return p->get<std::string>();
}

using text::contains;

std::string operation_id(const Json& node) {
  return text_at(node, {"inputs", "serviceProviderConfiguration", "operationId"}).value_or("");
}

void add_trigger(const Json& trigger, std::vector<Link>& out) {
  const auto type = text_at(trigger, {"type"});
  if (!type) return;
  if (*type == "Request") {
    out.push_back({"http", "POST"});
  } else if (*type == "Recurrence") {
    out.push_back({"recurrence", text_at(trigger, {"recurrence", "frequency"}).value_or("?")});
  } else if (*type == "ServiceProvider") {
    const std::string op = operation_id(trigger);
    // Matches part of the id, so longer ids containing these names count too, whereas the blob id
    // below must match exactly. A queue trigger without a queue name is left out, as there is
    // nothing to match sends against.
    if (contains(op, "peekLockQueueMessages") || contains(op, "receiveQueueMessages")) {
      if (auto queue = text_at(trigger, {"inputs", "parameters", "queueName"})) out.push_back({"queue", *queue});
    }
    if (op == "whenABlobIsAddedOrModified") {
      // The detail is "connection:path" with "?" for a missing half, for example "?:invoices".
      out.push_back({"blob", text_at(trigger, {"inputs", "serviceProviderConfiguration", "connectionName"}).value_or("?") +
                                 ":" + text_at(trigger, {"inputs", "parameters", "path"}).value_or("?")});
    }
  } else if (*type == "EventGridTrigger") {
    out.push_back({"eventgrid", "subscription"});
  }
}

void add_action(const Json& action, std::vector<Link>& sends, std::vector<Link>& calls) {
  const auto type = text_at(action, {"type"});
  if (!type) return;
  if (*type == "Http") {
    // Only the header's presence makes an Http action an Event Grid publish; its value is not
    // looked at. Without headers, path gives null and member passes it on.
    if (member(path(action, {"inputs", "headers"}), "aeg-sas-key")) sends.push_back({"eventgrid", "EventGrid"});
  } else if (*type == "ServiceProvider") {
    if (operation_id(action) != "sendMessage") return;
    const auto entity = text_at(action, {"inputs", "parameters", "entityName"});
    // A queue named by an expression is only known at run time.
    if (entity && !contains(*entity, "@{") && !contains(*entity, "triggerBody")) sends.push_back({"queue", *entity});
  } else if (*type == "Workflow") {
    if (auto id = text_at(action, {"inputs", "host", "workflow", "id"})) calls.push_back({"invoke", *id});
  } else if (*type == "Function") {
    if (auto name = text_at(action, {"inputs", "function", "connectionName"})) {
      // The prefix marks the target as a function's connection name, unlike the workflow id used
      // for "invoke".
      calls.push_back({"function", "func:" + *name});
    }
  }
}

// Whether some member of N is itself an object with a "type": N holds actions.
bool holds_actions(const Json& n) {
  if (!n.is_object()) return false;
  for (const auto& [name, value] : n.items()) {
    if (member(&value, "type")) return true;
  }
  return false;
}

// Visits an action before the actions nested in it, so links come out in that order. The depth
// limit bounds the recursion: actions nested beyond it are left out without a message.
void walk(const Json& actions, std::vector<Link>& sends, std::vector<Link>& calls, int depth) {
  if (depth > kMaxWalkDepth || !actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    add_action(action, sends, calls);
    for (std::string_view key : {"actions", "else"}) {
      const Json* n = member(&action, key);
      if (!n) continue;
      // Nested actions come in two shapes: directly under the key, as in "actions": {"Send":
      // {"type": ...}}, or one level down, as in "else": {"actions": {...}}. The first is
      // recognised by a member with a "type", the second by its inner "actions" object.
      if (holds_actions(*n)) walk(*n, sends, calls, depth + 1);
      const Json* nested = member(n, "actions");
      if (nested && nested->is_object()) walk(*nested, sends, calls, depth + 1);
    }
  }
}

std::optional<std::string> read_utf8(const fs::path& file) {
  auto bytes = jsonio::read_regular_file(file);
  // The reason for a refusal is dropped here; parse_all reports only that the file could not be
  // parsed.
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Appends to both vectors without clearing them, so a caller can gather several action sets.
void walk_actions(const Json& actions, std::vector<Link>& sends, std::vector<Link>& calls) {
  walk(actions, sends, calls, 0);
}

// Leaves the name unset, since it comes from the folder and is filled in by parse_all.
Workflow parse_definition(const Json& definition) {
  Workflow out;
  if (const Json* triggers = member(&definition, "triggers")) {
    if (triggers->is_object()) {
      for (const auto& [name, trigger] : triggers->items()) add_trigger(trigger, out.triggers);
    }
  }
  if (const Json* actions = member(&definition, "actions"); actions && actions->is_object()) {
    walk_actions(*actions, out.sends, out.calls);
  }
  return out;
}

std::vector<Workflow> parse_all(const fs::path& workflow_dir) {
  // An unreadable file, invalid UTF-8 and malformed or too deeply nested JSON all become null, the
  // loader's one sign of failure.
  return parse_all(workflow_dir, [](const fs::path& file) -> std::shared_ptr<const Json> {
    auto bytes = read_utf8(file);
    if (!bytes) return nullptr;
    auto parsed = jsonio::parse(*bytes, {.max_depth = kMaxJsonDepth});
    if (!parsed) return nullptr;
    return std::make_shared<const Json>(std::move(parsed).value());
  });
}

// Results follow the directory iterator's order, which is unspecified, so callers must not rely on
// it. A document that fails to load costs a warning and its own workflow, not the rest.
std::vector<Workflow> parse_all(const fs::path& workflow_dir, const LoadDocument& load) {
  std::vector<Workflow> out;
  std::error_code ec;
  fs::directory_iterator it(workflow_dir, ec);
  if (ec) return out;
  // Advancing with an error_code does not throw on a file system error; the listing ends and the
  // workflows read so far are returned.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!fs::is_directory(it->path(), entry_ec)) continue;
    const fs::path file = it->path() / "workflow.json";
    if (!fs::exists(file, entry_ec)) continue;
    const std::string folder = it->path().filename().string();
    // Several folders with undecodable names would all be called "unknown", so names need not be
    // unique.
    const std::string name = text::is_valid_utf8(folder) ? folder : "unknown";
    const std::shared_ptr<const Json> doc = load(file);
    if (!doc) {
      std::fprintf(stderr, "  ⚠ Could not parse %s\n", file.c_str());
      continue;
    }
    // Accepts a definition wrapped in a "definition" member as well as a bare one. The pointer
    // refers into doc, which must stay alive until parsing is done.
    const Json* definition = member(&*doc, "definition");
    Workflow workflow = parse_definition(definition ? *definition : *doc);
    workflow.name = name;
    out.push_back(std::move(workflow));
  }
  return out;
}

}  // namespace vek_chain::parser
