#include "services/payload.h"

#include <algorithm>
#include <set>

#include "platform/text/regex.h"
#include "services/detail/definition_io.h"
#include "services/payload_tables.h"
#include "services/workflow_scan.h"

namespace services::payload {
namespace {

namespace io = services::detail;
using io::contains;
using io::contains_any;
using io::member;
constexpr int kMaxLevel = io::kMaxWalkDepth;

// A reference path is cut after this many keys: no real payload nests deeper,
// and the cut keeps every suggestion well inside the depth the project's own
// reader accepts (a longer path is still one valid, shallower sample).
constexpr std::size_t kMaxRefKeys = 64;
static_assert(kMaxRefKeys + 8 < static_cast<std::size_t>(io::kMaxJsonDepth));

// A suggestion is a starting point to edit, not a document: one that would
// print longer than this (or that the references would make of more members
// than kMaxSampleMembers) is given as "{}".
constexpr std::size_t kMaxSuggestionBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxSampleMembers = 4096;

// Whether VALUE printed by pretty() stays within BUDGET bytes, without
// printing it: each member costs its indentation, key, value and punctuation.
bool prints_within(const Json& value, std::size_t depth, std::size_t& budget) {
  auto spend = [&](std::size_t bytes) {
    if (bytes > budget) return false;
    budget -= bytes;
    return true;
  };
  if (depth > static_cast<std::size_t>(kMaxLevel)) return false;
  const std::size_t indent = 2 * (depth + 1) + 2;
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) {
      if (!spend(indent + key.size() + 4) || !prints_within(child, depth + 1, budget)) return false;
    }
  } else if (value.is_array()) {
    for (const Json& child : value) {
      if (!spend(indent) || !prints_within(child, depth + 1, budget)) return false;
    }
  } else if (value.is_string()) {
    // Escapes at most multiply a character by six.
    return spend(6 * value.get_ref<const std::string&>().size() + 2);
  } else {
    return spend(32);
  }
  return spend(2 * depth + 2);
}

// The suggestion's text, or "{}" when it would be too large.
std::string bounded_pretty(const Json& sample) {
  std::size_t budget = kMaxSuggestionBytes;
  if (!prints_within(sample, 0, budget)) return "{}";
  std::string text = pretty(sample);
  return text.size() <= kMaxSuggestionBytes ? text : "{}";
}

// The members insert_path would add to TARGET for PATH.
std::size_t new_members(const Json& target, const RefPath& path) {
  const Json* cur = &target;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!cur->is_object()) return 0;
    auto it = cur->find(path[i]);
    if (it == cur->end()) return path.size() - i;
    cur = &*it;
  }
  return 0;
}

// The nested action maps of an action, in the order the walks visit them:
// "actions", else.actions, each case's actions, default.actions.
std::vector<const Json*> nested_action_maps(const Json& action) {
  std::vector<const Json*> out;
  if (const Json* a = io::object_at(action, {"actions"})) out.push_back(a);
  if (const Json* a = io::object_at(action, {"else", "actions"})) out.push_back(a);
  if (const Json* cases = io::object_at(action, {"cases"})) {
    for (const auto& [name, c] : cases->items()) {
      if (const Json* a = io::object_at(c, {"actions"})) out.push_back(a);
    }
  }
  if (const Json* a = io::object_at(action, {"default", "actions"})) out.push_back(a);
  return out;
}

std::optional<Json> find_schema_at(const Json& actions, int level) {
  if (!actions.is_object() || level > kMaxLevel) return std::nullopt;
  for (const auto& [name, action] : actions.items()) {
    if (io::string_at(action, {"type"}) == std::optional<std::string>("ParseJson")) {
      auto content = io::string_at(action, {"inputs", "content"});
      const Json* schema = io::object_at(action, {"inputs", "schema"});
      if (content && contains_any(*content, {"triggerBody", "triggerOutputs", "contentData", "items("}) && schema &&
          !schema->empty())
        return *schema;
    }
    for (const Json* nested : nested_action_maps(action)) {
      if (auto found = find_schema_at(*nested, level + 1)) return found;
    }
  }
  return std::nullopt;
}

// The schema's type: its "type" text, or the first text other than "null" of
// a type array.
std::optional<std::string> schema_type(const Json& schema) {
  const Json* type = member(schema, "type");
  if (!type) return std::nullopt;
  if (type->is_string()) return type->get<std::string>();
  if (type->is_array()) {
    for (const Json& element : *type) {
      if (element.is_string() && element != "null") return element.get<std::string>();
    }
  }
  return std::nullopt;
}

Json object_from_properties(const Json& properties, int level) {
  Json out = Json::object();
  for (const auto& [key, property] : properties.items()) out[key] = detail::sample_named_at(key, property, level + 1);
  return out;
}

void branch_literals_at(const Json& actions, Json& sample, int level) {
  if (!actions.is_object() || level > kMaxLevel) return;
  for (const auto& [name, action] : actions.items()) {
    auto type = io::string_at(action, {"type"});
    if (type == std::optional<std::string>("If")) {
      if (const Json* expression = member(action, "expression")) collect_equals(*expression, sample);
    } else if (type == std::optional<std::string>("Switch")) {
      auto expression = io::string_at(action, {"expression"});
      const Json* cases = io::object_at(action, {"cases"});
      if (expression && cases && !cases->empty()) {
        if (auto path = parse_ref_path(*expression)) set_path(sample, *path, cases->begin().key());
      }
    }
    for (const Json* nested : nested_action_maps(action)) branch_literals_at(*nested, sample, level + 1);
  }
}

void collect_equals_at(const Json& expression, Json& sample, int level) {
  if (!expression.is_object() || level > kMaxLevel) return;
  for (const auto& [key, value] : expression.items()) {
    if (key == "or" || key == "and" || key == "not") {
      if (value.is_array()) {
        for (const Json& element : value) collect_equals_at(element, sample, level + 1);
      } else {
        collect_equals_at(value, sample, level + 1);
      }
    } else if (key == "equals" && value.is_array() && value.size() == 2) {
      const Json& left = value[0];
      const Json& right = value[1];
      if (!left.is_string() || !right.is_string()) continue;
      if (auto path = parse_ref_path(left.get_ref<const std::string&>())) {
        set_path(sample, *path, right);
      } else if (auto swapped = parse_ref_path(right.get_ref<const std::string&>())) {
        set_path(sample, *swapped, left);
      }
    }
  }
}

std::optional<std::string> find_string_at(const Json& v, int level) {
  if (level > kMaxLevel) return std::nullopt;
  if (v.is_object()) {
    if (auto module = io::string_at(v, {"module"})) return module;
    for (const auto& [key, child] : v.items()) {
      if (auto found = find_string_at(child, level + 1)) return found;
    }
  } else if (v.is_array()) {
    for (const Json& child : v) {
      if (auto found = find_string_at(child, level + 1)) return found;
    }
  }
  return std::nullopt;
}

void walk(Json& v, std::string_view domain, int level) {
  if (level > kMaxLevel) return;
  if (v.is_array()) {
    for (Json& element : v) walk(element, domain, level + 1);
  } else if (v.is_object()) {
    for (auto& [key, child] : v.items()) {
      if (is_placeholder(child)) {
        if (auto replacement = domain_override(key, domain)) {
          child = std::move(*replacement);
          continue;
        }
      }
      walk(child, domain, level + 1);
    }
  }
}

bool is_service_bus_triggered(const Json& definition) {
  const Json* triggers = io::object_at(definition, {"triggers"});
  if (!triggers || triggers->empty()) return false;
  return io::string_at(triggers->begin().value(), {"inputs", "serviceProviderConfiguration", "serviceProviderId"}) ==
         std::optional<std::string>("/serviceProviders/serviceBus");
}

}  // namespace

std::string suggest_payload(const std::filesystem::path& project, std::string_view workflow) {
  // The name becomes a path segment; anything that could leave the folder gives no sample.
  if (!io::is_safe_segment(workflow)) return "{}";
  auto bytes = io::read_text(workflows::resolve_logic_apps_dir(project) / std::string(workflow) / "workflow.json");
  if (!bytes) return "{}";
  auto doc = io::parse_bounded(*bytes);
  if (!doc) return "{}";
  const Json* definition = member(*doc, "definition");
  if (!definition) definition = &*doc;

  if (const Json* actions = io::object_at(*definition, {"actions"})) {
    if (auto schema = find_trigger_body_schema(*actions)) {
      Json sample = schema_to_sample("", *schema);
      apply_branch_literals(*actions, sample);
      std::string domain = find_string_field(sample).value_or("Companies");
      apply_domain_overrides(sample, domain);
      if (is_service_bus_triggered(*definition) && sample.is_object() && sample.size() == 1 &&
          sample.contains("contentData")) {
        Json inner = sample["contentData"];
        sample = std::move(inner);
      }
      return bounded_pretty(sample);
    }
  }
  if (const Json* triggers = io::object_at(*definition, {"triggers"}); triggers && !triggers->empty()) {
    const Json* schema = io::object_at(triggers->begin().value(), {"inputs", "schema"});
    if (schema && !schema->empty()) return bounded_pretty(schema_to_sample("", *schema));
  }
  auto refs = scan_trigger_body_refs(*bytes);
  if (refs.empty()) return "{}";
  Json sample = Json::object();
  std::size_t members = 0;
  for (const auto& path : refs) {
    members += new_members(sample, path);
    if (members > kMaxSampleMembers) return "{}";
    insert_path(sample, path);
  }
  return bounded_pretty(sample);
}

std::optional<Json> find_trigger_body_schema(const Json& actions) { return find_schema_at(actions, 0); }

Json schema_to_sample(std::string_view field, const Json& schema) {
  return detail::schema_to_sample_at(field, schema, 0);
}

Json detail::schema_to_sample_at(std::string_view field, const Json& schema, int level) {
  if (level > kMaxLevel) return "text";
  auto type = schema_type(schema);
  const Json* properties = io::object_at(schema, {"properties"});
  if (type == "array") {
    static const Json kNone;
    const Json* items = member(schema, "items");
    return Json::array({schema_to_sample_at("item", items ? *items : kNone, level + 1)});
  }
  if (type == "integer" || type == "number") return 0;
  if (type == "boolean") return false;
  if (type == "object" && !properties) return sample_object_by_name(field);
  if (properties) return object_from_properties(*properties, level);
  return "text";
}

void apply_branch_literals(const Json& actions, Json& sample) { branch_literals_at(actions, sample, 0); }

void collect_equals(const Json& expression, Json& sample) { collect_equals_at(expression, sample, 0); }

std::optional<RefPath> parse_ref_path(std::string_view expression) {
  if (!contains_any(expression, {"triggerBody(", "triggerOutputs(", "body(", "outputs(", "item("})) return std::nullopt;
  static const text::Regex kKey(R"re(\['([^']+)'\])re");
  RefPath path;
  for (const auto& m : kKey.find_all(expression)) {
    if (path.size() == kMaxRefKeys) break;
    path.push_back(m.group(1).value_or(""));
  }
  if (path.empty()) return std::nullopt;
  return path;
}

void set_path(Json& target, const RefPath& path, Json value) {
  Json* cur = &target;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!cur->is_object()) return;
    if (i + 1 == path.size()) {
      (*cur)[path[i]] = std::move(value);
      return;
    }
    auto it = cur->find(path[i]);
    cur = it == cur->end() ? &((*cur)[path[i]] = Json::object()) : &*it;
  }
}

void insert_path(Json& target, const RefPath& path) {
  Json* cur = &target;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!cur->is_object()) return;
    auto it = cur->find(path[i]);
    if (i + 1 == path.size()) {
      if (it == cur->end()) (*cur)[path[i]] = leaf_value(path[i]);
      return;
    }
    cur = it == cur->end() ? &((*cur)[path[i]] = Json::object()) : &*it;
  }
}

std::vector<RefPath> scan_trigger_body_refs(std::string_view raw) {
  static const text::Regex kRef(R"re(triggerBody\(\)\??(?:\[?'([^']+)'\]?\??)+)re");
  static const text::Regex kKey(R"re(\[?'([^']+)'\]?)re");
  std::vector<RefPath> out;
  std::set<RefPath> seen;
  for (const auto& m : kRef.find_all(raw)) {
    std::string_view rest = m.str();
    rest.remove_prefix(std::min<std::size_t>(13, rest.size()));
    RefPath path;
    for (const auto& key : kKey.find_all(rest)) {
      if (path.size() == kMaxRefKeys) break;
      path.push_back(key.group(1).value_or(""));
    }
    if (path.empty() || !seen.insert(path).second) continue;
    out.push_back(std::move(path));
  }
  return out;
}

std::optional<std::string> find_string_field(const Json& sample) { return find_string_at(sample, 0); }

void apply_domain_overrides(Json& sample, std::string_view domain) { walk(sample, domain, 0); }

std::string pretty(const Json& value) {
  try {
    return jsonio::pretty(value);
  } catch (...) {
    return "{}";
  }
}

std::pair<std::string, bool> normalise_send_body(std::string_view body) {
  auto doc = io::parse_bounded(body);
  if (!doc || !doc->is_object() || !doc->contains("contentData")) return {std::string(body), false};
  for (const auto& [key, value] : doc->items()) {
    if (key != "contentData" && key != "contentType" && key != "userProperties") return {std::string(body), false};
  }
  // The allowed sets are {contentData}, {+contentType} and {+contentType, +userProperties}.
  if (doc->contains("userProperties") && !doc->contains("contentType")) return {std::string(body), false};
  return {pretty((*doc)["contentData"]), true};
}

}  // namespace services::payload
