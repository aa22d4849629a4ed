// The one-line hint of the run detail's Source and Logs tabs while no
// workflow is selected: start the services, wait for the workflows, or pick
// one. Stateless markup; UI thread, during a render.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ui/callback.h"
#include "platform/ui/element.h"
#include "services/process.h"
#include "services/workflow_records.h"

namespace components::run_detail {

// TAB is "source" or "logs". No workflows with the services up: what the
// host's LISTING says, in the workflow list's words.
ui::Element render_service_hint(services::process::ServiceState azurite, services::process::ServiceState func,
                                ui::Callback<> on_start_azurite, ui::Callback<> on_start_func, bool services_ready,
                                std::size_t workflow_count, std::string_view tab,
                                services::workflows::WorkflowListing listing);

// The inline pill of one service: a start button while stopped.
ui::Element svc_button(services::process::ServiceState state, const std::string& label, ui::Callback<> on_start);

}  // namespace components::run_detail
