/*
 * Gathers two things from a project's files: its Blob service-provider connections and its
 * AzureWebJobsStorage setting. The first goes through one ProviderConnections reader, which both
 * lists the entries and resolves their settings; the second opens local.settings.json itself. No
 * state is kept between calls.
 */
#include "services/blob_check.h"

#include "platform/json/bounded_read.h"
#include "platform/json/json.h"
#include "services/detail/provider_connections.h"
#include "services/workflow_scan.h"

namespace services::blob_check {

using detail::ProviderConnections;
using detail::RefMode;

std::vector<BlobConnection> detect_blob_connections(const std::filesystem::path& project) {
  ProviderConnections reader(project);
  std::vector<BlobConnection> out;
  for (const auto& entry : reader.entries([](const std::string& id) { return id == "/serviceProviders/AzureBlob"; })) {
    const Json& c = *entry.connection;
    BlobConnection conn;
    conn.name = entry.name;
    conn.display_name = ProviderConnections::text_member(c, "displayName", entry.name);
    conn.endpoint_setting =
        ProviderConnections::setting_name(c, "blobStorageEndpoint", RefMode::NameOrLiteral).value_or("");
    conn.endpoint = reader.resolve(conn.endpoint_setting);
    // Judged by the resolved value, so an entry that names a setting with an empty value is still
    // listed, but as not configured.
    conn.configured = !conn.endpoint.empty();
    out.push_back(std::move(conn));
  }
  return out;
}

std::string read_webjobs_storage(const std::filesystem::path& project) {
  const auto folder = workflows::resolve_logic_apps_dir(project);
  auto text = jsonio::read_regular_file(folder / "local.settings.json");
  if (!text.ok()) return {};
  auto doc = jsonio::parse(*text);
  if (!doc.ok()) return {};
  const Json* value = jsonio::pointer(*doc, "/Values/AzureWebJobsStorage");
  // A number or null here counts as no setting, just like a missing key or an unreadable file.
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace services::blob_check
