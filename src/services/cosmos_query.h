// A small asynchronous client for the Cosmos DB REST API (SQL API) with
// master-key tokens: database and container lists, a query's first page, and
// posting databases, containers and documents. It serves the local emulator
// ("https://localhost:8081/") and any account a connection card names.
//
// Every operation runs on the UI thread's executor and awaits its request on
// the blocking pool; it builds its own HTTP client with a 15 s bound and
// drops it afterwards, so any number may run at once. Cancelled, an operation
// stops quietly; its request runs to its end on the pool and is dropped.
// Failures are user-facing texts; the key never appears in one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/json/json.h"
#include "platform/rt/task.h"

namespace services::cosmos_query {

inline constexpr std::string_view kApiVersion = "2018-12-31";
inline constexpr std::chrono::milliseconds kRequestBound{15000};
inline constexpr std::string_view kRemoteHttpRefused = "Use https for a remote Cosmos DB endpoint";

// ENDPOINT without its trailing "/" characters.
std::string normalize_endpoint(std::string_view endpoint);

// The current UTC time as "Tue, 01 Aug 2023 10:00:00 GMT".
std::string now_rfc1123();

// Whether ENDPOINT's host is "localhost" or "127.0.0.1": the local emulator,
// whose self-signed certificate is accepted.
bool is_local_endpoint(std::string_view endpoint);

// The URL-encoded master-key token ("type%3Dmaster%26ver%3D1.0%26sig%3D…")
// for one request. MASTER_KEY is Base64 (white space around it is ignored);
// one that does not decode gives "invalid master key (not base64): …".
[[nodiscard]] Result<std::string> auth_header(std::string_view verb, std::string_view resource_type,
                                              std::string_view resource_link, std::string_view date,
                                              std::string_view master_key);

// How one operation sends: its own HTTP client, the bound, and whether the
// emulator's self-signed certificate is accepted.
struct Client {
  std::shared_ptr<const http::Client> http;
  std::chrono::milliseconds timeout = kRequestBound;
  bool accept_self_signed = false;
};

// The client for the normalized ENDPOINT. A plain-http endpoint that is not
// local is refused with kRemoteHttpRefused: a token replayed from the wire
// would grant the account.
[[nodiscard]] Result<Client> client(std::string_view endpoint);

// Sends METHOD ENDPOINT+PATH with HEADERS in order (and BODY when set).
// Any answer is returned as it is. When the send fails without one, a local
// endpoint whose error names TLS ("wrong version number", "tls", "ssl") is
// tried once more over http; that outcome is final.
rt::Task<Result<http::Response>> send_with_http_fallback(Client client, std::string method, std::string endpoint,
                                                         std::string path, http::Headers headers,
                                                         std::optional<std::string> body);

// The ids of the account's databases, in answer order.
rt::Task<Result<std::vector<std::string>>> list_databases(std::string endpoint, std::string key);

// The ids of DATABASE's containers, in answer order.
rt::Task<Result<std::vector<std::string>>> list_containers(std::string endpoint, std::string key,
                                                           std::string database);

// The first page (at most 100 documents) of QUERY against a container: the
// answer object with its "Documents" array. Continuations are not followed.
rt::Task<Result<Json>> run_query(std::string endpoint, std::string key, std::string database, std::string container,
                                 std::string query);

// POSTs BODY to PATH, signed for RESOURCE_TYPE and RESOURCE_LINK, with
// "content-type: application/json" and then EXTRA_HEADERS. True when created
// (2xx), false when it existed already (409); any other status gives
// "HTTP {status} {reason}: {body}".
rt::Task<Result<bool>> post_resource(std::string endpoint, std::string key, std::string resource_type,
                                     std::string resource_link, std::string path, Json body,
                                     http::Headers extra_headers);

// Creates CONTAINER in DATABASE, partitioned by PARTITION_KEY_PATH ("/id");
// as post_resource.
rt::Task<Result<bool>> create_container(std::string endpoint, std::string key, std::string database,
                                        std::string container, std::string partition_key_path);

// Creates or replaces DOCUMENT in a container; as post_resource. The
// container's definition is read first: a partitioned container needs the
// document's partition key value with it.
rt::Task<Result<bool>> upsert_document(std::string endpoint, std::string key, std::string database,
                                       std::string container, Json document);

}  // namespace services::cosmos_query
