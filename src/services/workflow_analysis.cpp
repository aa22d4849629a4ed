/*
 * Reads a workflow definition and sorts the names written in it into the lists of one
 * WorkflowAnalysis. analyse parses the text, classifies the triggers and then hands the actions to
 * scan_actions, whose recursive walk calls process_action on each action before descending into
 * its branches. Names pass through literal_str or managed_entity, which turn away run-time
 * expressions. That shared result is the only state, and text lists grow through add, which drops
 * repeats.
 */
#include "services/workflow_analysis.h"

#include <algorithm>

#include "services/detail/definition_io.h"
#include "platform/text/ascii.h"
#include "platform/text/strings.h"

namespace services::workflow_analysis {
namespace {

using detail::contains;
using jsonio::View;

// A linear search instead of a set keeps the order of first meeting: adding a, b, a leaves a, b.
void add(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

std::optional<std::string> literal_at(View v, std::initializer_list<std::string_view> keys) {
  return literal_str(detail::path(v, keys));
}

// The string at KEYS in lower case; empty when there is none.
std::string lower_at(View v, std::initializer_list<std::string_view> keys) {
  return text::ascii_lower(detail::path(v, keys).string());
}

std::string provider_id(View v) { return lower_at(v, {"inputs", "serviceProviderConfiguration", "serviceProviderId"}); }

// A member holding JSON null counts as absent.
bool has_member(View obj, std::string_view key) {
  const View v = obj.find(key);
  return v && !v.is_null();
}

using text::trim;

// The text from after the first MARKER up to the next MARKER or the end.
std::string_view after_marker(std::string_view path, std::string_view marker) {
  // MARKER must occur in PATH, so callers test with contains first; otherwise find returns npos
  // and the sum wraps round to a wrong start.
  std::size_t start = path.find(marker) + marker.size();
  std::string_view rest = path.substr(start);
  return rest.substr(0, rest.find(marker));
}

// The text between the first QUOTE and the next one (or the end).
std::optional<std::string> quoted(std::string_view segment, char quote) {
  std::size_t open = segment.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view rest = segment.substr(open + 1);
  return std::string(rest.substr(0, rest.find(quote)));
}

// The queue or topic a managed-connection path names, when it is literal or
// wrapped in encodeURIComponent('…').
std::optional<std::string> managed_entity(std::string_view path) {
  std::string_view segment;
  if (contains(path, "/queues/")) {
    segment = after_marker(path, "/queues/");
  } else if (contains(path, "/topics/")) {
    segment = after_marker(path, "/topics/");
  } else {
    return std::nullopt;
  }
  // "/queues/orders/messages" leaves "orders" here. A wrapped name such as
  // "@{encodeURIComponent('orders')}" also starts with "@", so the wrapper has to be looked for
  // before the "@" test turns expressions away.
  segment = segment.substr(0, segment.find('/'));
  if (contains(segment, "encodeURIComponent")) {
    if (auto name = quoted(segment, '\'')) return name;
    return quoted(segment, '"');
  }
  if (!segment.empty() && segment[0] == '@') return std::nullopt;
  return std::string(segment);
}

// Both the type and the provider id are in lower case here, so matching ignores case. Each call
// overwrites a.trigger: with several triggers the last one stands, while sb_in and blob_in gather
// names from all of them.
void classify_trigger(View trigger, WorkflowAnalysis& a) {
  std::string t = lower_at(trigger, {"type"});
  std::string spid = provider_id(trigger);
  using Kind = AnalysisTrigger::Kind;
  if (t == "http" || t == "request") {
    a.trigger = {Kind::Http, {}};
  } else if (t == "recurrence") {
    // A missing or negative interval stays at 1. Values above INT64_MAX are capped before the
    // cast, which could otherwise turn them negative. Interval 15 with frequency "Minute" reads
    // "every 15 Minute"; with neither present the text is "every 1 ?".
    long long interval = 1;
    const View i = detail::path(trigger, {"recurrence", "interval"});
    if (const auto u = i.uint64()) {
      interval = static_cast<long long>(std::min<std::uint64_t>(*u, INT64_MAX));
    } else if (const auto s = i.int64(); s && *s >= 0) {
      interval = *s;
    }
    std::string frequency = detail::string_at(trigger, {"recurrence", "frequency"}).value_or("?");
    a.trigger = {Kind::Recurrence, "every " + std::to_string(interval) + " " + frequency};
  } else if (contains(spid, "servicebus") || t == "servicebustrigger") {
    // entityName wins over queueName. When neither is literal the trigger is still ServiceBus, but
    // with an empty text and nothing added to sb_in; "(dynamic)" is used for actions only.
    std::string name = literal_at(trigger, {"inputs", "parameters", "entityName"})
                           .value_or(literal_at(trigger, {"inputs", "parameters", "queueName"}).value_or(""));
    if (!name.empty()) add(a.sb_in, name);
    a.trigger = {Kind::ServiceBus, name};
  } else if (contains(spid, "azureblob") || contains(spid, "blob")) {
    std::string name = literal_at(trigger, {"inputs", "parameters", "path"})
                           .value_or(literal_at(trigger, {"inputs", "parameters", "containerName"}).value_or(""));
    if (!name.empty()) add(a.blob_in, name);
    a.trigger = {Kind::Blob, name};
  } else {
    a.trigger = {Kind::Other, {}};
  }
}

// The depth limit bounds the recursion on deeply nested input; actions below it are left out
// without an error. An array uses up a level of its own.
void scan_at(View container, WorkflowAnalysis& a, int depth) {
  if (depth > detail::kMaxWalkDepth) return;
  if (container.is_array()) {
    for (std::size_t i = 0, n = container.size(); i < n; ++i) scan_at(container.item(i), a, depth + 1);
    return;
  }
  if (!container.is_object()) return;
  for (std::size_t i = 0, n = container.size(); i < n; ++i) {
    const View action = container.value(i);
    // The action goes before its branches, which gives the lists their parents-first order.
    process_action(action, a);
    // Scopes, loops and the true branch of a condition keep their children under "actions"; a
    // condition's other branch is under "else", and a switch uses "default" and "cases".
    if (const View nested = action.find("actions")) scan_at(nested, a, depth + 1);
    if (const View nested = detail::path(action, {"else", "actions"})) scan_at(nested, a, depth + 1);
    if (const View nested = detail::path(action, {"default", "actions"})) scan_at(nested, a, depth + 1);
    const View cases = detail::object_at(action, {"cases"});
    for (std::size_t c = 0, cn = cases.size(); c < cn; ++c) {
      if (const View nested = cases.value(c).find("actions")) scan_at(nested, a, depth + 1);
    }
  }
}

}  // namespace

// Only a leading "@" marks an expression: "@parameters('q')" gives nothing, while "a-@{x}" is
// returned as it stands.
std::optional<std::string> literal_str(View v) {
  const std::string_view s = v.string();
  if (s.empty() || s[0] == '@') return std::nullopt;
  return std::string(s);
}

std::optional<std::string> extract_host(std::string_view address) {
  std::string_view rest = address;
  if (contains(address, "://")) rest = after_marker(address, "://");
  rest = rest.substr(0, rest.find('/'));
  rest = rest.substr(0, rest.find('?'));
  if (rest.empty() || rest[0] == '@') return std::nullopt;
  return std::string(rest);
}

WorkflowAnalysis analyse(std::string_view workflow_json) {
  WorkflowAnalysis a;
  auto doc = detail::parse_bounded(workflow_json);
  if (!doc) return a;
  const Json* definition = detail::member(*doc, "definition");
  if (!definition) return a;
  // Triggers go before actions because the lists keep the order of first meeting.
  if (const Json* triggers = detail::object_at(*definition, {"triggers"})) {
    for (const auto& [name, trigger] : triggers->items()) classify_trigger(trigger, a);
  }
  if (const Json* actions = detail::member(*definition, "actions")) scan_actions(*actions, a);
  return a;
}

void scan_actions(View container, WorkflowAnalysis& analysis) { scan_at(container, analysis, 0); }

// The families are tried in turn and each one returns when it is done, so an action is recorded
// under one family at most. The provider id is tested before the type, except for managed
// connections.
void process_action(View action, WorkflowAnalysis& a) {
  std::string spid = provider_id(action);
  std::string op = lower_at(action, {"inputs", "serviceProviderConfiguration", "operationId"});
  std::string t = lower_at(action, {"type"});
  const View p = detail::path(action, {"inputs", "parameters"});

  if (contains(spid, "servicebus")) {
    // With neither key the action is skipped; with a key whose value is an expression it is
    // recorded as "(dynamic)".
    if (!has_member(p, "entityName") && !has_member(p, "queueName")) return;
    std::string name = literal_at(p, {"entityName"}).value_or(literal_at(p, {"queueName"}).value_or("(dynamic)"));
    add(contains(op, "send") || contains(op, "publish") ? a.sb_out : a.sb_in, name);
    return;
  }
  // The apiconnection type is not limited to Service Bus, so the path decides: without "/queues/"
  // or "/topics/" nothing is recorded.
  if (t == "servicebus" || t == "apiconnection") {
    std::string path = detail::string_at(action, {"inputs", "path"}).value_or("");
    auto name = managed_entity(path);
    if (!name || name->empty()) return;
    std::string method = text::ascii_lower(detail::string_at(action, {"inputs", "method"}).value_or("post"));
    // A missing method counts as post, hence as sending. A get on "/queues/orders/messages/head"
    // puts "orders" in sb_in, whereas a path ending in "/messages" goes to sb_out whatever the
    // method.
    add(method == "post" || path.ends_with("/messages") ? a.sb_out : a.sb_in, *name);
    return;
  }
  if (contains(spid, "azureblob") || contains(spid, "blob")) {
    auto name = literal_at(p, {"containerName"});
    if (!name) name = literal_at(p, {"path"});
    if (!name) return;
    bool writes = false;
    // op is in lower case already, so "uploadBlob" matches "upload" and counts as a write, while
    // "readBlob" matches no word and goes to blob_in.
    for (std::string_view word : {"create", "upload", "write", "put", "copy"}) writes = writes || contains(op, word);
    add(writes ? a.blob_out : a.blob_in, *name);
    return;
  }
  if (contains(spid, "/serviceproviders/sql") || spid == "sql") {
    if (!contains(op, "storedprocedure") && !contains(op, "executequery")) return;
    auto raw = literal_at(p, {"storedProcedureName"});
    if (!raw) raw = literal_at(p, {"storedProcedureFullName"});
    if (!raw) raw = literal_at(p, {"procedure"});
    if (!raw) return;
    std::string stripped;
    // "[dbo].[GetOrders]" becomes "dbo.GetOrders", so bracketed and plain spellings compare equal
    // below.
    for (char c : *raw) {
      if (c != '[' && c != ']') stripped.push_back(c);
    }
    std::string name(trim(stripped));
    if (name.empty()) return;
    // Procedures are told apart by name alone: a second call of the same one is dropped, and the
    // parameters of the first stay.
    bool known = std::any_of(a.sql_sprocs.begin(), a.sql_sprocs.end(),
                             [&](const SqlSproc& s) { return s.name == name; });
    if (known) return;
    SqlSproc sproc{name, {}};
    const View sp = detail::object_at(p, {"storedProcedureParameters"});
    for (std::size_t i = 0, n = sp.size(); i < n; ++i) {
      const std::string_view key = sp.key(i);
      // "@Id" becomes "Id". For an empty key or one made only of "@" the search gives npos, which
      // substr would reject by throwing; the min turns it into an empty name.
      sproc.params.emplace_back(key.substr(std::min(key.find_first_not_of('@'), key.size())));
    }
    a.sql_sprocs.push_back(std::move(sproc));
    return;
  }
  if (t == "http") {
    auto address = literal_at(action, {"inputs", "uri"});
    if (!address) address = literal_at(action, {"inputs", "url"});
    if (!address) return;
    if (auto host = extract_host(*address)) add(a.http_hosts, *host);
    return;
  }
  if (t == "liquid" || t == "xslt") {
    auto map = literal_at(action, {"inputs", "map", "name"});
    if (!map) map = literal_at(action, {"inputs", "integrationAccount", "map", "name"});
    if (map) add(t == "liquid" ? a.maps : a.xslt_maps, *map);
  }
}

}  // namespace services::workflow_analysis
