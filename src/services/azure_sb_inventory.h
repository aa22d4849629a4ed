// What a Service Bus namespace in Azure holds: the namespaces of the active
// subscription, the resource group of a namespace, its queues with settings
// and counters, and the counters of one queue. Also `BlobInfo`, the record of
// one blob of a container listing, which the Blob service client builds.
//
// Every query is one `run` with the default options and blocks: call it on
// the blocking pool. Missing or mistyped fields of the output never fail;
// they take the defaults given per field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/azure_cli.h"

namespace services::azure_cli {

// One namespace of `sb_list_namespaces`.
struct SbNamespace {
  std::string name;
  std::string host;  // the endpoint without scheme, ":443/" and trailing "/"
  std::string resource_group;
  bool operator==(const SbNamespace&) const = default;
};

// One queue of a namespace with its settings and counters.
struct SbQueueDetail {
  std::string name;
  std::string status = "Active";
  uint64_t max_size = 0;  // megabytes
  uint64_t msg_count = 0;  // active messages
  uint64_t dlq = 0;        // dead-lettered messages
  bool requires_session = false;
  uint32_t max_delivery = 10;
  std::string lock_duration;  // durations as az prints them
  std::string default_ttl;
  std::string auto_delete;
  bool operator==(const SbQueueDetail&) const = default;
};

// The counters of one queue.
struct SbQueueStats {
  uint64_t active = 0;
  uint64_t dlq = 0;
  uint64_t size = 0;  // bytes
  bool operator==(const SbQueueStats&) const = default;
};

// One blob of a container listing.
struct BlobInfo {
  std::string name;
  uint64_t size = 0;  // bytes
  bool operator==(const BlobInfo&) const = default;
};

// The namespaces of az's current subscription, in reply order; elements
// without a name are left out. Output that is not JSON: Other with the
// parser's message.
AzResult<std::vector<SbNamespace>> sb_list_namespaces();

// The namespace names of a subscription, one per output line.
AzResult<std::vector<std::string>> list_all_servicebus_namespaces(const std::string& subscription_id);

// The resource group of a namespace (bare name or host name: only the first
// label is used). No match: Other "Namespace '{}' not found in active
// subscription — check az login".
AzResult<std::string> sb_find_rg(const std::string& sb_namespace,
                                 const std::optional<std::string>& subscription_id);

// The primary connection string of the namespace's RootManageSharedAccessKey
// rule: its resource group from `servicebus namespace show`, then
// `authorization-rule keys list`, both with "--subscription" SUBSCRIPTION_ID
// as given. A host name counts by its first label. An empty namespace fails with Other "Service Bus namespace
// is not set — fill in the Namespace field above" and runs nothing. The
// result is a secret: never log it.
AzResult<std::string> sb_fetch_connection_string(const std::string& subscription_id,
                                                 const std::string& sb_namespace);

// The queues of a namespace, sorted by name byte by byte (stable).
AzResult<std::vector<SbQueueDetail>> sb_list_queues(const std::string& subscription_id,
                                                    const std::string& resource_group,
                                                    const std::string& sb_namespace);

// The counters of one queue; three zeros when the output is not an object.
AzResult<SbQueueStats> sb_queue_stats(const std::string& resource_group, const std::string& sb_namespace,
                                      const std::string& queue_name);

namespace detail {
// The text before the first "." (all of it without one).
std::string short_namespace(const std::string& sb_namespace);
}  // namespace detail

}  // namespace services::azure_cli
