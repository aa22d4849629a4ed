// What one press of Run asks for: the workflow, the route by which its
// trigger is fired and what that route needs (the container a blob trigger
// watches, the queue a Service Bus trigger reads and its namespace), and the
// body. The run dialog opens with one read from the project's files and hands
// it, with the body as typed, to the run handler, which reads none of it again.
//
// `read_run_request` and `blob_container_for` read files: call them on the
// blocking pool. The rest is pure and may run on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/json.h"

namespace services::run_request {

// How a run is started, decided by the workflow's trigger.
enum class TriggerRoute {
  Blob,        // a blob trigger naming a container: only watched, the host starts the run
  Schedule,    // a schedule or recurrence: run directly through the management API
  Http,        // an HTTP request trigger: the body is POSTed to its callback URL
  ServiceBus,  // anything else: the body goes as one message to the input queue
  None,        // a trigger nothing on this machine can fire (a managed API connection, a webhook)
};

struct RunRequest {
  std::string workflow;  // its folder name
  std::string trigger_name;
  std::string trigger_type;  // as written
  TriggerRoute route = TriggerRoute::ServiceBus;
  std::optional<std::string> blob_container;  // the container the trigger watches
  std::optional<std::string> input_queue;     // the first queue (by name) whose trigger reads it
  std::string sb_namespace;                   // the project's namespace for that queue; empty without one
  // The setting a Service Bus trigger's queue or topic name comes from; the
  // dialog asks for the name when the setting has no value.
  std::optional<std::string> entity_setting;
  bool topic = false;     // the Service Bus trigger reads a topic's subscription
  bool chat = false;      // an agent's chat trigger: the request route, a chat message as body
  std::string no_route;   // for None: why nothing here can fire the trigger
  // The setting that would make the host keep the runs of this stateless
  // workflow, when local.settings.json does not set it: such a run leaves no
  // history to follow. None for a stateful workflow or one whose runs are kept.
  std::optional<std::string> unkept_runs;
  std::string body;  // exactly as typed
  bool operator==(const RunRequest&) const = default;
};

// The route of a trigger of TRIGGER_TYPE (any case): a watched container
// first, then the schedule and HTTP types, else Service Bus.
TriggerRoute route_for(std::string_view trigger_type, bool watches_container);

// The sample body of an agent's chat trigger.
inline constexpr std::string_view kChatSampleBody = R"({"messages": [{"role": "user", "content": "Hello"}]})";

// REQUEST's route refined by the trigger's own definition TRIGGER (the member
// of "triggers" that REQUEST names) in a workflow of KIND ("kind" of
// workflow.json) with SETTINGS (the parsed local.settings.json): an agent's
// chat trigger takes the request route; a trigger the type alone would send
// to Service Bus goes there only when it reads a Service Bus queue or topic
// (whose name, or the setting it comes from, it fills in), and is None with
// the reason otherwise. Pure.
void refine_route(RunRequest& request, const Json& trigger, std::string_view kind, const Json& settings);

// The request for WORKFLOW as the project's files stand now, with an empty body.
RunRequest read_run_request(const std::filesystem::path& project, const std::string& workflow,
                            const std::string& trigger_name, const std::string& trigger_type);

// The container a blob-triggered workflow watches: the container path of its
// first trigger when the trigger type is "ServiceProvider" (any case) and the
// definition names one; none otherwise or when workflow.json cannot be read.
std::optional<std::string> blob_container_for(const std::filesystem::path& project, const std::string& workflow,
                                              const std::string& trigger_type);

// The app setting that makes the host keep a stateless WORKFLOW's runs, and
// the value that does.
std::string run_history_setting(std::string_view workflow);
inline constexpr std::string_view kStatelessRunHistory = "WithStatelessRunHistory";

// run_history_setting(WORKFLOW) when DEFINITION (workflow.json's document) is
// of kind "Stateless" (any case) and SETTINGS (the parsed local.settings.json,
// null when none) does not set it to kStatelessRunHistory (any case).
std::optional<std::string> unkept_runs_setting(const Json& definition, const Json& settings, std::string_view workflow);

// Sets run_history_setting(WORKFLOW) to kStatelessRunHistory in the project's
// local.settings.json, which keeps its other bytes. Blocking. Failure: the
// error of setup_manager::apply_settings.
[[nodiscard]] Result<void> keep_stateless_runs(const std::filesystem::path& project, std::string_view workflow);

}  // namespace services::run_request
