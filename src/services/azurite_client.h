// A small synchronous client for the Blob service of the local Azurite
// emulator: Shared Key signing, the one shared HTTP client, and the container
// and blob operations the Blob tab, the blob-trigger watcher, the workflow
// runner and the scenario engine use.
//
// Every operation names the blob port Azurite listens on, on 127.0.0.1
// (services::LocalEndpoints::blob_port), and blocks for up to 10 s per
// request: call it on the blocking pool or a dedicated thread, never on the
// UI thread. Any number may run at once. Failures are user-facing texts; nothing is retried or logged here, and
// the account key never appears in a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "services/azure_sb_inventory.h"

namespace http {
class Client;
}

namespace azurite_client {

using BlobInfo = services::azure_cli::BlobInfo;
using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kAccount = "devstoreaccount1";
inline constexpr std::string_view kVersion = "2021-08-06";
// The development account key Azurite publishes.
inline constexpr std::string_view kDevAccountKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

// The emulator's host; each operation names its blob port.
inline constexpr std::string_view kHost = "127.0.0.1";

// How to sign and page; the defaults are Azurite's.
struct BlobSettings {
  std::string account_key{kDevAccountKey};  // standard Base64 of the HMAC key
  // Page size asked for by the listings that walk every page (clear, rename);
  // 0 leaves it to the service.
  int walk_page_size = 0;
  // A walk past either bound ends with an error naming the container.
  size_t max_listing_pages = 10000;
  size_t max_listed_blobs = 1000000;
};

// Replaces the process-wide settings (thread-safe).
void configure(BlobSettings settings);
BlobSettings settings();

// "http://127.0.0.1:{port}/devstoreaccount1".
std::string base_url(int port);

// The current UTC time as "%a, %d %b %Y %H:%M:%S GMT".
std::string make_date();

// The string-to-sign of Shared Key for the Blob service. RESOURCE_PATH is the
// encoded path after the account segment ("" at account level).
std::string string_to_sign(std::string_view verb, std::string_view content_type,
                           std::optional<uint64_t> content_length, std::string_view date,
                           std::string_view resource_path, const Pairs& query, const Pairs& extra_headers);

// "SharedKey devstoreaccount1:{signature}" with the configured key; a key
// that is not Base64 is an error that does not show the key.
[[nodiscard]] Result<std::string> auth_header(std::string_view verb, std::string_view content_type,
                                              std::optional<uint64_t> content_length, std::string_view date,
                                              std::string_view resource_path, const Pairs& query,
                                              const Pairs& extra_headers);
// The same with an explicit Base64 key.
[[nodiscard]] Result<std::string> auth_header_with_key(std::string_view account_key, std::string_view verb,
                                                       std::string_view content_type,
                                                       std::optional<uint64_t> content_length,
                                                       std::string_view date, std::string_view resource_path,
                                                       const Pairs& query, const Pairs& extra_headers);

// Letters, digits and "-._~/" stay; every other byte becomes %XX.
std::string percent_encode(std::string_view blob_name);

// The message for a send to PORT that got no response: the "not responding"
// text for a refused connection or a time-out, otherwise the client's own
// text.
std::string transport_error(int port, std::string_view client_error);

// The trimmed text of the first <Message> element, else the first 200
// characters of the body.
std::string extract_error_message(std::string_view body);

// The shared HTTP client.
http::Client& client();

// The container names of the first listing page.
[[nodiscard]] Result<std::vector<std::string>> list_containers(int port);
// The blobs of the first listing page, names XML-decoded.
[[nodiscard]] Result<std::vector<BlobInfo>> list_blobs(int port, const std::string& container);
// Every blob of the container, following the continuation marker.
[[nodiscard]] Result<std::vector<BlobInfo>> list_all_blobs(int port, const std::string& container);

// Checks the name, then creates the container; one that exists already is success.
[[nodiscard]] Result<void> create_container(int port, const std::string& name);
[[nodiscard]] Result<void> upload_blob_bytes_sync(int port, const std::string& container,
                                                  const std::string& blob_name, std::string_view bytes);
[[nodiscard]] Result<void> upload_blob(int port, const std::string& container, const std::filesystem::path& local_file,
                                       const std::string& blob_name);
// Writes the blob to DESTINATION (replaced atomically; the folder must exist).
[[nodiscard]] Result<void> download_blob(int port, const std::string& container, const std::string& blob_name,
                                         const std::filesystem::path& destination);
// A blob that is not there counts as deleted.
[[nodiscard]] Result<void> delete_blob(int port, const std::string& container, const std::string& blob_name);

// Deletes every blob (all listing pages); returns the number deleted. A blob
// that vanished between listing and delete counts as a failure:
// "Deleted {}/{} — {} failed. First error: {}".
[[nodiscard]] Result<uint64_t> clear_container(int port, const std::string& container);

// Moves every blob under OLD/ to NEW/ by server-side copy (waiting for the
// copy to succeed) and delete; returns the number moved. Nothing changes when
// a target exists already.
[[nodiscard]] Result<uint64_t> rename_virtual_folder(int port, const std::string& container,
                                                     const std::string& old_folder, const std::string& new_folder);

// Nothing, or the message of the first rule the name breaks (with a hint).
[[nodiscard]] Result<void> validate_container_name(std::string_view name);
std::string suggest_container_name(std::string_view name);

}  // namespace azurite_client
