// Where each local service listens and keeps its data: one plain value, made
// once when the program starts and handed down to whatever starts those
// services or talks to them. The defaults are the services' own; a test that
// drives the program moves them through the environment (from_environment),
// a test in process builds the value it needs.
//
// A value: copy it to any thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace services {

// The management API's path on the Functions host.
inline constexpr std::string_view kManagementPath = "/runtime/webhooks/workflow/api/management";

struct LocalEndpoints {
  // The services' own ports.
  static constexpr int kBlobPort = 10000;
  static constexpr int kQueuePort = 10001;
  static constexpr int kTablePort = 10002;
  static constexpr int kManagementPort = 7071;
  static constexpr int kJavaPort = 7072;
  static constexpr int kSbPort = 5672;
  static constexpr int kSqlPort = 1433;
  static constexpr int kCosmosPort = 8081;
  static constexpr int kCosmosExplorerPort = 1234;

  // Azurite: its data folder (its debug log inside) and its three ports.
  std::filesystem::path azurite_dir = "/tmp/azurite";
  int blob_port = kBlobPort;
  int queue_port = kQueuePort;
  int table_port = kTablePort;
  // The Functions host that runs the workflows: its management API's port.
  int management_port = kManagementPort;
  // The second Functions host, of the Java function app.
  int java_port = kJavaPort;
  // The Service Bus emulator: its work folder (compose file and Config.json)
  // and its AMQP port.
  std::filesystem::path sb_emulator_dir = default_sb_emulator_dir();
  int sb_port = kSbPort;
  // The SQL Edge container.
  int sql_port = kSqlPort;
  // The Cosmos DB emulator container: its API and its data explorer.
  int cosmos_port = kCosmosPort;
  int cosmos_explorer_port = kCosmosExplorerPort;

  // "{azurite_dir}/debug.log".
  std::filesystem::path azurite_log() const;
  // Blob, queue and table, in that order.
  std::vector<int> azurite_ports() const;
  // "http://localhost:7071" + kManagementPath at the default port, the host
  // as it names itself; "http://127.0.0.1:{port}" + kManagementPath at any other.
  std::string management_base() const;

  // The emulator's folder under the user's home ("~/.vek-runner/sb-emulator").
  static std::filesystem::path default_sb_emulator_dir();

  bool operator==(const LocalEndpoints&) const = default;
};

// An environment variable's value, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The defaults, moved where a driving test asks (VEK_TEST_CONTROL set):
// Azurite's folder to "azurite" in the temporary folder
// (std::filesystem::temp_directory_path), never the machine's shared one, and,
// when they hold usable ports, the Java host to VEK_TEST_JAVA_PORT, Azurite to
// VEK_TEST_AZURITE_PORTS ("BLOB,QUEUE,TABLE": all three or none) and the
// Functions host to VEK_TEST_FUNC_PORT. Values that are not are ignored.
LocalEndpoints from_environment(const EnvLookup& lookup = [](const char* name) { return std::getenv(name); });

}  // namespace services
