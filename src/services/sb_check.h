// Which Service Bus queues a project uses, found from the project files alone:
// the queues its workflows read through triggers and act on through actions,
// whether a queue is read with sessions, the namespace the project points at,
// the local settings that hold the connection string and the namespace, and
// the queues only the emulator's configuration declares.
//
// Everything here is synchronous, reads the files afresh on every call, never
// writes and never fails: a missing or invalid file gives fewer results. Call
// the folder scans on the blocking pool; any thread is fine.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace services::sb_check {

// The public DNS suffix of Service Bus namespaces.
inline constexpr std::string_view kSbDnsSuffix = "servicebus.windows.net";

// One Service Bus queue the project uses.
struct SbQueueInfo {
  std::string name;                            // resolved and trimmed; unique in one result
  std::string namespace_;                      // the project's namespace, the same in every entry
  std::vector<std::string> trigger_workflows;  // folders whose trigger reads the queue, first seen first
  std::vector<std::string> action_workflows;   // folders with a Service Bus action on it
  bool requires_session = false;               // some trigger uses onNewMessagesFromQueueSession
  bool operator==(const SbQueueInfo&) const = default;
};

// The string entries of "Values" in local.settings.json, in file order.
using SettingsMap = std::vector<std::pair<std::string, std::string>>;
// Queues collected so far, keyed by name (byte order).
using QueueTable = std::map<std::string, SbQueueInfo>;

// The namespace and the queues sorted by name. When the project files name no
// namespace, the `sb_namespace` of the folder's WorkspaceLink in the user
// configuration is taken (the file is read only then).
std::pair<std::string, std::vector<SbQueueInfo>> detect_sb_queues(const std::string& project_folder);
// The same with the linked namespace given by the caller instead of read.
std::pair<std::string, std::vector<SbQueueInfo>> detect_sb_queues(const std::string& project_folder,
                                                                   const std::optional<std::string>& linked_namespace);

// The namespace and the first queue (in name order) whose trigger workflows
// hold WORKFLOW exactly; none when no queue has it.
std::optional<std::pair<std::string, std::string>> trigger_queue_for(const std::string& project_folder,
                                                                     const std::string& workflow);

// The local setting holding the Service Bus connection string, with its value.
std::optional<std::pair<std::string, std::string>> detect_sb_conn_str_key(const std::string& project_folder);

// The local setting the Service Bus connection's namespace refers to.
std::optional<std::string> detect_sb_namespace_key(const std::string& project_folder);

// True when a string value of "Values" contains "UseDevelopmentEmulator=true".
bool is_emulator_configured(const std::string& project_folder);
// The same of LOCAL_SETTINGS, the parsed local.settings.json (null when none).
bool is_emulator_configured_in(const Json& local_settings);

// The emulator's work folder: ~/.vek-runner/sb-emulator, or
// /tmp/vek-sb-emulator when there is no home directory.
std::filesystem::path emulator_work_dir();

// Queue names that WORK_DIR/Config.json declares and QUEUES does not hold, in
// file order (a name declared twice is returned twice).
std::vector<std::string> emulator_only_queues(const std::vector<SbQueueInfo>& queues,
                                              const std::filesystem::path& work_dir = emulator_work_dir());

// The trimmed text, completed with "." and kSbDnsSuffix unless it is
// "localhost", starts with "127.", is an IP address or holds a ".".
std::string normalise_sb_fqdn(std::string_view text);

// The host after "Endpoint=sb://" of a connection string, trailing "/" removed.
std::optional<std::string> fqdn_from_conn_str(std::string_view text);

// An "@appsetting('KEY')" reference becomes the setting's value ("" when
// absent); any other text is returned unchanged.
std::string resolve_appsetting(std::string_view value, const SettingsMap& settings);

// The queue a trigger or action names in inputs.parameters ("queueName", else
// "entityName", else "queueOrTopicName"; the first string wins), resolved and
// trimmed; none when that is empty.
std::optional<std::string> resolve_queue_name(const Json& node, const SettingsMap& settings);

// Adds the Service Bus actions of ACTIONS and of the action maps nested in
// them (scopes, loops, else branches, switch cases and defaults) to TABLE.
void scan_sb_actions(const Json& actions, const std::string& workflow, const std::string& namespace_,
                     const SettingsMap& settings, QueueTable& table);

}  // namespace services::sb_check
