/*
 * Runs Cosmos DB REST operations: listing databases and containers, querying, creating a container
 * and upserting a document. Each operation names its resource twice, as a plain link for the
 * signature and as a percent-encoded path for the URL, and hands both to signed_send, which picks
 * the client, signs and sends. Reads turn the answer into JSON through read_answer, while writes
 * go through post_resource, which tells success from a conflict. An upsert does both, because it
 * needs the container's definition first. Failures travel back as Result values, and no state is
 * kept between operations.
 */
#include "services/cosmos_query.h"

#include <algorithm>
#include <utility>

#include "platform/rt/blocking.h"
#include "platform/text/crypto.h"
#include "platform/text/percent.h"
#include "platform/text/strings.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/workflows.h"

namespace services::cosmos_query {
namespace {

using services::detail::contains;

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// The lower-cased host of an absolute URL: after "://", any user part and
// before the port, path, query or fragment.
std::string host_of(std::string_view url) {
  const size_t scheme = url.find("://");
  // Without "://" the host is empty, so is_local_endpoint takes such a text for a remote one.
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    // A bracketed IPv6 host keeps its brackets, and its colons are not read as a port. When ']' is
    // missing, npos + 1 wraps to 0 and the host is empty.
    return text::to_lower(authority.substr(0, authority.find(']') + 1));
  }
  return text::to_lower(authority.substr(0, authority.find(':')));
}

bool is_plain_http(std::string_view endpoint) { return text::to_lower(endpoint.substr(0, 7)) == "http://"; }

// Whether a send's error text names a TLS failure, as a plain-http server
// behind an https endpoint produces.
bool names_tls_failure(const std::string& error) {
  // The match is broad: any mention of tls or ssl counts, in any case. The OpenSSL phrase is
  // tested apart for errors that carry neither word.
  const std::string lower = text::to_lower(error);
  return contains(error, "wrong version number") || contains(lower, "tls") || contains(lower, "ssl");
}

std::string with_http(std::string url) {
  if (size_t at = url.find("https://"); at != std::string::npos) url.replace(at, 8, "http://");
  return url;
}

// The request path of a resource link: each id percent-encoded (ids may hold
// spaces and other characters a URL cannot carry). The signature is made over
// the link with the ids as they are, as the service computes it.
std::string db_path(std::string_view database) { return "/dbs/" + text::percent_encode(database); }
// Database "my db" and container "c" give "/dbs/my%20db/colls/c" here, while the link that gets
// signed is "dbs/my db/colls/c", without encoding or leading slash.
std::string coll_path(std::string_view database, std::string_view container) {
  return db_path(database) + "/colls/" + text::percent_encode(container);
}

// The first three headers of every request.
Result<http::Headers> signed_headers(std::string_view verb, std::string_view type, std::string_view link,
                                     std::string_view key) {
  // One date text serves both the signature and the x-ms-date header. The service recomputes the
  // signature from that header, so formatting the time twice could make the two differ.
  const std::string date = now_rfc1123();
  auto token = auth_header(verb, type, link, date, key);
  if (!token) return token.failure();
  return http::Headers{{"authorization", std::move(*token)}, {"x-ms-date", date},
                       {"x-ms-version", std::string(kApiVersion)}};
}

std::string failure_text(const http::Response& response) {
  return "HTTP " + services::workflows::status_text(response.status) + ": " + response.text();
}

// One signed request of an operation, in the order every operation keeps:
// endpoint, date, client and token, send.
rt::Task<Result<http::Response>> signed_send(std::string endpoint, std::string key, std::string method,
                                             std::string type, std::string link, std::string path,
                                             http::Headers more_headers, std::optional<std::string> body) {
  // Paths begin with "/", so trailing slashes must go before the two are joined. The client is
  // made before the headers, so a refused endpoint ends the operation before anything is signed.
  endpoint = normalize_endpoint(endpoint);
  auto sender = client(endpoint);
  if (!sender) co_return sender.failure();
  auto headers = signed_headers(method, type, link, key);
  if (!headers) co_return headers.failure();
  for (auto& header : more_headers) headers->push_back(std::move(header));
  co_return co_await send_with_http_fallback(std::move(*sender), std::move(method), std::move(endpoint),
                                             std::move(path), std::move(*headers), std::move(body));
}

// The answer of a read: JSON for 2xx, else the failure text.
Result<Json> read_answer(const Result<http::Response>& response) {
  if (!response) return response.failure();
  // The status is checked before parsing, so an error page that is not JSON still reaches the
  // caller as status and text.
  if (!is_2xx(response->status)) return Err(failure_text(*response));
  return jsonio::parse(response->text());
}

std::vector<std::string> ids_of(const Json& answer, const char* member) {
  std::vector<std::string> ids;
  // An answer of another shape gives an empty list rather than a failure, and entries without a
  // text "id" are passed over.
  if (!answer.is_object()) return ids;
  auto list = answer.find(member);
  if (list == answer.end() || !list->is_array()) return ids;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

// The "x-ms-documentdb-partitionkey" value of DOCUMENT in a container of
// DEFINITION: a JSON array holding the value at the key's path ("/a/b"), or
// `[{}]` (no value) when the document has none; nothing for a container
// without a partition key.
std::optional<std::string> partition_key_header(const Json& definition, const Json& document) {
  const Json* paths = jsonio::pointer(definition, "/partitionKey/paths");
  // Only the first path is used. Without one the result is none, and upsert_document then sends no
  // partition key header at all.
  if (!paths || !paths->is_array() || paths->empty() || !(*paths)[0].is_string()) return std::nullopt;
  const std::string path = (*paths)[0].get<std::string>();
  const Json* value = &document;
  // Starts at 1 to step over the leading "/". For "/a/b" and {"a":{"b":7}} the steps take "a" from
  // [1, 2) and "b" from [3, 4); start is then 5, past the size of 4, and the header becomes "[7]".
  for (size_t start = 1; value && start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    auto member = value->is_object() ? value->find(path.substr(start, end - start)) : value->end();
    // A missing member, or a step into something that is not an object, sets the pointer to null,
    // which also ends the loop.
    value = value->is_object() && member != value->end() ? &*member : nullptr;
    start = end + 1;
  }
  // An object or array at the path is treated like a missing value. An explicit null is a value of
  // its own and gives "[null]".
  if (!value || value->is_object() || value->is_array()) return "[{}]";
  return jsonio::compact(Json::array({*value}));
}

}  // namespace

std::string normalize_endpoint(std::string_view endpoint) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  return std::string(endpoint);
}

std::string now_rfc1123() { return text::format_rfc1123(std::chrono::system_clock::now()); }

// Decides three things at once: whether plain http is allowed, whether a self-signed certificate
// is accepted, and whether a TLS failure is retried over http. The host must match one of the two
// names exactly, so "[::1]" or "localhost.example" counts as remote.
bool is_local_endpoint(std::string_view endpoint) {
  const std::string host = host_of(endpoint);
  return host == "localhost" || host == "127.0.0.1";
}

Result<std::string> auth_header(std::string_view verb, std::string_view resource_type, std::string_view resource_link,
                                std::string_view date, std::string_view master_key) {
  auto key = text::base64_decode(text::trim(master_key));
  if (!key) {
    // The message gives the trimmed length but not the key, so the secret stays out of whatever
    // shows the error.
    return Err("invalid master key (not base64): the text is not canonical standard Base64 (length " +
               std::to_string(text::trim(master_key).size()) + ")");
  }
  // The service builds the same text, so every newline counts, including the empty line at the
  // end. Verb, type and date are lower-cased, but the link keeps its case because ids are
  // case-sensitive. Listing databases signs "get", "dbs", an empty link, the date and an empty
  // line.
  const std::string to_sign = text::to_lower(verb) + "\n" + text::to_lower(resource_type) + "\n" +
                              std::string(resource_link) + "\n" + text::to_lower(date) + "\n\n";
  const std::string signature = text::base64_encode(text::hmac_sha256(*key, to_sign));
  // The whole token is encoded, not just the signature: Base64 may hold '+', '/' and '=', and the
  // service expects the header value in URL-encoded form.
  return text::percent_encode("type=master&ver=1.0&sig=" + signature);
}

Result<Client> client(std::string_view endpoint) {
  const bool local = is_local_endpoint(endpoint);
  // A signed request over plain http is thus possible only to a local endpoint; a remote one fails
  // here, before any key is used.
  if (!local && is_plain_http(endpoint)) return Err(std::string(kRemoteHttpRefused));
  Client out;
  out.http = std::make_shared<const http::Client>();
  out.accept_self_signed = local;
  return out;
}

rt::Task<Result<http::Response>> send_with_http_fallback(Client client, std::string method, std::string endpoint,
                                                         std::string path, http::Headers headers,
                                                         std::optional<std::string> body) {
  http::Request request;
  request.method = std::move(method);
  // Plain joining: the endpoint must come without a trailing slash and the path must be empty or
  // start with one.
  request.url = endpoint + path;
  request.headers = std::move(headers);
  if (body) request.body = std::move(*body);
  request.timeout = client.timeout;
  request.verify_tls = !client.accept_self_signed;
  // Judged by the address rather than by accept_self_signed, so a client built elsewhere cannot
  // turn on the retry for a remote host.
  const bool may_retry = is_local_endpoint(endpoint);
  // The job owns the client: a cancelled operation leaves it to the request.
  auto job = rt::blocking([http = client.http, request = std::move(request), may_retry]() mutable {
    auto response = http->send(request);
    // Any HTTP answer is final, whatever its status; only a send without an answer, to a local
    // endpoint and with a TLS error, gets a second try.
    if (response || !may_retry || !names_tls_failure(response.error())) return response;
    request.url = with_http(std::move(request.url));
    // The same headers and body go out again. The signature covers verb, type, link and date but
    // not the scheme, so it still holds.
    return http->send(request);
  });
  co_return co_await std::move(job);
}

rt::Task<Result<std::vector<std::string>>> list_databases(std::string endpoint, std::string key) {
  // The signed link names the parent of what is listed. Databases have no parent, hence the empty
  // link; for containers it is the database.
  auto answer = read_answer(co_await signed_send(std::move(endpoint), std::move(key), "GET", "dbs", "", "/dbs", {},
                                                 std::nullopt));
  if (!answer) co_return answer.failure();
  co_return ids_of(*answer, "Databases");
}

rt::Task<Result<std::vector<std::string>>> list_containers(std::string endpoint, std::string key,
                                                           std::string database) {
  auto answer = read_answer(co_await signed_send(std::move(endpoint), std::move(key), "GET", "colls",
                                                 "dbs/" + database, db_path(database) + "/colls", {},
                                                 std::nullopt));
  if (!answer) co_return answer.failure();
  co_return ids_of(*answer, "DocumentCollections");
}

rt::Task<Result<Json>> run_query(std::string endpoint, std::string key, std::string database, std::string container,
                                 std::string query) {
  const std::string link = "dbs/" + database + "/colls/" + container;
  Json body = Json::object();
  body["query"] = std::move(query);
  body["parameters"] = Json::array();
  http::Headers headers;
  // Queries and new documents are both POSTs to the same "/docs" path; this header and the query
  // content type mark the request as a query.
  headers.emplace_back("x-ms-documentdb-isquery", "true");
  // No partition key is sent with the query, so it has to be allowed to span partitions.
  headers.emplace_back("x-ms-documentdb-query-enablecrosspartition", "true");
  headers.emplace_back("x-ms-max-item-count", "100");
  headers.emplace_back("content-type", "application/query+json");
  // The caller gets the service's whole answer object, not just the documents in it.
  co_return read_answer(co_await signed_send(std::move(endpoint), std::move(key), "POST", "docs", link,
                                             coll_path(database, container) + "/docs", std::move(headers),
                                             jsonio::compact(body)));
}

rt::Task<Result<bool>> post_resource(std::string endpoint, std::string key, std::string resource_type,
                                     std::string resource_link, std::string path, Json body,
                                     http::Headers extra_headers) {
  http::Headers headers{{"content-type", "application/json"}};
  for (auto& header : extra_headers) headers.push_back(std::move(header));
  auto response = co_await signed_send(std::move(endpoint), std::move(key), "POST", std::move(resource_type),
                                       std::move(resource_link), std::move(path), std::move(headers),
                                       jsonio::compact(body));
  if (!response) co_return response.failure();
  if (is_2xx(response->status)) co_return true;
  // A conflict is reported as false instead of an error, so creating something that already exists
  // can be told from a real failure.
  if (response->status == 409) co_return false;
  co_return Err(failure_text(*response));
}

rt::Task<Result<bool>> create_container(std::string endpoint, std::string key, std::string database,
                                        std::string container, std::string partition_key_path) {
  Json body = Json::object();
  body["id"] = std::move(container);
  body["partitionKey"] = Json::object();
  // The path goes into the body unchanged, and partition_key_header later reads it back from the
  // definition, so it needs its leading "/", as in "/id".
  body["partitionKey"]["paths"] = Json::array({std::move(partition_key_path)});
  body["partitionKey"]["kind"] = "Hash";
  co_return co_await post_resource(std::move(endpoint), std::move(key), "colls", "dbs/" + database,
                                   db_path(database) + "/colls", std::move(body), {});
}

rt::Task<Result<bool>> upsert_document(std::string endpoint, std::string key, std::string database,
                                       std::string container, Json document) {
  const std::string link = "dbs/" + database + "/colls/" + container;
  // A partitioned container takes a document only with its partition key
  // value in a header; the container's definition names where it is.
  auto definition = read_answer(
      co_await signed_send(endpoint, key, "GET", "colls", link, coll_path(database, container), {}, std::nullopt));
  if (!definition) co_return definition.failure();
  http::Headers headers;
  headers.emplace_back("x-ms-documentdb-is-upsert", "true");
  // The value is taken from the document before the document is moved into the request.
  if (auto partition = partition_key_header(*definition, document)) {
    headers.emplace_back("x-ms-documentdb-partitionkey", std::move(*partition));
  }
  co_return co_await post_resource(std::move(endpoint), std::move(key), "docs", link,
                                   coll_path(database, container) + "/docs", std::move(document), std::move(headers));
}

}  // namespace services::cosmos_query
