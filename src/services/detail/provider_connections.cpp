/*
 * Loads a project's connections and settings once, in the constructor, and answers all later
 * questions from memory. A caller filters connections with entries(), gets a setting's name from
 * one of them through setting_name(), and passes that name to resolve() for its value. The entries
 * point into the loaded document, so the reader must outlive them. Missing or wrongly typed data
 * turns into empty results at each step.
 */
#include "services/detail/provider_connections.h"

#include <algorithm>

#include "platform/json/bounded_read.h"
#include "services/connections_local.h"
#include "services/workflow_scan.h"

namespace services::detail {

namespace {

// An unreadable file and a malformed one give the same empty result, so callers need a single
// check.
std::optional<Json> read_json(const std::filesystem::path& path) {
  auto text = jsonio::read_regular_file(path);
  if (!text.ok()) return std::nullopt;
  auto parsed = jsonio::parse(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed.value());
}

}  // namespace

std::optional<std::string> appsetting_reference(std::string_view text) {
  constexpr std::string_view head = "@appsetting('";
  constexpr std::string_view tail = "')";
  // The length test comes first because head and tail share a quote: "@appsetting(')" has 14
  // characters and passes both other tests, yet 14 - 13 - 2 would wrap around below.
  // "@appsetting('Sb')" gives "Sb".
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) {
    return std::nullopt;
  }
  return std::string(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

ProviderConnections::ProviderConnections(const std::filesystem::path& project) {
  const auto folder = workflows::resolve_logic_apps_dir(project);
  if (Json effective = connections_local::effective(folder); !effective.is_null()) connections_ = std::move(effective);
  // Settings only serve names found in connections, so without connections they are not read and
  // resolve() gives empty text for every name.
  if (connections_) settings_ = read_json(folder / "local.settings.json");
}

std::vector<ProviderEntry> ProviderConnections::entries(const std::function<bool(const std::string&)>& keep) const {
  std::vector<ProviderEntry> out;
  if (!connections_ || !connections_->is_object()) return out;
  const auto list = connections_->find("serviceProviderConnections");
  if (list == connections_->end() || !list->is_object()) return out;
  for (auto it = list->begin(); it != list->end(); ++it) {
    std::string id;
    if (it->is_object()) {
      const auto provider = it->find("serviceProvider");
      if (provider != it->end() && provider->is_object()) {
        const auto found = provider->find("id");
        if (found != provider->end() && found->is_string()) id = found->get<std::string>();
      }
    }
    // The filter also sees entries whose value is not an object, so a filter that accepts the
    // empty id must expect such a value behind the pointer.
    if (!keep(id)) continue;
    out.push_back(ProviderEntry{it.key(), &it.value()});
  }
  // The comparison is by bytes, so "Zed" comes before "alpha".
  std::stable_sort(out.begin(), out.end(), [](const ProviderEntry& a, const ProviderEntry& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> ProviderConnections::setting_name(const Json& connection, std::string_view parameter,
                                                             RefMode mode) {
  const Json* value = nullptr;
  if (connection.is_object()) {
    const auto params = connection.find("parameterValues");
    if (params != connection.end() && params->is_object()) {
      const auto found = params->find(std::string(parameter));
      if (found != params->end()) value = &*found;
    }
  }
  if (!value || !value->is_string()) {
    if (mode == RefMode::NameOrLiteral) return std::string();
    return std::nullopt;
  }
  const auto& text = value->get_ref<const std::string&>();
  // A reference wins in both modes. Plain "SqlConn" is a name only under NameOrLiteral; under
  // ReferenceOnly it yields nothing, which keeps literal values from being looked up as settings.
  if (auto name = appsetting_reference(text)) return name;
  if (mode == RefMode::NameOrLiteral) return text;
  return std::nullopt;
}

std::string ProviderConnections::text_member(const Json& connection, std::string_view member, std::string fallback) {
  if (!connection.is_object()) return fallback;
  const auto found = connection.find(std::string(member));
  // An empty text member is still returned as it is; the fallback covers only absent or non-text
  // members.
  if (found == connection.end() || !found->is_string()) return fallback;
  return found->get<std::string>();
}

std::string ProviderConnections::resolve(const std::string& name) const {
  if (!settings_ || !settings_->is_object()) return {};
  const auto values = settings_->find("Values");
  if (values == settings_->end() || !values->is_object()) return {};
  const auto found = values->find(name);
  // The lookup is a single step: a value that is itself an "@appsetting" text comes back
  // unresolved. A missing setting and an empty one look alike to the caller.
  if (found == values->end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace services::detail
