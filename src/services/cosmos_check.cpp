#include "services/cosmos_check.h"

#include <memory>

#include "platform/http/client.h"
#include "services/cosmos_query.h"

namespace services::cosmos_check {

rt::Task<Result<std::uint64_t>> test_cosmos_endpoint(std::string endpoint) {
  if (endpoint.empty()) co_return Err("No endpoint configured");
  const auto started = std::chrono::steady_clock::now();
  const std::string url = cosmos_query::normalize_endpoint(endpoint);
  cosmos_query::Client client{std::make_shared<const http::Client>(), kProbeBound,
                              cosmos_query::is_local_endpoint(url)};
  auto response = co_await cosmos_query::send_with_http_fallback(std::move(client), "GET", url, "", {}, std::nullopt);
  if (!response) co_return response.failure();
  switch (response->status) {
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
