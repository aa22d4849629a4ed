// SQL Edge as the detached container "vek-sql-dev" on 127.0.0.1 at the
// endpoints' SQL port (1433 by default), the SQL Server the project's SQL
// connections and the SQL tools talk to. A server already answering there is
// adopted. The `sa` password reaches the container through docker's
// environment, never an argument or a console line.
//
// UI thread; the caller sets Starting before it spawns handle_start and
// awaits or spawns both tasks (see detail/container_emulator.h).
#pragma once

#include "handlers/detail/container_emulator.h"
#include "services/local_endpoints.h"

namespace handlers::sql_emulator {

inline constexpr const char* kContainer = "vek-sql-dev";

struct SqlSettings {
  detail::DockerSettings docker;
  std::chrono::milliseconds pause{3000};  // before each readiness attempt
};
const SqlSettings& sql_settings();
void set_sql_settings(SqlSettings settings);  // UI thread

// The container's description at ENDPOINTS with the current settings and
// credentials.
detail::ContainerProfile profile(const services::LocalEndpoints& endpoints);

// PROJECT's window, while PRESENCE lives, is recorded as having started it,
// or as using the one another window started.
rt::Task<void> handle_start(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log,
                            std::string project = {}, services::service_record::Presence presence = {});
rt::Task<void> handle_stop(services::LocalEndpoints endpoints, detail::StateCell state, utils::Console log);

}  // namespace handlers::sql_emulator
