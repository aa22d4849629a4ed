// Cosmos DB connections of the project and the reachability probe the
// Cosmos tab runs for a card's endpoint and for its emulator card.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/task.h"

namespace services::cosmos_check {

inline constexpr std::chrono::milliseconds kProbeBound{5000};

struct CosmosConnection {
  std::string name;
  std::string display_name;
  // The settings the endpoint and the key come from; in the connection-string
  // form both name the one setting that holds the whole string.
  std::optional<std::string> endpoint_setting;
  std::optional<std::string> key_setting;
  std::string endpoint;
  std::string key;
  bool operator==(const CosmosConnection&) const = default;
};

// The project's Cosmos DB connections (ids "/serviceProviders/cosmosdb",
// "…/documentdb", "…/azurecosmosdb" in any case) sorted by name. A
// "connectionString" reference wins: its setting's "AccountEndpoint=" and
// "AccountKey=" pieces (exact case, untrimmed, first of each). Otherwise the
// references of "accountEndpoint" and of the key ("authenticationPolicy"/
// "credential"/"accountKey" when a text, else "accountKey"). Blocking (file
// reads); never fails.
std::vector<CosmosConnection> detect_cosmos_connections(const std::filesystem::path& project);

// The value of the first ";"-separated piece of CONNECTION_STRING that
// starts with PREFIX ("AccountEndpoint=", "AccountKey="), else none.
std::optional<std::string> connection_string_piece(const std::string& connection_string, const std::string& prefix);

// CONNECTION_STRING with the value of its first PREFIX piece replaced by
// VALUE; a string without such a piece gets one appended.
std::string replace_connection_string_piece(const std::string& connection_string, const std::string& prefix,
                                            const std::string& value);

// An anonymous GET of ENDPOINT (trailing "/" dropped), bounded by 5 s: the
// elapsed milliseconds for 200, else the text for 401, 403 or another status,
// "No endpoint configured", or the HTTP client's error text. A local endpoint
// (localhost, 127.0.0.1) that fails with a TLS error is tried once more over
// http, and its self-signed certificate is accepted; a remote one's TLS
// failure is the result. Sends no credentials. UI thread; the request runs
// on the blocking pool and is dropped when the task is cancelled.
rt::Task<Result<std::uint64_t>> test_cosmos_endpoint(std::string endpoint);

}  // namespace services::cosmos_check
