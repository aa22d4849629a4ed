/*
 * Works out how one workflow can be started on this machine and what that takes. read_run_request
 * drives it: it looks for a watched container, picks a route from the trigger's type, then lets
 * refine_route correct that choice from the trigger's own definition when workflow.json could be
 * read. The order matters, since route_for needs the container result and refine_route starts from
 * the route already chosen. Alongside, unkept_runs_setting and keep_stateless_runs share one app
 * setting: the first reports it as lacking, the second writes it.
 */
#include "services/run_request.h"

#include <utility>

#include "platform/text/unicode.h"
#include "services/connection_diag.h"
#include "services/detail/definition_io.h"
#include "services/setup_manager.h"
#include "services/sb_check.h"
#include "services/workflow_definitions.h"
#include "services/workflow_scan.h"

namespace services::run_request {

TriggerRoute route_for(std::string_view trigger_type, bool watches_container) {
  // The container outranks the type because a blob trigger's own type is "ServiceProvider", which
  // matches none of the tests below and would end up as ServiceBus.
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
  // Must come before route_for, which turns the mere presence of a container into the Blob route.
  request.blob_container = blob_container_for(project, workflow, trigger_type);
  request.route = route_for(trigger_type, request.blob_container.has_value());
  const auto files = connection_diag::read_workflow_files(project, workflow);
  if (files.doc) {
    request.unkept_runs = unkept_runs_setting(*files.doc, files.settings, workflow);
    const Json* kind = jsonio::pointer(*files.doc, "/kind");
    const Json* triggers = jsonio::pointer(*files.doc, "/definition/triggers");
    // A trigger name that the definition does not contain leaves the route as route_for chose it
    // from the type.
    if (triggers && triggers->is_object() && triggers->contains(trigger_name)) {
      refine_route(request, (*triggers)[trigger_name], kind && kind->is_string() ? kind->get<std::string>() : "",
                   files.settings);
    }
  }
  if (auto queue = sb_check::trigger_queue_for(project.string(), workflow)) {
    request.sb_namespace = std::move(queue->first);
    request.input_queue = std::move(queue->second);
  }
  return request;
}

std::optional<std::string> blob_container_for(const std::filesystem::path& project, const std::string& workflow,
                                              const std::string& trigger_type) {
  if (text::to_lower(trigger_type) != "serviceprovider") return std::nullopt;
  // The name becomes a folder in the path below, so one that is_safe_segment rejects ends here,
  // before workflow.json is looked for.
  if (!detail::is_safe_segment(workflow)) return std::nullopt;
  const auto file = workflows::resolve_logic_apps_dir(project) / workflow / "workflow.json";
  const auto summary = workflows::load_summary(file, workflow);
  if (!summary->blob_trigger) return std::nullopt;
  return summary->blob_trigger->container_path;
}

namespace {

// Missing and non-string values both come back empty, so callers can compare the result without
// testing the node first.
std::string string_at(const Json& value, std::string_view pointer) {
  const Json* v = jsonio::pointer(value, pointer);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The value of setting NAME in SETTINGS' Values, trimmed; empty when none.
std::string setting_value(const Json& settings, const std::string& name) {
  const Json* values = settings.is_object() ? jsonio::pointer(settings, "/Values") : nullptr;
  if (!values || !values->is_object()) return {};
  auto it = values->find(name);
  if (it == values->end() || !it->is_string()) return {};
  return std::string(text::trim_white_space(it->get<std::string>()));
}

bool reads_service_bus(const Json& trigger) {
  if (text::to_lower(string_at(trigger, "/kind")) == "servicebustrigger") return true;
  // The provider is matched by its last segment, slash included: "/serviceProviders/serviceBus"
  // matches once lowered, while an id ending in "/myServiceBus" does not.
  const std::string provider = text::to_lower(string_at(trigger, "/inputs/serviceProviderConfiguration/serviceProviderId"));
  return provider.ends_with("/servicebus");
}

// Fills REQUEST's queue or topic from the trigger's parameters: a literal
// name, or the setting it names and that setting's value.
void fill_entity(RunRequest& request, const Json& trigger, const Json& settings) {
  // The first of these keys with a non-empty string decides and ends the search, even when its
  // setting turns out to have no value. With both queueName and topicName written, queueName wins
  // and topic stays false.
  for (std::string_view key : {"queueName", "topicName", "entityName", "queueOrTopicName"}) {
    const std::string written = string_at(trigger, "/inputs/parameters/" + std::string(key));
    if (written.empty()) continue;
    request.topic = key == "topicName";
    // The setting's name is recorded even when it has no value, so the caller can tell a missing
    // value from a missing name. An expression that is neither a setting reference nor a literal
    // fills in nothing.
    if (auto setting = connection_diag::detail::setting_name_of(written)) {
      request.entity_setting = *setting;
      const std::string value = setting_value(settings, *setting);
      if (!value.empty()) request.input_queue = value;
    } else if (connection_diag::detail::parameter_kind(written) == connection_diag::detail::ParameterKind::Literal) {
      request.input_queue = std::string(text::trim_white_space(written));
    }
    return;
  }
}

std::string no_route_reason(const Json& trigger, std::string_view type) {
  const std::string lower = text::to_lower(type);
  // Tested before the provider id so that managed connections get their own wording. The prefix
  // also covers longer types such as "ApiConnectionWebhook", and the host connection catches a
  // trigger whose type does not say so.
  if (lower.starts_with("apiconnection") || jsonio::pointer(trigger, "/inputs/host/connection")) {
    return "its trigger (" + std::string(type) +
           ") is served by a managed API connection in the cloud, which has no local emulator — run it in Azure, "
           "or give the workflow an HTTP request trigger for local runs.";
  }
  const std::string provider = string_at(trigger, "/inputs/serviceProviderConfiguration/serviceProviderId");
  if (!provider.empty()) {
    return "its trigger listens to " + provider +
           ", which has no local emulator here — run it in Azure, or give the workflow an HTTP request trigger for "
           "local runs.";
  }
  return "a " + std::string(type) +
         " trigger is fired only by the service it subscribes to, which has no local emulator here.";
}

}  // namespace

void refine_route(RunRequest& request, const Json& trigger, std::string_view kind, const Json& settings) {
  const bool agent = text::to_lower(kind) == "agent" || text::to_lower(string_at(trigger, "/kind")) == "agent";
  // Either the workflow or the trigger may be marked as an agent. Schedule and Blob keep their
  // routes even then, because those runs start without a chat message.
  if (agent && request.route != TriggerRoute::Schedule && request.route != TriggerRoute::Blob) {
    request.route = TriggerRoute::Http;
    request.chat = true;
    return;
  }
  // Only ServiceBus is questioned, because route_for also uses it for types it does not recognise;
  // the other routes rest on a positive match.
  if (request.route != TriggerRoute::ServiceBus) return;
  if (reads_service_bus(trigger)) {
    const auto known = request.input_queue;
    fill_entity(request, trigger, settings);
    if (!request.input_queue) request.input_queue = known;
    return;
  }
  request.route = TriggerRoute::None;
  request.input_queue.reset();
  request.no_route = no_route_reason(trigger, request.trigger_type);
}

std::string run_history_setting(std::string_view workflow) {
  return "Workflows." + std::string(workflow) + ".OperationOptions";
}

std::optional<std::string> unkept_runs_setting(const Json& definition, const Json& settings, std::string_view workflow) {
  const Json* kind = jsonio::pointer(definition, "/kind");
  // A missing or non-string kind counts as not stateless, so no setting is reported for it.
  if (!kind || !kind->is_string() || text::to_lower(kind->get<std::string>()) != "stateless") return std::nullopt;
  std::string setting = run_history_setting(workflow);
  const Json* values = settings.is_object() ? jsonio::pointer(settings, "/Values") : nullptr;
  if (values && values->is_object()) {
    auto it = values->find(setting);
    // The whole value must match apart from case. It is not trimmed, so a value with a leading
    // space counts as not set and the setting is still reported.
    if (it != values->end() && it->is_string() &&
        text::to_lower(it->get<std::string>()) == text::to_lower(kStatelessRunHistory)) {
      return std::nullopt;
    }
  }
  return setting;
}

Result<void> keep_stateless_runs(const std::filesystem::path& project, std::string_view workflow) {
  // Writes the same name and value that unkept_runs_setting compares, so after a successful write
  // that function no longer reports this workflow. Both must keep using run_history_setting and
  // kStatelessRunHistory.
  return setup_manager::apply_settings(project, {{run_history_setting(workflow), std::string(kStatelessRunHistory)}});
}

}  // namespace services::run_request
