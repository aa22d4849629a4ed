/*
 * Talks to the Blob service of a local Azurite over HTTP: lists, creates and clears containers,
 * and uploads, downloads, deletes and renames blobs. Operations fill a BlobRequest and hand it to
 * send, which signs it with the configured account key and returns whatever HTTP answer arrives;
 * the callers judge the status and turn failures into text. Folder renames and container clearing
 * are built from listing, copying and deleting single blobs. The settings are process-wide behind
 * a mutex and are read afresh for each signature, so configure affects the requests sent after it.
 */
#include "services/azurite_client.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/http/client.h"
#include "platform/json/atomic_file.h"
#include "platform/text/crypto.h"
#include "platform/text/percent.h"
#include "platform/text/regex.h"
#include "platform/text/strings.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/azurite_listing.h"

namespace azurite_client {
namespace {

// Applies to each request separately, so an upload, a download and each poll of a copy get ten
// seconds apiece.
constexpr std::chrono::milliseconds kRequestBound{10000};
constexpr std::string_view kResetHint =
    "Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the storage, and restarts both.";

std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
BlobSettings& settings_slot() {
  // The object is created once and never freed, so it still exists for code that runs while the
  // process exits. Callers hold settings_mutex while they use the reference.
  static BlobSettings* s = new BlobSettings();
  return *s;
}

using text::contains;

using text::trim;

std::string reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string status_text(long status) {
  const std::string reason = reason_phrase(status);
  return std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

// "HTTP {status}: {message}" for a failed answer.
std::string http_failure(const http::Response& r) {
  return "HTTP " + status_text(r.status) + ": " + extract_error_message(r.text());
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// One signed request to the Blob service.
struct BlobRequest {
  std::string verb = "GET";
  std::string path;   // encoded, after the account segment
  Pairs query;        // raw values, in URL order
  Pairs ms_headers;   // x-ms-* headers besides date and version
  std::string content_type;
  // Unset sends no header at all, as for GET and DELETE; the PUTs here set it, to zero when they
  // have no body.
  std::optional<uint64_t> content_length;  // sent as "Content-Length" when set
  std::string body;
  std::function<bool(std::string_view)> body_sink{};  // a download's, bounded as one
};

// Signs and sends one request. An error result means that the key was unusable or no answer came;
// a 404 or 500 is an ordinary response here, so callers have to check the status.
Result<http::Response> send(int port, const BlobRequest& req) {
  // One date text serves both signature and header; a second call could fall in the next second
  // and break the match.
  const std::string date = make_date();
  auto auth = auth_header(req.verb, req.content_type, req.content_length, date, req.path, req.query, req.ms_headers);
  if (!auth) return auth.failure();
  http::Request r;
  r.method = req.verb;
  r.url = base_url(port) + req.path;
  for (size_t i = 0; i < req.query.size(); ++i) {
    // The URL carries percent-encoded values while the signature uses the raw ones, as Shared Key
    // signing expects decoded query values. Names go in unencoded, so they must be plain.
    r.url += (i == 0 ? "?" : "&") + req.query[i].first + "=" + text::percent_encode(req.query[i].second);
  }
  r.headers.emplace_back("x-ms-date", date);
  r.headers.emplace_back("x-ms-version", std::string(kVersion));
  for (const auto& h : req.ms_headers) r.headers.push_back(h);
  r.headers.emplace_back("Authorization", *auth);
  // An empty value keeps the HTTP client from adding a form content type to
  // bodies, which would not match the signature.
  r.headers.emplace_back("Content-Type", req.content_type);
  if (req.content_length) r.headers.emplace_back("Content-Length", std::to_string(*req.content_length));
  r.body = req.body;
  r.timeout = kRequestBound;
  r.path_as_is = true;  // "a/../b" is a blob name, not a path to normalise
  if (req.body_sink) {
    r.body_sink = req.body_sink;
    r.max_body = http::kDownloadBodyBound;
  }
  auto resp = client().send(r);
  if (!resp) return Err(transport_error(port, resp.error()));
  return std::move(resp).value();
}

std::string blob_path(const std::string& container, const std::string& blob) {
  return "/" + container + "/" + percent_encode(blob);
}

Result<listing::BlobPage> list_blob_page(int port, const std::string& container, const std::string& marker,
                                         int page_size) {
  BlobRequest req;
  req.path = "/" + container;
  req.query = {{"comp", "list"}, {"restype", "container"}};
  // Zero leaves the page size to the service, and an empty marker asks for the first page. The
  // order of these pairs does not matter to the signature, which sorts them.
  if (page_size > 0) req.query.emplace_back("maxresults", std::to_string(page_size));
  if (!marker.empty()) req.query.emplace_back("marker", marker);
  auto resp = send(port, req);
  if (!resp) return resp.failure();
  if (!is_success(resp->status)) return Err(http_failure(*resp));
  return listing::read_blob_page(resp->text());
}

// DELETE of one blob; MISSING_OK decides whether a 404 is success.
Result<void> delete_one(int port, const std::string& container, const std::string& blob_name, bool missing_ok) {
  BlobRequest req;
  req.verb = "DELETE";
  req.path = blob_path(container, blob_name);
  auto resp = send(port, req);
  if (!resp) return resp.failure();
  if (is_success(resp->status) || (missing_ok && resp->status == 404)) return Ok();
  return Err("Delete '" + blob_name + "': HTTP " + status_text(resp->status) + ": " +
             extract_error_message(resp->text()));
}

std::string header_or(const http::Response& r, std::string_view name) {
  return r.header(name).value_or("");
}

// Copies SOURCE to TARGET on the server and waits until the copy reports success.
Result<void> copy_blob(int port, const std::string& container, const std::string& source,
                       const std::string& target) {
  const std::string label = "Copy '" + source + "' → '" + target + "': ";
  BlobRequest req;
  req.verb = "PUT";
  req.path = blob_path(container, target);
  // The service normalises the source URL: "." and ".." segments (even as
  // %2E) and empty ones would name another blob, so the name goes in as one
  // segment with its slashes encoded.
  req.ms_headers = {
      {"x-ms-copy-source", base_url(port) + "/" + container + "/" + text::percent_encode(source, "-._~")}};
  req.content_length = 0;
  auto resp = send(port, req);
  if (!resp) return resp.failure();
  if (!is_success(resp->status)) {
    return Err(label + "HTTP " + status_text(resp->status) + ": " + extract_error_message(resp->text()));
  }
  // A success status only means the copy was accepted. The header tells whether it is finished,
  // and rename_virtual_folder deletes the source as soon as this function returns success.
  std::string status = header_or(*resp, "x-ms-copy-status");
  // A copy still pending is followed on the target's properties for a bounded time.
  auto pause = std::chrono::milliseconds(100);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls with HEAD after 100, 200, 400, 800 and 1600 ms, then every 2 s. The deadline is checked
  // before each pause, so the last round may end after it; a copy still pending then leaves the
  // loop and is reported as an error with that status.
  while (status == "pending" && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    BlobRequest head;
    head.verb = "HEAD";
    head.path = blob_path(container, target);
    auto props = send(port, head);
    if (!props) return props.failure();
    if (!is_success(props->status)) return Err(label + "HTTP " + status_text(props->status));
    status = header_or(*props, "x-ms-copy-status");
  }
  if (status == "success") return Ok();
  if (status.empty()) return Err(label + "the service did not report the copy's status");
  return Err(label + "copy status '" + status + "'");
}

// Trims surrounding white space, then every trailing "/".
std::string folder_name(std::string_view s) {
  std::string_view t = trim(s);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

void configure(BlobSettings s) {
  std::lock_guard lock(settings_mutex());
  settings_slot() = std::move(s);
}

// Returns a copy made under the lock, so a caller keeps one consistent set even when configure
// runs meanwhile.
BlobSettings settings() {
  std::lock_guard lock(settings_mutex());
  return settings_slot();
}

// The account is the first path segment, not part of the host name. Request paths are appended
// directly, so they start with a slash or are empty.
std::string base_url(int port) {
  return "http://" + std::string(kHost) + ":" + std::to_string(port) + "/" + std::string(kAccount);
}

std::string make_date() { return text::format_rfc1123(std::chrono::system_clock::now()); }

// Builds the text that is hashed for Shared Key signing. The service builds the same text from the
// request it receives, so one missing line break or a header that differs from the sent one makes
// it refuse the request.
std::string string_to_sign(std::string_view verb, std::string_view content_type,
                           std::optional<uint64_t> content_length, std::string_view date,
                           std::string_view resource_path, const Pairs& query, const Pairs& extra_headers) {
  Pairs headers = extra_headers;
  headers.emplace_back("x-ms-date", std::string(date));
  headers.emplace_back("x-ms-version", std::string(kVersion));
  // The service sorts headers and parameters by name before hashing, so the caller's order is
  // free. Comparison is by byte and nothing is lower-cased here, so names have to arrive in lower
  // case.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Pairs params = query;
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string out;
  out += verb;
  out += "\n\n\n";  // Content-Encoding, Content-Language
  // Zero is written as an empty field, although send still puts "Content-Length: 0" in the
  // request.
  if (content_length && *content_length != 0) out += std::to_string(*content_length);
  out += "\n\n";  // Content-MD5
  out += content_type;
  out += "\n";
  out += "\n\n\n\n\n\n";  // Date, If-Modified-Since, If-Match, If-None-Match, If-Unmodified-Since, Range
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  // The account appears twice: once as the owner of the resource and once as the first segment of
  // the URL path. For a listing of container "box" the text ends with "/box", then "comp:list" and
  // "restype:container" on lines of their own.
  out += "/" + std::string(kAccount) + "/" + std::string(kAccount) + std::string(resource_path);
  for (const auto& [name, value] : params) out += "\n" + name + ":" + value;
  return out;
}

Result<std::string> auth_header_with_key(std::string_view account_key, std::string_view verb,
                                         std::string_view content_type, std::optional<uint64_t> content_length,
                                         std::string_view date, std::string_view resource_path, const Pairs& query,
                                         const Pairs& extra_headers) {
  // The setting holds the key as Base64 text, while HMAC needs the decoded bytes. A bad setting
  // ends here, before anything is sent.
  const auto key = text::base64_decode(account_key);
  if (!key) return Err("The Azurite account key setting is not valid Base64.");
  const std::string to_sign =
      string_to_sign(verb, content_type, content_length, date, resource_path, query, extra_headers);
  return "SharedKey " + std::string(kAccount) + ":" + text::base64_encode(text::hmac_sha256(*key, to_sign));
}

Result<std::string> auth_header(std::string_view verb, std::string_view content_type,
                                std::optional<uint64_t> content_length, std::string_view date,
                                std::string_view resource_path, const Pairs& query, const Pairs& extra_headers) {
  return auth_header_with_key(settings().account_key, verb, content_type, content_length, date, resource_path, query,
                              extra_headers);
}

// Keeps slashes, so "in/a b.txt" becomes "in/a%20b.txt" and the folder levels stay visible in the
// path. copy_blob leaves the slash out of this set for its source name.
std::string percent_encode(std::string_view blob_name) { return text::percent_encode(blob_name, "-._~/"); }

// Searches the client's message for known wordings of an unreachable server and replaces them with
// advice; other messages pass unchanged. The test depends on the wording, so a client with other
// texts needs new entries.
std::string transport_error(int port, std::string_view client_error) {
  static constexpr std::string_view kUnreachable[] = {"Failed to connect", "Couldn't connect", "Connection refused",
                                                      "timed out", "Timeout was reached"};
  for (auto word : kUnreachable) {
    if (contains(client_error, word)) {
      return "Azurite is not responding on " + std::string(kHost) + ":" + std::to_string(port) +
             " (it was reachable earlier if previous steps passed, so it stopped mid-run) — " + std::string(kResetHint);
    }
  }
  return std::string(client_error);
}

std::string extract_error_message(std::string_view body) {
  const text::Regex message("<Message>([^<]+)</Message>");
  if (auto m = message.search(body)) return std::string(trim(m->group(1).value_or("")));
  // The first 200 characters; a lead byte starts each one.
  size_t chars = 0;
  size_t i = 0;
  for (; i < body.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut does not
    // split one: 250 ASCII letters give 200 bytes, 200 two-byte characters keep all 400.
    if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80 && chars++ == 200) break;
  }
  return std::string(body.substr(0, i));
}

http::Client& client() { return http::shared_client(); }

Result<std::vector<std::string>> list_containers(int port) {
  BlobRequest req;
  req.query = {{"comp", "list"}};
  auto resp = send(port, req);
  if (!resp) return resp.failure();
  if (!is_success(resp->status)) return Err(http_failure(*resp));
  return listing::read_container_names(resp->text());
}

Result<std::vector<BlobInfo>> list_blobs(int port, const std::string& container) {
  // Asks for one page without a size and does not follow a marker; list_all_blobs walks the
  // further pages.
  auto page = list_blob_page(port, container, "", 0);
  if (!page) return page.failure();
  return std::move(page->blobs);
}

Result<std::vector<BlobInfo>> list_all_blobs(int port, const std::string& container) {
  // Read once, so the limits and the page size stay the same for the whole walk even if the
  // settings change.
  const BlobSettings bounds = settings();
  return listing::walk(container, {bounds.max_listing_pages, bounds.max_listed_blobs}, [&](const std::string& marker) {
    return list_blob_page(port, container, marker, bounds.walk_page_size);
  });
}

Result<void> create_container(int port, const std::string& name) {
  if (auto valid = validate_container_name(name); !valid) return valid;
  BlobRequest req;
  req.verb = "PUT";
  req.path = "/" + name;
  req.query = {{"restype", "container"}};
  req.content_length = 0;
  auto resp = send(port, req);
  if (!resp) return resp.failure();
  // 409 is the service's answer for a container that exists already, so the call can be repeated.
  if (is_success(resp->status) || resp->status == 409) return Ok();
  return Err(http_failure(*resp));
}

Result<void> upload_blob_bytes_sync(int port, const std::string& container, const std::string& blob_name,
                                    std::string_view bytes) {
  BlobRequest req;
  req.verb = "PUT";
  req.path = blob_path(container, blob_name);
  req.ms_headers = {{"x-ms-blob-type", "BlockBlob"}};
  req.content_type = "application/octet-stream";
  req.content_length = bytes.size();
  req.body = std::string(bytes);
  auto resp = send(port, req);
  if (!resp) return resp.failure();
  if (!is_success(resp->status)) return Err(http_failure(*resp));
  return Ok();
}

Result<void> upload_blob(int port, const std::string& container, const std::filesystem::path& local_file,
                         const std::string& blob_name) {
  std::ifstream in(local_file, std::ios::binary);
  if (!in) return Err("Could not read " + local_file.string() + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Checks the input stream and not bytes: inserting an empty file sets the fail flag on the
  // output stream, yet an empty blob is a valid upload.
  if (in.bad()) return Err("Could not read " + local_file.string() + ": " + std::strerror(errno));
  return upload_blob_bytes_sync(port, container, blob_name, bytes.str());
}

Result<void> download_blob(int port, const std::string& container, const std::string& blob_name,
                           const std::filesystem::path& destination) {
  // The blob goes to the file as it arrives, not through memory.
  return jsonio::write_file_atomic_from(destination, [&](const jsonio::ByteWriter& write) -> Result<void> {
    BlobRequest req;
    req.path = blob_path(container, blob_name);
    req.body_sink = write;
    auto resp = send(port, req);
    if (!resp) return resp.failure();
    if (!is_success(resp->status)) return Err(http_failure(*resp));
    return Ok();
  });
}

Result<void> delete_blob(int port, const std::string& container, const std::string& blob_name) {
  return delete_one(port, container, blob_name, true);
}

Result<uint64_t> clear_container(int port, const std::string& container) {
  auto blobs = list_all_blobs(port, container);
  if (!blobs) return blobs.failure();
  uint64_t deleted = 0;
  uint64_t failed = 0;
  std::string first_error;
  // One failed delete does not stop the rest. With five blobs listed and two failures the result
  // is the error "Deleted 3/5 — 2 failed" with the first reason.
  for (const BlobInfo& b : *blobs) {
    // The blob was just listed: a 404 means someone else removed it, which the
    // count should not claim.
    if (auto r = delete_one(port, container, b.name, false); r) {
      ++deleted;
    } else {
      if (failed++ == 0) first_error = r.error();
    }
  }
  if (failed == 0) return deleted;
  return Err("Deleted " + std::to_string(deleted) + "/" + std::to_string(blobs->size()) + " — " +
             std::to_string(failed) + " failed. First error: " + first_error);
}

Result<uint64_t> rename_virtual_folder(int port, const std::string& container, const std::string& old_folder,
                                       const std::string& new_folder) {
  const std::string from = folder_name(old_folder);
  const std::string to = folder_name(new_folder);
  if (to.empty()) return Err("New folder name is empty");
  if (from == to) return uint64_t{0};
  if (contains(to, "//")) return Err("Invalid folder name '" + to + "'");
  // The slash keeps the match to whole folder names: from "in/a", the target "in/a/b" is refused
  // and "in/ab" is allowed, and a blob "in/ab.txt" is not moved.
  const std::string prefix = from + "/";
  if (to.rfind(prefix, 0) == 0) return Err("Cannot move '" + from + "' inside itself ('" + to + "')");

  auto blobs = list_all_blobs(port, container);
  if (!blobs) return blobs.failure();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const BlobInfo& b : *blobs) {
    if (b.name.rfind(prefix, 0) == 0) pairs.emplace_back(b.name, to + "/" + b.name.substr(prefix.size()));
  }
  if (pairs.empty()) return Err("No folder '" + from + "/' in container '" + container + "'");
  // All targets are compared with the listing before the first copy, so a clash found here leaves
  // the container untouched.
  for (const auto& [source, target] : pairs) {
    const bool taken = std::any_of(blobs->begin(), blobs->end(), [&](const BlobInfo& b) { return b.name == target; });
    if (taken) return Err("Destination '" + target + "' already exists — rename aborted");
  }
  uint64_t moved = 0;
  // Each blob is copied before its source is deleted, so a failed copy leaves its source in place.
  // The first failure stops the loop without undoing earlier moves, and the folder may then be
  // split between both names.
  for (const auto& [source, target] : pairs) {
    if (auto r = copy_blob(port, container, source, target); !r) return r.failure();
    if (auto r = delete_one(port, container, source, false); !r) return r.failure();
    ++moved;
  }
  return moved;
}

std::string suggest_container_name(std::string_view name) {
  // Lower-cases first, then replaces each run of other characters by one hyphen: "My App_v2!"
  // becomes "my-app-v2". Nothing is added before the first letter or digit, and a hyphen at the
  // end is removed below.
  const std::u32string chars = text::decode_utf8(text::to_lower(name));
  std::string out;
  bool separator = false;
  for (char32_t c : chars) {
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (ascii_alnum) {
      out += static_cast<char>(c);
      separator = false;
    } else if (!out.empty() && !separator) {
      out += '-';
      separator = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

Result<void> validate_container_name(std::string_view name) {
  const std::string suggestion = suggest_container_name(name);
  // Offers the suggestion only when it has the three characters a name needs; "My.App" is answered
  // with "Try 'my-app'".
  const std::string hint = suggestion.size() >= 3 ? " Try '" + suggestion + "'." : "";
  auto is_lower_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Comes first because front and back below need a name that is not empty. The size counts bytes.
  if (name.size() < 3 || name.size() > 63) return Err("Container name must be 3–63 characters." + hint);
  if (contains(name, ".")) {
    return Err("Container names can't contain dots — only lowercase letters, digits, and hyphens." + hint);
  }
  if (!std::all_of(name.begin(), name.end(), [&](char c) { return is_lower_alnum(c) || c == '-'; })) {
    return Err("Container names allow only lowercase letters, digits, and hyphens." + hint);
  }
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) {
    return Err("Container name must start and end with a letter or digit." + hint);
  }
  if (contains(name, "--")) return Err("Container name can't contain consecutive hyphens." + hint);
  return Ok();
}

}  // namespace azurite_client
