// What kind of service a connection of connections.json talks to, and the
// local value each kind takes. A setting's name says little (projects name the
// same Service Bus string "ServiceBus_ConnectionString", "sb_conn" or
// "ServiceBusConnection"), while the connection that references it names its
// provider exactly; where the kind is known it decides the local default and
// the shape a value must have.
//
// Everything here is pure and thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace services::setup_kinds {

enum class ConnectionKind { ServiceBus, Storage, Sql, Cosmos, EventHubs, Sftp, KeyVault, EventGrid };

// The kind of a serviceProviderConnections member, from its serviceProvider
// id; nothing for a provider the program does not know.
std::optional<ConnectionKind> kind_of(const Json& connection);
// The same for a provider id alone, for the ids that name one kind whatever
// the connection holds.
std::optional<ConnectionKind> kind_of_provider(std::string_view id);

// Whether a local service stands in for connections of KIND (an emulator or
// Azurite); the others need their cloud targets.
bool has_local_service(ConnectionKind kind);

// What a connection of KIND is, for a line: "Event Hubs connection".
std::string kind_label(ConnectionKind kind);

// The local value of PARAMETER (a parameterValues member) of a connection of
// KIND, referencing the setting KEY; SETTINGS is the parsed local.settings.json
// (null when none), whose "{prefix}_databaseName" names a SQL database. Empty
// when no local service stands in for that parameter of that kind.
std::string local_default(ConnectionKind kind, std::string_view parameter, std::string_view key,
                          const Json& settings);

// The local default of the setting KEY as CONNECTION (a serviceProviderConnections
// member) uses it: its kind's local_default for the first parameter that
// references KEY. Nothing when the kind is unknown or no parameter references
// KEY, so the setting's name decides; empty when the kind has no local value.
std::optional<std::string> connection_default(const Json& connection, std::string_view key, const Json& settings);

// The same for the first connection of CONNECTIONS (the parsed
// connections.json) of known kind that references KEY.
std::optional<std::string> project_default(const Json& connections, std::string_view key, const Json& settings);

// The local default of the setting KEY, the one rule of the run gate, key
// stubbing and the host start's preparation: the kind's local value of the
// connection named CONNECTION (a serviceProviderConnections member; empty for
// none) when it is of known kind and references KEY, else of the first such
// connection of CONNECTIONS (project_default), else the value KEY's name
// suggests (setup_manager::smart_default_for). Empty when there is none.
std::string setting_default(const Json& connections, std::string_view key, const Json& settings,
                            std::string_view connection = {});

// Whether the non-empty VALUE of PARAMETER has the shape a connection of KIND
// needs: a Service Bus connection string for Service Bus, a storage string for
// storage, and so on. True for a parameter whose shape is not known here.
bool fits(ConnectionKind kind, std::string_view parameter, std::string_view value);

// VALUE cannot serve PARAMETER of a connection of KIND: it is set, does not
// point at the cloud (a redirect's business) and does not fit.
bool misfits(ConnectionKind kind, std::string_view parameter, std::string_view value);

// Every setting of SETTINGS that a connection of CONNECTIONS of known kind
// references and whose value misfits it, with the local value that replaces
// it (empty when that kind has no local stand-in).
std::map<std::string, std::string> misfit_settings(const Json& connections, const Json& settings);

}  // namespace services::setup_kinds
