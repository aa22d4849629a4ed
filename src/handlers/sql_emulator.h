// SQL Edge as the detached container "vek-sql-dev" on 127.0.0.1:1433, the SQL
// Server the project's SQL connections and the SQL tools talk to. A server
// already answering there is adopted. The `sa` password reaches the container
// through docker's environment, never an argument or a console line.
//
// UI thread; the caller sets Starting before it spawns handle_start and
// awaits or spawns both tasks (see detail/container_emulator.h).
#pragma once

#include "handlers/detail/container_emulator.h"

namespace handlers::sql_emulator {

inline constexpr const char* kContainer = "vek-sql-dev";

struct SqlSettings {
  int host_port = 1433;
  detail::DockerSettings docker;
  std::chrono::milliseconds pause{3000};  // before each readiness attempt
};
const SqlSettings& sql_settings();
void set_sql_settings(SqlSettings settings);  // UI thread

// The container's description with the current settings and credentials.
detail::ContainerProfile profile();

rt::Task<void> handle_start(detail::StateCell state, utils::Console log);
rt::Task<void> handle_stop(detail::StateCell state, utils::Console log);

}  // namespace handlers::sql_emulator
