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

namespace services::run_request {

// How a run is started, decided by the workflow's trigger.
enum class TriggerRoute {
  Blob,        // a blob trigger naming a container: only watched, the host starts the run
  Schedule,    // a schedule or recurrence: run directly through the management API
  Http,        // an HTTP request trigger: the body is POSTed to its callback URL
  ServiceBus,  // anything else: the body goes as one message to the input queue
};

struct RunRequest {
  std::string workflow;  // its folder name
  std::string trigger_name;
  std::string trigger_type;  // as written
  TriggerRoute route = TriggerRoute::ServiceBus;
  std::optional<std::string> blob_container;  // the container the trigger watches
  std::optional<std::string> input_queue;     // the first queue (by name) whose trigger reads it
  std::string sb_namespace;                   // the project's namespace for that queue; empty without one
  std::string body;                           // exactly as typed
  bool operator==(const RunRequest&) const = default;
};

// The route of a trigger of TRIGGER_TYPE (any case): a watched container
// first, then the schedule and HTTP types, else Service Bus.
TriggerRoute route_for(std::string_view trigger_type, bool watches_container);

// The request for WORKFLOW as the project's files stand now, with an empty body.
RunRequest read_run_request(const std::filesystem::path& project, const std::string& workflow,
                            const std::string& trigger_name, const std::string& trigger_type);

// The container a blob-triggered workflow watches: the container path of its
// first trigger when the trigger type is "ServiceProvider" (any case) and the
// definition names one; none otherwise or when workflow.json cannot be read.
std::optional<std::string> blob_container_for(const std::filesystem::path& project, const std::string& workflow,
                                              const std::string& trigger_type);

}  // namespace services::run_request
