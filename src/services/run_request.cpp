#include "services/run_request.h"

#include <utility>

#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/sb_check.h"
#include "services/workflow_definitions.h"
#include "services/workflow_scan.h"

namespace services::run_request {

TriggerRoute route_for(std::string_view trigger_type, bool watches_container) {
  if (watches_container) return TriggerRoute::Blob;
  const std::string type = text::to_lower(trigger_type);
  if (type == "schedule" || type == "recurrence") return TriggerRoute::Schedule;
  if (type == "http" || type == "request") return TriggerRoute::Http;
  return TriggerRoute::ServiceBus;
}

RunRequest read_run_request(const std::filesystem::path& project, const std::string& workflow,
                            const std::string& trigger_name, const std::string& trigger_type) {
  RunRequest request;
  request.workflow = workflow;
  request.trigger_name = trigger_name;
  request.trigger_type = trigger_type;
  request.blob_container = blob_container_for(project, workflow, trigger_type);
  request.route = route_for(trigger_type, request.blob_container.has_value());
  if (auto queue = sb_check::trigger_queue_for(project.string(), workflow)) {
    request.sb_namespace = std::move(queue->first);
    request.input_queue = std::move(queue->second);
  }
  return request;
}

std::optional<std::string> blob_container_for(const std::filesystem::path& project, const std::string& workflow,
                                              const std::string& trigger_type) {
  if (text::to_lower(trigger_type) != "serviceprovider") return std::nullopt;
  if (!detail::is_safe_segment(workflow)) return std::nullopt;
  const auto file = workflows::resolve_logic_apps_dir(project) / workflow / "workflow.json";
  const auto doc = workflows::load_definition(file)->doc;
  if (!doc) return std::nullopt;
  auto info = workflows::blob_trigger_info(*doc);
  if (!info) return std::nullopt;
  return std::move(info->container_path);
}

}  // namespace services::run_request
