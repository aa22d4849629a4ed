/*
 * Works out how a project uses Service Bus from the connections in effect, the string settings of
 * local.settings.json and the workflow.json in each workflow folder. detect() loads the settings
 * first, because the namespace and the queue names may both be @appsetting references. It then
 * picks the namespace and walks triggers and actions into one QueueTable, where a queue shared by
 * several workflows becomes a single entry. The JSON helpers return null or none for a wrong
 * shape, so the scans skip such parts instead of failing.
 */
#include "services/sb_check.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/text/unicode.h"
#include "platform/text/strings.h"
#include "services/config.h"
#include "services/connections_local.h"
#include "services/workflow_definitions.h"
#include "services/workflow_scan.h"

namespace services::sb_check {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSbProviderId = "/serviceProviders/serviceBus";
constexpr std::string_view kSessionOperation = "onNewMessagesFromQueueSession";
constexpr std::string_view kAppSettingOpen = "@appsetting('";
constexpr std::string_view kAppSettingClose = "')";

using text::contains;
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

using text::trim;

// The key of an "@appsetting('KEY')" reference.
std::optional<std::string_view> appsetting_key(std::string_view s) {
  // The size test keeps prefix and suffix from sharing the quote: "@appsetting(')" has 14
  // characters and matches at both ends, yet 14 - 13 - 2 would wrap. The returned view points into
  // the argument, which must outlive it.
  if (s.size() < kAppSettingOpen.size() + kAppSettingClose.size() || !starts_with(s, kAppSettingOpen) ||
      !ends_with(s, kAppSettingClose)) {
    return std::nullopt;
  }
  return s.substr(kAppSettingOpen.size(), s.size() - kAppSettingOpen.size() - kAppSettingClose.size());
}

// The pointer leads into J and holds only while J lives unchanged. A non-object counts as having
// no members, so lookups can be chained without testing each level.
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

const Json* path(const Json& j, std::initializer_list<std::string_view> keys) {
  const Json* at = &j;
  for (auto key : keys) {
    at = member(*at, key);
    if (!at) return nullptr;
  }
  return at;
}

std::optional<std::string> string_at(const Json& j, std::initializer_list<std::string_view> keys) {
  const Json* v = path(j, keys);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool has_string(const Json& j, std::initializer_list<std::string_view> keys, std::string_view expected) {
  const auto v = string_at(j, keys);
  return v && *v == expected;
}

std::optional<Json> read_json(const fs::path& file) {
  auto doc = jsonio::read_file(file);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

// Returns a copy, since the parsed document ends with this function. A missing file, a broken one
// and a "Values" that is not an object all give none.
std::optional<Json> read_values(const fs::path& dir) {
  auto doc = read_json(dir / "local.settings.json");
  if (!doc) return std::nullopt;
  const Json* values = member(*doc, "Values");
  if (!values || !values->is_object()) return std::nullopt;
  return *values;
}

// Order matters because find_namespace takes the first setting that fits. Without readable values
// the map is empty, and every @appsetting reference then resolves to "".
SettingsMap settings_map(const fs::path& dir) {
  SettingsMap out;
  const auto values = read_values(dir);
  if (!values) return out;
  for (const auto& [key, value] : values->items()) {
    if (value.is_string()) out.emplace_back(key, value.get<std::string>());
  }
  return out;
}

// The Service Bus entries of "serviceProviderConnections", as this machine uses them.
std::vector<Json> sb_connections(const fs::path& dir) {
  std::vector<Json> out;
  const Json doc = connections_local::effective(dir);
  const Json* conns = member(doc, "serviceProviderConnections");
  if (!conns || !conns->is_object()) return out;
  for (const auto& [name, entry] : conns->items()) {
    if (has_string(entry, {"serviceProvider", "id"}, kSbProviderId)) out.push_back(entry);
  }
  return out;
}

// A trigger can pass on its kind alone; otherwise the node needs both the ServiceProvider type and
// the Service Bus provider id, which leaves out other built-in connectors.
bool is_sb_node(const Json& node, bool trigger) {
  if (!node.is_object()) return false;
  if (trigger && has_string(node, {"kind"}, "ServiceBusTrigger")) return true;
  return has_string(node, {"type"}, "ServiceProvider") &&
         has_string(node, {"inputs", "serviceProviderConfiguration", "serviceProviderId"}, kSbProviderId);
}

// The namespace is stored when the queue is first met. The reference stays valid while more queues
// are added, as std::map does not move its nodes.
SbQueueInfo& entry_for(QueueTable& table, const std::string& queue, const std::string& ns) {
  auto it = table.find(queue);
  if (it == table.end()) it = table.emplace(queue, SbQueueInfo{queue, ns, {}, {}, false}).first;
  return it->second;
}

void add_once(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

using LinkLookup = std::function<std::optional<std::string>()>;

// Sources are tried in this order: each connection's namespace and then its connection string, the
// settings, and last LINKED. That one is a callable so its work is done only when the rest found
// nothing; "" means no source named a namespace.
std::string find_namespace(const fs::path& dir, const SettingsMap& settings, const LinkLookup& linked) {
  for (const Json& entry : sb_connections(dir)) {
    if (const auto fqn = string_at(entry, {"parameterValues", "fullyQualifiedNamespace"})) {
      // A setting holding only blanks names no namespace; the connection string may.
      const std::string resolved = resolve_appsetting(*fqn, settings);
      if (!trim(resolved).empty()) return normalise_sb_fqdn(resolved);
    }
    if (const auto cs = string_at(entry, {"parameterValues", "connectionString"})) {
      if (auto host = fqdn_from_conn_str(resolve_appsetting(*cs, settings))) return *host;
    }
  }
  const std::string dotted_suffix = "." + std::string(kSbDnsSuffix);
  for (const auto& [key, value] : settings) {
    // Each setting goes through all three tests before the next is looked at, so an earlier short
    // name beats a later full connection string.
    if (auto host = fqdn_from_conn_str(value)) return *host;
    const std::string_view t = trim(value);
    if (contains(t, dotted_suffix) && !contains(t, "Endpoint=")) return std::string(t);
    // Bare names are guessed from their form: "sbns-dev" gives "sbns-dev.servicebus.windows.net".
    // Spaces and "=" rule out prose and key-value strings.
    if (!t.empty() && !contains(t, " ") && !contains(t, "=") &&
        (starts_with(t, "sbns-") || ends_with(t, "-sb") || contains(t, "servicebus"))) {
      return normalise_sb_fqdn(t);
    }
  }
  if (auto ns = linked()) return *ns;
  return "";
}

std::optional<std::string> configured_link_namespace(const std::string& project_folder) {
  const config::AppConfig cfg = config::load();
  const auto it = cfg.workspace_links.find(project_folder);
  if (it == cfg.workspace_links.end()) return std::nullopt;
  return it->second.sb_namespace;
}

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

}  // namespace

std::string resolve_appsetting(std::string_view value, const SettingsMap& settings) {
  const auto key = appsetting_key(value);
  if (!key) return std::string(value);
  for (const auto& [k, v] : settings) {
    if (k == *key) return v;
  }
  return "";
}

std::optional<std::string> resolve_queue_name(const Json& node, const SettingsMap& settings) {
  const Json* params = path(node, {"inputs", "parameters"});
  if (!params) return std::nullopt;
  for (std::string_view key : {"queueName", "entityName", "queueOrTopicName"}) {
    const Json* v = member(*params, key);
    if (!v || !v->is_string()) continue;
    const std::string resolved = resolve_appsetting(v->get<std::string>(), settings);
    const std::string_view name = trim(resolved);
    // The first string decides even when it resolves to nothing: with "queueName" set to
    // "@appsetting('Q')", no setting Q and "entityName" set to "orders", the result is none, not
    // "orders".
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> fqdn_from_conn_str(std::string_view text) {
  constexpr std::string_view kEndpoint = "Endpoint=sb://";
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    const std::string_view part = trim(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (starts_with(part, kEndpoint)) {
      std::string_view host = part.substr(kEndpoint.size());
      while (!host.empty() && host.back() == '/') host.remove_suffix(1);
      if (!host.empty()) return std::string(host);
    }
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

std::string normalise_sb_fqdn(std::string_view text) {
  // inet_pton needs a terminated string, hence the copy. The IPv6 test matters for addresses such
  // as "::1", which hold no dot and would otherwise get the suffix. Blank text would come out as a
  // dot and the suffix, so find_namespace rules it out before calling.
  const std::string t(trim(text));
  in_addr v4{};
  in6_addr v6{};
  if (t == "localhost" || starts_with(t, "127.") || inet_pton(AF_INET, t.c_str(), &v4) == 1 ||
      inet_pton(AF_INET6, t.c_str(), &v6) == 1 || contains(t, ".")) {
    return t;
  }
  return t + "." + std::string(kSbDnsSuffix);
}

void scan_sb_actions(const Json& actions, const std::string& workflow, const std::string& namespace_,
                     const SettingsMap& settings, QueueTable& table) {
  if (!actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    // Matching and descending are independent: a node that is no Service Bus action is still
    // searched, since a scope or loop holds its actions one level down.
    if (is_sb_node(action, false)) {
      if (auto queue = resolve_queue_name(action, settings)) {
        add_once(entry_for(table, *queue, namespace_).action_workflows, workflow);
      }
    }
    auto walk = [&](const Json* nested) {
      if (nested && nested->is_object()) scan_sb_actions(*nested, workflow, namespace_, settings, table);
    };
    walk(path(action, {"actions"}));
    walk(path(action, {"else", "actions"}));
    walk(path(action, {"default", "actions"}));
    if (const Json* cases = member(action, "cases"); cases && cases->is_object()) {
      for (const auto& [case_name, branch] : cases->items()) walk(member(branch, "actions"));
    }
  }
}

static std::pair<std::string, std::vector<SbQueueInfo>> detect(const std::string& project_folder,
                                                         const LinkLookup& linked) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project_folder);
  const SettingsMap settings = settings_map(dir);
  const std::string ns = find_namespace(dir, settings, linked);

  QueueTable table;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {ns, {}};
  for (const fs::directory_entry& entry : it) {
    const std::string workflow = entry.path().filename().string();
    // Folder names go into the results as text, so one that is not valid UTF-8 is left out with
    // its workflow.
    if (!text::is_valid_utf8(workflow)) continue;
    const auto doc = workflows::load_definition(entry.path() / "workflow.json")->doc;
    if (!doc) continue;
    const Json* def_member = member(*doc, "definition");
    const Json& definition = def_member ? *def_member : *doc;
    if (const Json* triggers = member(definition, "triggers"); triggers && triggers->is_object()) {
      for (const auto& [name, trigger] : triggers->items()) {
        if (!is_sb_node(trigger, true)) continue;
        const auto queue = resolve_queue_name(trigger, settings);
        if (!queue) continue;
        SbQueueInfo& info = entry_for(table, *queue, ns);
        // The flag is only ever raised: one session trigger marks the queue even if other
        // workflows read it with a plain trigger, whatever the folder order.
        if (has_string(trigger, {"inputs", "serviceProviderConfiguration", "operationId"}, kSessionOperation)) {
          info.requires_session = true;
        }
        add_once(info.trigger_workflows, workflow);
      }
    }
    if (const Json* actions = member(definition, "actions"); actions && actions->is_object()) {
      scan_sb_actions(*actions, workflow, ns, settings, table);
    }
  }
  std::vector<SbQueueInfo> queues;
  queues.reserve(table.size());
  // The map's key order is what sorts the result by name.
  for (auto& [name, info] : table) queues.push_back(std::move(info));
  return {ns, std::move(queues)};
}

std::pair<std::string, std::vector<SbQueueInfo>> detect_sb_queues(const std::string& project_folder) {
  // Capturing by reference works because detect() calls the lookup before it returns and does not
  // keep it.
  return detect(project_folder, [&] { return configured_link_namespace(project_folder); });
}

std::pair<std::string, std::vector<SbQueueInfo>> detect_sb_queues(const std::string& project_folder,
                                                                   const std::optional<std::string>& linked_namespace) {
  return detect(project_folder, [&] { return linked_namespace; });
}

std::optional<std::pair<std::string, std::string>> trigger_queue_for(const std::string& project_folder,
                                                                     const std::string& workflow) {
  auto [ns, queues] = detect_sb_queues(project_folder);
  for (const SbQueueInfo& q : queues) {
    if (std::find(q.trigger_workflows.begin(), q.trigger_workflows.end(), workflow) != q.trigger_workflows.end()) {
      return std::make_pair(ns, q.name);
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> detect_sb_conn_str_key(const std::string& project_folder) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project_folder);
  const auto values = read_values(dir);
  if (!values) return std::nullopt;
  for (const Json& entry : sb_connections(dir)) {
    const auto cs = string_at(entry, {"parameterValues", "connectionString"});
    if (!cs) continue;
    if (const auto key = appsetting_key(*cs)) {
      const Json* v = member(*values, *key);
      // The key is returned with "" even when the setting is missing or not a string, so a caller
      // knows which setting to fill. A connection string written out in the connection itself has
      // no key and is passed over.
      return std::make_pair(std::string(*key), v && v->is_string() ? v->get<std::string>() : std::string());
    }
  }
  // With no reference found, the setting is guessed from its name, ignoring case:
  // "ServiceBusConnectionString" qualifies through "servicebus" and "connection". An empty or
  // non-string value is accepted as a slot to fill; other text must look like a connection string,
  // or the search goes on.
  for (const auto& [key, value] : values->items()) {
    const std::string lower = text::to_lower(key);
    if (!(contains(lower, "servicebus") || contains(lower, "service_bus")) || !contains(lower, "connection")) {
      continue;
    }
    if (!value.is_string() || value.get<std::string>().empty()) return std::make_pair(key, std::string());
    const std::string v = value.get<std::string>();
    if (contains(v, "Endpoint=sb://") || contains(v, "SharedAccessKey")) return std::make_pair(key, v);
  }
  return std::nullopt;
}

std::optional<std::string> detect_sb_namespace_key(const std::string& project_folder) {
  const fs::path dir = workflows::resolve_logic_apps_dir(project_folder);
  for (const Json& entry : sb_connections(dir)) {
    const auto fqn = string_at(entry, {"parameterValues", "fullyQualifiedNamespace"});
    if (!fqn) continue;
    // A namespace written out literally has no key, so the next connection is tried. The key is
    // not checked against the settings.
    if (const auto key = appsetting_key(*fqn)) return std::string(*key);
  }
  return std::nullopt;
}

bool is_emulator_configured(const std::string& project_folder) {
  const auto doc = read_json(workflows::resolve_logic_apps_dir(project_folder) / "local.settings.json");
  return doc && is_emulator_configured_in(*doc);
}

bool is_emulator_configured_in(const Json& local_settings) {
  const Json* values = member(local_settings, "Values");
  if (!values || !values->is_object()) return false;
  for (const auto& [key, value] : values->items()) {
    if (value.is_string() && contains(value.get<std::string>(), "UseDevelopmentEmulator=true")) return true;
  }
  return false;
}

fs::path emulator_work_dir() {
  const fs::path home = home_dir();
  if (home.empty()) return "/tmp/vek-sb-emulator";
  return home / ".vek-runner" / "sb-emulator";
}

std::vector<std::string> emulator_only_queues(const std::vector<SbQueueInfo>& queues, const fs::path& work_dir) {
  std::vector<std::string> out;
  const auto doc = read_json(work_dir / "Config.json");
  if (!doc) return out;
  const Json* namespaces = path(*doc, {"UserConfig", "Namespaces"});
  // Only the first namespace is read, which matches the single one that config_json writes. The
  // empty test must come before front(), which needs an element.
  if (!namespaces || !namespaces->is_array() || namespaces->empty()) return out;
  const Json* list = member(namespaces->front(), "Queues");
  if (!list || !list->is_array()) return out;
  for (const Json& q : *list) {
    const auto name = string_at(q, {"Name"});
    if (!name) continue;
    const bool known = std::any_of(queues.begin(), queues.end(), [&](const SbQueueInfo& i) { return i.name == *name; });
    if (!known) out.push_back(*name);
  }
  return out;
}

}  // namespace services::sb_check
