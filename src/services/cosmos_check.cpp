/*
 * Finds the project's Cosmos DB connections, with the endpoint and key each one leads to, and
 * probes whether an endpoint answers. Detection walks the connection entries, keeps those
 * classified as Cosmos, and takes endpoint and key either from one connection string or from two
 * separate settings. Reading and rewriting a connection string rest on the same piece search, so
 * both agree on which piece counts. The probe borrows the send path of cosmos_query but signs
 * nothing, and no state is kept between calls.
 */
#include "services/cosmos_check.h"

#include <memory>

#include "platform/http/client.h"
#include "platform/text/unicode.h"
#include "services/connection_diag.h"
#include "services/cosmos_query.h"
#include "services/detail/provider_connections.h"
#include "services/setup_kinds.h"

namespace services::cosmos_check {

namespace {

using detail::ProviderConnections;
using detail::RefMode;

constexpr const char* kEndpointPiece = "AccountEndpoint=";
constexpr const char* kKeyPiece = "AccountKey=";


// The key parameter: "authenticationPolicy"/"credential"/"accountKey" when it
// is a text, else "accountKey"; its reference name, if it is one.
std::optional<std::string> key_reference(const Json& connection) {
  // A text at the nested path decides alone: when it is not a setting reference the result is
  // none, and the top-level accountKey is not consulted.
  const Json* nested = jsonio::pointer(connection, "/parameterValues/authenticationPolicy/credential/accountKey");
  if (nested && nested->is_string()) return detail::appsetting_reference(nested->get_ref<const std::string&>());
  return ProviderConnections::setting_name(connection, "accountKey", RefMode::ReferenceOnly);
}

// The [start, end) range of the value of the first PREFIX piece.
std::optional<std::pair<size_t, size_t>> piece_range(const std::string& text, const std::string& prefix) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    // The prefix must open the piece, in exact case and with no space before it. A piece that is
    // nothing but the prefix gives an empty range, which callers can tell from having no such
    // piece.
    if (text.compare(start, prefix.size(), prefix) == 0 && end - start >= prefix.size()) {
      return std::make_pair(start + prefix.size(), end);
    }
    // After the last piece this is one past the size, which ends the loop. A start equal to the
    // size is the empty piece behind a final ';', still a legal position for compare.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> connection_string_piece(const std::string& connection_string, const std::string& prefix) {
  const auto range = piece_range(connection_string, prefix);
  if (!range) return std::nullopt;
  return connection_string.substr(range->first, range->second - range->first);
}

std::string replace_connection_string_piece(const std::string& connection_string, const std::string& prefix,
                                            const std::string& value) {
  const auto range = piece_range(connection_string, prefix);
  if (!range) {
    std::string out = connection_string;
    // A separator goes in only where one is lacking: "A=1" with prefix "B=" and value "2" becomes
    // "A=1;B=2;", while an empty string becomes just "B=2;".
    if (!out.empty() && out.back() != ';') out += ';';
    return out + prefix + value + ";";
  }
  std::string out = connection_string;
  // Only the value's characters change, so the order of the pieces, later duplicates and the
  // ending stay as they were. VALUE must hold no ';', since the next reading would end the piece
  // there.
  out.replace(range->first, range->second - range->first, value);
  return out;
}

std::vector<CosmosConnection> detect_cosmos_connections(const std::filesystem::path& project) {
  ProviderConnections reader(project);
  std::vector<CosmosConnection> out;
  for (const auto& entry : reader.entries([](const std::string&) { return true; })) {
    const Json& c = *entry.connection;
    // The kinds' own classification: a custom provider may carry "cosmosdb" in its id.
    if (setup_kinds::kind_of(c) != setup_kinds::ConnectionKind::Cosmos) continue;
    CosmosConnection conn;
    conn.name = entry.name;
    // A name read from a setting shows its value, or the setting's name while it has none.
    conn.display_name = ProviderConnections::text_member(c, "displayName", entry.name);
    if (auto named = connection_diag::detail::setting_name_of(conn.display_name)) {
      const std::string value = reader.resolve(*named);
      conn.display_name = value.empty() ? *named : value;
    }
    if (auto setting = ProviderConnections::setting_name(c, "connectionString", RefMode::ReferenceOnly)) {
      const std::string value = reader.resolve(*setting);
      // A piece missing from the string leaves its field empty; the connection is listed all the
      // same and still carries the setting's name.
      conn.endpoint = connection_string_piece(value, kEndpointPiece).value_or("");
      conn.key = connection_string_piece(value, kKeyPiece).value_or("");
      conn.endpoint_setting = setting;
      conn.key_setting = setting;
    } else {
      // Endpoint and key are looked up apart here, so one may have a setting while the other has
      // none.
      conn.endpoint_setting = ProviderConnections::setting_name(c, "accountEndpoint", RefMode::ReferenceOnly);
      conn.key_setting = key_reference(c);
      conn.endpoint = reader.resolve(conn.endpoint_setting);
      conn.key = reader.resolve(conn.key_setting);
    }
    out.push_back(std::move(conn));
  }
  return out;
}

rt::Task<Result<std::uint64_t>> test_cosmos_endpoint(std::string endpoint) {
  if (endpoint.empty()) co_return Err("No endpoint configured");
  // The clock runs from before the client is built until the answer is in, so a retry over http
  // counts towards the reported time.
  const auto started = std::chrono::steady_clock::now();
  const std::string url = cosmos_query::normalize_endpoint(endpoint);
  // Built directly rather than with cosmos_query::client, which refuses a remote plain-http
  // endpoint and leaves the timeout at its default. The headers passed below are empty, so no key
  // is involved.
  cosmos_query::Client client{std::make_shared<const http::Client>(), kProbeBound,
                              cosmos_query::is_local_endpoint(url)};
  auto response = co_await cosmos_query::send_with_http_fallback(std::move(client), "GET", url, "", {}, std::nullopt);
  if (!response) co_return response.failure();
  switch (response->status) {
    // Only 200 is a success; another 2xx status falls through to the default text.
    case 200:
      co_return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    case 401:
      co_return Err(
          "HTTP 401 — endpoint reachable but authentication failed. If testing the local emulator, check it is "
          "running and the key matches. If using an Azure endpoint, the emulator is not running locally.");
    case 403:
      co_return Err("HTTP 403 — endpoint reachable but access denied.");
    default:
      co_return Err("HTTP " + std::to_string(response->status) + " — unexpected response from endpoint.");
  }
}

}  // namespace services::cosmos_check
