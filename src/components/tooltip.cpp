#include "components/tooltip.h"

#include <utility>

#include "platform/ui/component.h"

namespace components {

ui::Element Tooltip(const TooltipProps& props) {
  // One attribute value, so an empty position keeps the trailing blank.
  return ui::div().cls("tooltip-container")(props.children,
                                            ui::span().attr("class", "tooltip-text " + props.position)(props.text));
}

ui::Element tooltip(std::string text, ui::Element child, std::string position) {
  return ui::component(Tooltip, TooltipProps{std::move(text), std::move(child), std::move(position)});
}

}  // namespace components
