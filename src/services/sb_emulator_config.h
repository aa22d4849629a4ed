// The files of the local Service Bus emulator: the per-user work folder with
// the generated "docker-compose.yml" (SQL Edge plus the emulator) and
// "Config.json" (its one namespace and the queues), the queue-name rule, how
// the queue list is put together from the project and earlier runs, adding
// one queue to the existing configuration, and pointing the project's Service
// Bus connection setting at the emulator.
//
// One folder serves every project on the machine, so queues accumulate in
// "Config.json" across projects until the emulator is reset.
//
// Every function blocks on the file system (call them on the blocking pool)
// and takes no lock: the last writer wins.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "services/sb_check.h"

namespace services::sb_emulator_config {

inline constexpr std::size_t kMaxQueues = 50;  // the emulator's hard limit
inline constexpr const char* kNamespaceName = "sbemulatorns";
inline constexpr const char* kDefaultQueue = "vek.default";
inline constexpr const char* kDefaultConnKey = "serviceBus_connectionString";
inline constexpr const char* kEmulatorMarker = "UseDevelopmentEmulator=true";
inline constexpr const char* kComposeFile = "docker-compose.yml";
inline constexpr const char* kConfigFile = "Config.json";
inline constexpr int kContainerAmqpPort = 5672;  // inside the emulator's container

// One queue of "Config.json".
struct EmulatorQueue {
  std::string name;
  bool requires_session = false;
  bool operator==(const EmulatorQueue&) const = default;
};

// Where an older release kept its "Config.json"; only read to carry it over.
std::filesystem::path former_config();

// NAME (already trimmed) is not empty, starts and ends with an ASCII letter
// or digit, and holds only ASCII letters, digits, "_", "-", "." and "/".
bool is_valid_queue_name(std::string_view name);

// The project's queues for "Config.json", in detection order, each name once:
// expressions ("@", "?", "[") are skipped silently, names breaking the rule
// with a warning line for the console.
struct CollectedQueues {
  std::vector<EmulatorQueue> queues;
  std::vector<std::string> warnings;
};
CollectedQueues collect_queues(const std::vector<services::sb_check::SbQueueInfo>& detected);

// The emulator's connection string with the current access key, and the same
// with "***" in the key's place (for the console).
std::string emulator_connection_string();
std::string masked_connection_string();

// The compose file for WORK (the folder mounted as the emulator's
// configuration), with the current SQL Edge password, publishing the
// container's AMQP port on HOST_PORT of 127.0.0.1 only.
std::string compose_yaml(const std::filesystem::path& work, int host_port);
// "Config.json" listing QUEUES in order.
std::string config_json(const std::vector<EmulatorQueue>& queues);

// What write_compose_files did.
struct WrittenFiles {
  std::filesystem::path work_dir;
  std::vector<std::string> dropped;  // carried-over names over the limit, in order
};

// Makes the work folder WORK (LocalEndpoints::sb_emulator_dir; private: a
// link or another user's folder is refused), carries an older "Config.json"
// over from FORMER, writes "docker-compose.yml" (mode 0600: it holds the SQL
// Edge password; the emulator on HOST_PORT) and "Config.json" with QUEUES
// first, then the valid queues of the previous file (unless that file is
// stale), "vek.default" when none, at most kMaxQueues. Failure: the step's
// reason; "docker-compose.yml" may then be new and "Config.json" old.
[[nodiscard]] Result<WrittenFiles> write_compose_files(const std::vector<EmulatorQueue>& queues,
                                                       const std::filesystem::path& work,
                                                       const std::filesystem::path& former, int host_port);

// Adds NAME (trimmed) to WORK's "Config.json" with the default properties
// (lock duration PT1M): true when added, false when already listed (nothing
// written). Failures: "Invalid queue name '{}': …", "Could not read
// config.json: {}", "Could not parse config.json: {}", "Unexpected
// config.json shape", "Could not write config.json: {}". Does not restart
// the emulator.
[[nodiscard]] Result<bool> add_queue_to_emulator_config(std::string_view name, const std::filesystem::path& work);

// Sets the project's Service Bus connection setting (the key
// detect_sb_conn_str_key finds, else "serviceBus_connectionString") to the
// emulator's connection string: true when written, false when it already
// pointed at the emulator (nothing written); the setting's key is put in
// KEY either way. Failure: the reading, parsing or writing error.
[[nodiscard]] Result<bool> patch_local_settings_conn_str(const std::filesystem::path& project,
                                                         std::string* key = nullptr);

}  // namespace services::sb_emulator_config
