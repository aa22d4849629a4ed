// The Cosmos DB emulator as the detached container "vek-cosmos-emulator": its
// API on 127.0.0.1:8081 and its data explorer on 127.0.0.1:1234. A server
// already answering on the API port is adopted.
//
// UI thread; the caller sets Starting before it spawns handle_start and
// awaits or spawns both tasks (see detail/container_emulator.h).
#pragma once

#include "handlers/detail/container_emulator.h"

namespace handlers::cosmos_emulator {

inline constexpr const char* kContainer = "vek-cosmos-emulator";

struct CosmosSettings {
  int api_port = 8081;
  int explorer_port = 1234;
  detail::DockerSettings docker;
  std::chrono::milliseconds pause{3000};  // before each readiness attempt
};
const CosmosSettings& cosmos_settings();
void set_cosmos_settings(CosmosSettings settings);  // UI thread

detail::ContainerProfile profile();

rt::Task<void> handle_start(detail::StateCell state, utils::Console log);
rt::Task<void> handle_stop(detail::StateCell state, utils::Console log);

}  // namespace handlers::cosmos_emulator
