/*
 * Picks one sentence for an empty tab by testing the conditions in order (services not ready, no
 * workflows, none selected), and in the first case sets the svc_button pills into the sentence so
 * the services can be started from there.
 */
#include "components/run_detail/service_hint.h"

#include <utility>

#include "components/workflow_list.h"

namespace components::run_detail {

using services::process::ServiceState;

ui::Element svc_button(ServiceState state, const std::string& label, ui::Callback<> on_start) {
  switch (state) {
    case ServiceState::Stopped:
      // Only the stopped state gives a real button. Starting and running are plain spans, so a
      // service already on its way cannot be started again from here.
      return ui::button().cls("inline-svc inline-svc-stopped").title("Start " + label).on_click([on_start] {
        on_start();
      })(ui::span().cls("inline-svc-icon")("▶"), label);
    case ServiceState::Starting:
      return ui::span().cls("inline-svc inline-svc-starting")(ui::span().cls("az-spinner inline-svc-icon")("⟳"),
                                                              label);
    case ServiceState::Running:
      // Leaves the switch for the shared return below, which draws the tick.
      break;
  }
  return ui::span().cls("inline-svc inline-svc-running")(ui::span().cls("inline-svc-icon")("✓"), label);
}

ui::Element render_service_hint(ServiceState azurite, ServiceState func, ui::Callback<> on_start_azurite,
                                ui::Callback<> on_start_func, bool services_ready, std::size_t workflow_count,
                                std::string_view tab, services::workflows::WorkflowListing listing) {
  if (!services_ready) {
    return ui::span().cls("service-hint")("Start ", svc_button(azurite, "Azurite", std::move(on_start_azurite)),
                                          " and the ", svc_button(func, "Functions", std::move(on_start_func)),
                                          " host to load workflows.");
  }
  // Checked before the tab, so both tabs show the same note while there is nothing to select.
  if (workflow_count == 0) return listing_note(listing);
  return ui::text(tab == "logs" ? "Select a workflow to view its logs." : "Select a workflow to view its source.");
}

}  // namespace components::run_detail
