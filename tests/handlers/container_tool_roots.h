// The SQL and Cosmos emulators' docker looked up among a test's tools only.
#pragma once

#include "handlers/cosmos_emulator.h"
#include "handlers/sql_emulator.h"
#include "services/runtime_manager.h"

namespace handlers {

inline void use_container_tool_roots(const services::runtime_manager::ToolRoots& roots) {
  sql_emulator::SqlSettings sql;
  sql.docker.tool_roots = roots;
  sql_emulator::set_sql_settings(sql);
  cosmos_emulator::CosmosSettings cosmos;
  cosmos.docker.tool_roots = roots;
  cosmos_emulator::set_cosmos_settings(cosmos);
}

}  // namespace handlers
