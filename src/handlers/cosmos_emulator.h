// The Cosmos DB emulator as the detached container "vek-cosmos-emulator": its
// API and its data explorer published on 127.0.0.1 at the endpoints' ports
// (8081 and 1234 by default). A server already answering on the API port is
// adopted.
//
// UI thread; the caller sets Starting before it spawns handle_start and
// awaits or spawns both tasks (see detail/container_emulator.h).
#pragma once

#include "handlers/detail/container_emulator.h"
#include "services/local_endpoints.h"

namespace handlers::cosmos_emulator {

inline constexpr const char* kContainer = "vek-cosmos-emulator";

struct CosmosSettings {
  detail::DockerSettings docker;
  std::chrono::milliseconds pause{3000};  // before each readiness attempt
};
const CosmosSettings& cosmos_settings();
void set_cosmos_settings(CosmosSettings settings);  // UI thread

// The container's description at ENDPOINTS with the current settings.
detail::ContainerProfile profile(const services::LocalEndpoints& endpoints);

// PROJECT's window, while PRESENCE lives, is recorded as having started it,
// or as using the one another window started.
rt::Task<void> handle_start(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log,
                            std::string project = {}, services::service_record::Presence presence = {});
rt::Task<void> handle_stop(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log);

}  // namespace handlers::cosmos_emulator
