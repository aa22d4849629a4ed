/*
 * Asks `az` about Service Bus namespaces and queues and turns the answers into plain values.
 * Structured answers are requested as JSON with a `--query` that renames the fields, go through
 * `parse_output`, and are read by the `_or` helpers, which replace a missing or mistyped field
 * with a fallback instead of failing. Answers made of names or a single string are requested as
 * tsv and only trimmed. Functions that take a namespace accept its full host name too, since
 * `short_namespace` cuts it down before az sees it. Errors from `run` are passed on unchanged, and
 * no state is kept between calls.
 */
#include "services/azure_sb_inventory.h"

#include <algorithm>

#include "platform/json/json.h"

namespace services::azure_cli {

namespace {

// The names left of the colons are the keys sb_list_queues reads. Renaming one here only would not
// raise an error; that field would silently take its fallback.
constexpr const char* kQueueProjection =
    "[].{name:name,status:status,maxSize:maxSizeInMegabytes,msgCount:countDetails.activeMessageCount,"
    "dlq:countDetails.deadLetterMessageCount,requiresSession:requiresSession,maxDelivery:maxDeliveryCount,"
    "lockDuration:lockDuration,defaultTtl:defaultMessageTimeToLive,autoDelete:autoDeleteOnIdle}";

// Gives null both for a missing key and for a value that is not an object, so the readers below
// work on any JSON. The pointer refers into `object` and is valid only while that lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON null, which a query yields for a field the resource lacks, is not a string and so gives
// the fallback as well.
std::string string_or(const Json& object, const char* key, std::string fallback) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::move(fallback);
}

// A count only when the value is a non-negative integer (nlohmann parses
// those as unsigned); negative, fractional or other values give FALLBACK.
uint64_t count_or(const Json& object, const char* key, uint64_t fallback) {
  const Json* v = member(object, key);
  if (!v) return fallback;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Covers non-negative values stored as signed integers; -1 falls through to the fallback.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return fallback;
}

bool bool_or(const Json& object, const char* key, bool fallback) {
  const Json* v = member(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

AzResult<Json> parse_output(const std::string& out) {
  auto parsed = jsonio::parse(out);
  if (!parsed.ok()) return AzError::other(parsed.error());
  return std::move(parsed.value());
}

std::string endpoint_host(std::string endpoint) {
  constexpr std::string_view kScheme = "https://", kPort = ":443/";
  while (endpoint.starts_with(kScheme)) endpoint.erase(0, kScheme.size());
  while (endpoint.ends_with(kPort)) endpoint.resize(endpoint.size() - kPort.size());
  while (endpoint.ends_with('/')) endpoint.pop_back();
  return endpoint;
}

}  // namespace

namespace detail {
// "orders.servicebus.windows.net" gives "orders". Without a dot, `find` returns npos and the whole
// text is kept.
std::string short_namespace(const std::string& sb_namespace) {
  return sb_namespace.substr(0, sb_namespace.find('.'));
}
}  // namespace detail

AzResult<std::vector<SbNamespace>> sb_list_namespaces() {
  auto out = run({"servicebus", "namespace", "list", "--query",
                  "[].{name:name,fqdn:serviceBusEndpoint,rg:resourceGroup}", "-o", "json"});
  if (!out.ok()) return out.error();
  auto parsed = parse_output(*out);
  if (!parsed.ok()) return parsed.error();
  std::vector<SbNamespace> namespaces;
  // Valid JSON that is not an array counts as an empty listing, not as an error.
  if (!parsed->is_array()) return namespaces;
  for (const Json& element : *parsed) {
    SbNamespace ns{string_or(element, "name", ""), endpoint_host(string_or(element, "fqdn", "")),
                   string_or(element, "rg", "")};
    // An entry without a name is dropped, while a missing host or resource group is kept as empty
    // text.
    if (ns.name.empty()) continue;
    namespaces.push_back(std::move(ns));
  }
  return namespaces;
}

AzResult<std::vector<std::string>> list_all_servicebus_namespaces(const std::string& subscription_id) {
  auto out = run({"servicebus", "namespace", "list", "--subscription", subscription_id, "--query", "[].name",
                  "-o", "tsv"});
  if (!out.ok()) return out.error();
  std::vector<std::string> names;
  // One name is printed per line; blank lines are skipped and az's order is kept.
  for (const std::string& line : detail::split_lines(*out)) {
    auto name = detail::trim(line);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// Looks the namespace up by resource name and type and takes the group of the first match.
AzResult<std::string> sb_find_rg(const std::string& sb_namespace,
                                 const std::optional<std::string>& subscription_id) {
  const std::string short_name = detail::short_namespace(sb_namespace);
  std::vector<std::string> args = {"resource", "list", "--name", short_name, "--resource-type",
                                   "Microsoft.ServiceBus/namespaces", "--query", "[0].resourceGroup",
                                   "-o", "tsv"};
  // Without an id the option is left out, and az searches its active subscription.
  if (subscription_id) {
    args.push_back("--subscription");
    args.push_back(*subscription_id);
  }
  auto out = run(args);
  if (!out.ok()) return out.error();
  const std::string group(detail::trim(*out));
  // A query without a match may print nothing or a word for null, so each of these forms is
  // treated as not found.
  if (group.empty() || group == "None" || group == "null") {
    return AzError::other("Namespace '" + short_name + "' not found in active subscription — check az login");
  }
  return group;
}

// Needs two az runs in sequence: the first finds the resource group, which the key listing in the
// second requires. The result contains an access key, so it should be kept out of logs and
// messages.
AzResult<std::string> sb_fetch_connection_string(const std::string& subscription_id,
                                                 const std::string& sb_namespace) {
  const std::string name = detail::short_namespace(sb_namespace);
  // Tested after shortening, so a text that starts with a dot is also refused before az is
  // started.
  if (name.empty()) return AzError::other("Service Bus namespace is not set — fill in the Namespace field above");
  auto group = run({"servicebus", "namespace", "show", "--subscription", subscription_id, "--name", name, "--query",
                    "resourceGroup", "-o", "tsv"});
  if (!group.ok()) return group.error();
  const std::string resource_group(detail::trim(*group));
  if (resource_group.empty()) {
    return AzError::other("Namespace '" + name + "' has no resource group — check the Namespace field");
  }
  // RootManageSharedAccessKey is the rule Service Bus creates along with a namespace. If it has
  // been removed, the failure az reports is returned.
  auto keys = run({"servicebus", "namespace", "authorization-rule", "keys", "list", "--subscription", subscription_id,
                   "--resource-group", resource_group, "--namespace-name", name, "--name", "RootManageSharedAccessKey",
                   "--query", "primaryConnectionString", "-o", "tsv"});
  if (!keys.ok()) return keys.error();
  return std::string(detail::trim(*keys));
}

AzResult<std::vector<SbQueueDetail>> sb_list_queues(const std::string& subscription_id,
                                                    const std::string& resource_group,
                                                    const std::string& sb_namespace) {
  auto out = run({"servicebus", "queue", "list", "--subscription", subscription_id, "--resource-group",
                  resource_group, "--namespace-name", detail::short_namespace(sb_namespace), "--query",
                  kQueueProjection, "-o", "json"});
  if (!out.ok()) return out.error();
  auto parsed = parse_output(*out);
  if (!parsed.ok()) return parsed.error();
  std::vector<SbQueueDetail> queues;
  if (!parsed->is_array()) return queues;
  for (const Json& element : *parsed) {
    SbQueueDetail q;
    q.name = string_or(element, "name", "");
    q.status = string_or(element, "status", "Active");
    // A fallback of 0 cannot be told apart from a real zero in these counts.
    q.max_size = count_or(element, "maxSize", 0);
    q.msg_count = count_or(element, "msgCount", 0);
    q.dlq = count_or(element, "dlq", 0);
    q.requires_session = bool_or(element, "requiresSession", false);
    // Above the 32-bit range only the low 32 bits are kept.
    q.max_delivery = static_cast<uint32_t>(count_or(element, "maxDelivery", 10));
    // The three durations stay text exactly as az gave them, and empty means the field was absent
    // or not a string.
    q.lock_duration = string_or(element, "lockDuration", "");
    q.default_ttl = string_or(element, "defaultTtl", "");
    q.auto_delete = string_or(element, "autoDelete", "");
    queues.push_back(std::move(q));
  }
  // Names compare byte by byte, so "Zeta" comes before "alpha"; queues with equal names keep the
  // order az gave.
  std::stable_sort(queues.begin(), queues.end(),
                   [](const SbQueueDetail& a, const SbQueueDetail& b) { return a.name < b.name; });
  return queues;
}

// Passes no subscription, unlike sb_list_queues, so the queue is looked up in az's active one.
AzResult<SbQueueStats> sb_queue_stats(const std::string& resource_group, const std::string& sb_namespace,
                                      const std::string& queue_name) {
  auto out = run({"servicebus", "queue", "show", "--resource-group", resource_group, "--namespace-name",
                  detail::short_namespace(sb_namespace), "--name", queue_name, "--query",
                  "{active:countDetails.activeMessageCount,dlq:countDetails.deadLetterMessageCount,size:sizeInBytes}",
                  "-o", "json"});
  if (!out.ok()) return out.error();
  auto parsed = parse_output(*out);
  if (!parsed.ok()) return parsed.error();
  // Each number falls back to 0 on its own, and an answer that is not an object gives three zeros
  // rather than an error.
  return SbQueueStats{count_or(*parsed, "active", 0), count_or(*parsed, "dlq", 0), count_or(*parsed, "size", 0)};
}

}  // namespace services::azure_cli
