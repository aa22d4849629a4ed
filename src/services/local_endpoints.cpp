/*
 * Starts from the default endpoints and, only when VEK_TEST_CONTROL is set, overrides them one by
 * one from the lookup; the accessors then derive paths and addresses from whatever values the
 * struct holds at that moment.
 */
#include "services/local_endpoints.h"

#include <cstdio>
#include <system_error>

#include "services/sb_check.h"

namespace services {

namespace fs = std::filesystem;

fs::path LocalEndpoints::azurite_log() const { return azurite_dir / "debug.log"; }

std::vector<int> LocalEndpoints::azurite_ports() const { return {blob_port, queue_port, table_port}; }

std::string LocalEndpoints::management_base() const {
  const std::string origin = management_port == kManagementPort
                                 ? "http://localhost:" + std::to_string(management_port)
                                 : "http://127.0.0.1:" + std::to_string(management_port);
  return origin + std::string(kManagementPath);
}

fs::path LocalEndpoints::default_sb_emulator_dir() { return sb_check::emulator_work_dir(); }

LocalEndpoints from_environment(const EnvLookup& lookup) {
  LocalEndpoints endpoints;
  // Being set is enough: an empty value counts too.
  if (!lookup("VEK_TEST_CONTROL")) return endpoints;
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  // When no temporary folder can be found, the default azurite_dir stays.
  if (!ec) endpoints.azurite_dir = tmp / "azurite";
  if (const char* port = lookup("VEK_TEST_JAVA_PORT"); port && std::atoi(port) > 0) {
    endpoints.java_port = std::atoi(port);
  }
  if (const char* ports = lookup("VEK_TEST_AZURITE_PORTS")) {
    int blob = 0, queue = 0, table = 0;
    // Parsed into locals first, so a partial list changes nothing: "11000,11001" yields two
    // numbers, not three, and all three Azurite ports keep their defaults.
    if (std::sscanf(ports, "%d,%d,%d", &blob, &queue, &table) == 3 && blob > 0 && queue > 0 && table > 0) {
      endpoints.blob_port = blob;
      endpoints.queue_port = queue;
      endpoints.table_port = table;
    }
  }
  if (const char* port = lookup("VEK_TEST_FUNC_PORT"); port && std::atoi(port) > 0 && std::atoi(port) < 65536) {
    endpoints.management_port = std::atoi(port);
  }
  return endpoints;
}

}  // namespace services
