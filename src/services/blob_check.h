// The project's Azure Blob Storage connections ("/serviceProviders/AzureBlob"
// entries of connections.json) and its "AzureWebJobsStorage" setting.
//
// Both functions block on two small file reads: call them on the blocking
// pool. Neither fails: unreadable or invalid files give empty results.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace services::blob_check {

struct BlobConnection {
  std::string name;
  std::string display_name;
  // "blobStorageEndpoint" by name-or-literal: the referenced setting, else
  // the literal text itself, else empty.
  std::string endpoint_setting;
  std::string endpoint;  // the value of endpoint_setting in "Values"
  bool configured = false;  // endpoint is not empty
  bool operator==(const BlobConnection&) const = default;
};

// The project's Blob connections sorted by name.
std::vector<BlobConnection> detect_blob_connections(const std::filesystem::path& project);

// "Values"."AzureWebJobsStorage" of the logic-apps folder's
// local.settings.json when it is a text; else the empty text.
std::string read_webjobs_storage(const std::filesystem::path& project);

}  // namespace services::blob_check
