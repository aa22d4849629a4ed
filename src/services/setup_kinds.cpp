/*
 * Decides from a connection's provider id which kind of service it talks to, and from that kind
 * which local value a setting takes and whether its present value has the right shape. The lookups
 * are layered: setting_default asks connection_default for a named connection, then
 * project_default for the first connection that answers, then falls back to the setting's name. A
 * result that is present but empty is an answer and ends the search; only an absent one lets it go
 * on.
 */
#include "services/setup_kinds.h"

#include "services/connection_diag.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/run_readiness.h"
#include "services/setup_manager.h"
#include "platform/text/ascii.h"

namespace services::setup_kinds {
namespace {

using text::ascii_lower;
using services::detail::contains;
using services::detail::contains_any;
using services::detail::starts_with;


}  // namespace

std::optional<ConnectionKind> kind_of(const Json& connection) {
  auto id = services::detail::string_at(connection, {"serviceProvider", "id"});
  if (!id) return std::nullopt;
  // The short id is also the id of custom providers: it is Cosmos DB only with
  // the parameters a Cosmos DB connection has.
  if (ascii_lower(*id) == "/serviceproviders/cosmosdb") {
    // Without parameterValues nothing tells the two apart, so the connection gets no kind. The
    // short id is left out of kind_of_provider for the same reason: a caller with the id alone
    // gets nothing for it.
    const Json* params = services::detail::object_at(connection, {"parameterValues"});
    const bool cosmos = params && (params->contains("connectionString") || params->contains("accountEndpoint"));
    if (!cosmos) return std::nullopt;
    return ConnectionKind::Cosmos;
  }
  return kind_of_provider(*id);
}

std::optional<ConnectionKind> kind_of_provider(std::string_view id) {
  // Ids are compared in lower case, so "/serviceProviders/serviceBus" and
  // "/serviceProviders/ServiceBus" give the same kind. An id added below must be written in lower
  // case or it never matches.
  const std::string lower = ascii_lower(id);
  if (lower == "/serviceproviders/servicebus") return ConnectionKind::ServiceBus;
  if (lower == "/serviceproviders/azureblob" || lower == "/serviceproviders/azurequeues" ||
      lower == "/serviceproviders/azuretables" || lower == "/serviceproviders/azurefile") {
    return ConnectionKind::Storage;
  }
  if (lower == "/serviceproviders/sql") return ConnectionKind::Sql;
  if (lower == "/serviceproviders/azurecosmosdb" || lower == "/serviceproviders/documentdb") return ConnectionKind::Cosmos;
  if (lower == "/serviceproviders/eventhub") return ConnectionKind::EventHubs;
  if (lower == "/serviceproviders/sftp") return ConnectionKind::Sftp;
  if (lower == "/serviceproviders/keyvault") return ConnectionKind::KeyVault;
  if (lower == "/serviceproviders/eventgridpublisher") return ConnectionKind::EventGrid;
  return std::nullopt;
}

bool has_local_service(ConnectionKind kind) {
  // Only whether the answer is empty counts, so no key and null settings will do: SQL then falls
  // back to the master database and is still not empty. A kind that gains a local connection
  // string in local_default is picked up here by itself.
  return !local_default(kind, "connectionString", {}, Json(nullptr)).empty();
}

std::string kind_label(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::ServiceBus:
      return "Service Bus connection";
    case ConnectionKind::Storage:
      return "Storage connection";
    case ConnectionKind::Sql:
      return "SQL connection";
    case ConnectionKind::Cosmos:
      return "Cosmos DB connection";
    case ConnectionKind::EventHubs:
      return "Event Hubs connection";
    case ConnectionKind::Sftp:
      return "SFTP connection";
    case ConnectionKind::KeyVault:
      return "Key Vault connection";
    case ConnectionKind::EventGrid:
      return "Event Grid connection";
  }
  // Reached only by a value outside the enumerators. The switch has no default case, so a compiler
  // can warn when a new kind lacks its label.
  return "connection";
}

std::string local_default(ConnectionKind kind, std::string_view parameter, std::string_view key, const Json& settings) {
  namespace sm = setup_manager;
  switch (kind) {
    case ConnectionKind::ServiceBus:
      if (parameter == "connectionString") return sm::detail::service_bus_emulator_connection();
      return {};
    case ConnectionKind::Storage:
      if (parameter == "connectionString") return "UseDevelopmentStorage=true";
      if (parameter == "blobStorageEndpoint") return "http://127.0.0.1:10000/devstoreaccount1";
      return {};
    case ConnectionKind::Sql:
      if (parameter == "connectionString") {
        // The database comes from the setting that goes with KEY; without one the string names
        // master, which exists on every SQL Server.
        return sm::detail::sql_edge_connection(run_readiness::sibling_database(key, settings).value_or("master"));
      }
      return {};
    case ConnectionKind::Cosmos:
      if (parameter == "connectionString") return sm::detail::cosmos_emulator_connection();
      return {};
    // No local service stands in for these: their settings need real values.
    case ConnectionKind::EventHubs:
    case ConnectionKind::Sftp:
    case ConnectionKind::KeyVault:
    case ConnectionKind::EventGrid:
      return {};
  }
  return {};
}

std::optional<std::string> connection_default(const Json& connection, std::string_view key, const Json& settings) {
  const auto kind = kind_of(connection);
  const Json* params = services::detail::object_at(connection, {"parameterValues"});
  if (!kind || !params) return std::nullopt;
  // The first string parameter that refers to KEY decides, even if a later one refers to it too. A
  // Service Bus connection whose connectionString refers to sb_conn gives the emulator string for
  // sb_conn and nothing for another name.
  for (const auto& [parameter, value] : params->items()) {
    if (!value.is_string()) continue;
    if (connection_diag::detail::setting_name_of(value.get_ref<const std::string&>()) == key) {
      return local_default(*kind, parameter, key, settings);
    }
  }
  return std::nullopt;
}

std::string setting_default(const Json& connections, std::string_view key, const Json& settings,
                            std::string_view connection) {
  if (!connection.empty()) {
    const Json* entry = services::detail::object_at(connections, {"serviceProviderConnections", connection});
    // A name that connections.json does not hold is no error: the search goes on through the whole
    // project.
    if (entry) {
      if (auto value = connection_default(*entry, key, settings)) return std::move(*value);
    }
  }
  // An empty value returns here as well. A key that only an Event Hubs connection refers to gives
  // "", and smart_default_for is not asked, which could suggest a placeholder from the word
  // "connection" in the name.
  if (auto value = project_default(connections, key, settings)) return std::move(*value);
  return setup_manager::smart_default_for(key, settings);
}

std::optional<std::string> project_default(const Json& connections, std::string_view key, const Json& settings) {
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});
  if (!section) return std::nullopt;
  for (const auto& [name, connection] : section->items()) {
    // A connection of unknown kind, or one that does not refer to KEY, gives nothing and is passed
    // over.
    if (auto value = connection_default(connection, key, settings)) return value;
  }
  return std::nullopt;
}

bool fits(ConnectionKind kind, std::string_view parameter, std::string_view value) {
  const std::string lower = ascii_lower(value);
  switch (kind) {
    case ConnectionKind::ServiceBus:
      if (parameter == "connectionString") return contains(lower, "endpoint=sb://");
      return true;
    case ConnectionKind::Storage:
      if (parameter == "connectionString") {
        return lower == "usedevelopmentstorage=true" ||
               contains_any(lower, {"accountname=", "blobendpoint=", "queueendpoint=", "tableendpoint="});
      }
      if (parameter == "blobStorageEndpoint") return starts_with(lower, "http://") || starts_with(lower, "https://");
      return true;
    case ConnectionKind::Sql:
      if (parameter == "connectionString") return contains_any(lower, {"server=", "data source="});
      return true;
    case ConnectionKind::Cosmos:
      if (parameter == "connectionString") return contains(lower, "accountendpoint=");
      return true;
    case ConnectionKind::EventHubs:
      if (parameter == "connectionString") return contains(lower, "endpoint=sb://");
      return true;
    case ConnectionKind::Sftp:
    case ConnectionKind::KeyVault:
    case ConnectionKind::EventGrid:
      // No shape is known for these kinds, so misfits never reports a setting of theirs.
      return true;
  }
  return true;
}

bool misfits(ConnectionKind kind, std::string_view parameter, std::string_view value) {
  return !value.empty() && !run_readiness::is_cloud_value(value) && !fits(kind, parameter, value);
}

std::map<std::string, std::string> misfit_settings(const Json& connections, const Json& settings) {
  std::map<std::string, std::string> out;
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});
  if (!section) return out;
  for (const auto& [name, connection] : section->items()) {
    const auto kind = kind_of(connection);
    const Json* params = services::detail::object_at(connection, {"parameterValues"});
    if (!kind || !params) continue;
    for (const auto& [parameter, reference] : params->items()) {
      if (!reference.is_string()) continue;
      auto key = connection_diag::detail::setting_name_of(reference.get_ref<const std::string&>());
      // The first misfit found for a key stands. A key whose value fits one connection is still
      // tested against the next that refers to it.
      if (!key || out.count(*key)) continue;
      // A setting that is absent or not a string reads as empty, and an empty value is no misfit:
      // read_setup_once finds those by its own checks.
      const std::string value = services::detail::string_at(settings, {"Values", *key}).value_or("");
      if (misfits(*kind, parameter, value)) out[*key] = local_default(*kind, parameter, *key, settings);
    }
  }
  return out;
}

}  // namespace services::setup_kinds
