/*
 * Draws a service's toolbar button purely from its props. The run state picks the CSS classes and
 * the tooltip, and the click handler captures that same state together with both callbacks, so a
 * click acts on the state that was last rendered.
 */
#include "components/service_block.h"

#include "platform/ui/component.h"

namespace components {

using services::process::ServiceState;

namespace {

struct StateLook {
  const char* state_class;
  const char* dot_class;
};

StateLook block_look_of(ServiceState state) {
  switch (state) {
    case ServiceState::Stopped:
      return {"svc-stopped", "dot stopped"};
    case ServiceState::Starting:
      return {"svc-starting", "dot starting"};
    case ServiceState::Running:
      return {"svc-running", "dot running"};
  }
  // Reached only by a value outside the three enumerators, which is drawn as stopped.
  return {"svc-stopped", "dot stopped"};
}

std::string title_of(const ServiceBlockProps& props) {
  switch (props.state) {
    case ServiceState::Stopped:
      return "Click to start " + props.label + " — " + props.cmd;
    case ServiceState::Starting:
      return props.label + " is starting…";
    case ServiceState::Running:
      return "Click to stop " + props.label;
  }
  return {};
}

}  // namespace

ui::Element ServiceBlock(const ServiceBlockProps& props) {
  const StateLook look = block_look_of(props.state);
  return ui::div()
      .attr("class", std::string("service-block service-block-btn ") + look.state_class)
      .attr("title", title_of(props))
      .attr("role", "button")
      .on_click([state = props.state, on_start = props.on_start, on_stop = props.on_stop] {
        // The captured state cannot change between the two tests, so one click runs at most one
        // callback, even if on_start changes the service's state at once.
        if (state == ServiceState::Stopped) on_start();
        if (state == ServiceState::Running) on_stop();
      })(ui::div().attr("class", look.dot_class), ui::span().cls("service-label")(props.label));
}

}  // namespace components
