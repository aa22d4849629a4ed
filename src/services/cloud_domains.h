// The public-cloud domains the program recognises in setting values. They are
// one set so that every check that tells a cloud value from a local one, and
// every placeholder built from them, agree.
#pragma once

#include <string_view>

namespace services::cloud_domains {

// Host suffixes, each with its leading dot.
inline constexpr std::string_view kSqlDatabase = ".database.windows.net";
inline constexpr std::string_view kServiceBus = ".servicebus.windows.net";
// Shared by the blob, queue, table and file endpoints of a storage account.
inline constexpr std::string_view kStorage = ".core.windows.net";
inline constexpr std::string_view kCosmos = ".documents.azure.com";
inline constexpr std::string_view kKeyVault = ".vault.azure.net";
inline constexpr std::string_view kAppService = ".azurewebsites.net";
inline constexpr std::string_view kAppConfig = ".azconfig.io";

// The domain part of storage endpoints, as found in connection strings too.
inline constexpr std::string_view kStorageDomain = "core.windows.net";

// Managed-API connections: the API Management managed-connector domain and
// the API hub domain of managed connectors.
inline constexpr std::string_view kApimDomain = "azure-apim.net";
inline constexpr std::string_view kApiHubDomain = "azure-apihub.net";

// The public container registry the emulator images are pulled from.
inline constexpr std::string_view kContainerRegistry = "mcr.microsoft.com";

// The host of managed-API placeholder connection URLs.
inline constexpr std::string_view kApimPlaceholderHost = "placeholder.azure-apim.net";

// The public Azure DevOps service: its host, the base URL that organisation
// URLs extend ("{base}{org}", "{base}{org}/{project}"), and the SSH remote
// prefix that "{org}/{project}/{repo}" follows.
inline constexpr std::string_view kDevOpsHost = "dev.azure.com";
inline constexpr std::string_view kDevOpsBaseUrl = "https://dev.azure.com/";
inline constexpr std::string_view kDevOpsSshHost = "ssh.dev.azure.com";
inline constexpr std::string_view kDevOpsSshPrefix = "git@ssh.dev.azure.com:v3/";
static_assert(kDevOpsBaseUrl.substr(8, kDevOpsHost.size()) == kDevOpsHost);
static_assert(kDevOpsSshPrefix.substr(4, kDevOpsSshHost.size()) == kDevOpsSshHost);

// True when LOWER (a lower-cased setting value) names a host under SUFFIX (one
// of the suffixes above): SUFFIX itself, or SUFFIX without its dot where a host
// name starts, as in "EndpointSuffix=core.windows.net".
inline bool names_suffix(std::string_view lower, std::string_view suffix) {
  if (lower.find(suffix) != std::string_view::npos) return true;
  const std::string_view bare = suffix.substr(suffix.starts_with('.') ? 1 : 0);
  for (auto at = lower.find(bare); at != std::string_view::npos; at = lower.find(bare, at + 1)) {
    const char before = at == 0 ? '=' : lower[at - 1];
    const bool host_char = (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '-' ||
                           before == '_' || before == '.';
    if (!host_char) return true;
  }
  return false;
}

}  // namespace services::cloud_domains
