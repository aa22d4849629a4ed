// A hover tooltip around any element. Pure markup: the stylesheet shows the
// text beside the wrapped element while the pointer rests on it, so there is
// no handler and no state. UI thread, during rendering.
#pragma once

#include <string>

#include "platform/ui/element.h"

namespace components {

struct TooltipProps {
  std::string text;
  ui::Element children;
  // Appended to the box's class: "bottom" places it below the element; any
  // other value (the empty text too) above, "right" to the right.
  std::string position;
};

// <div class="tooltip-container">{children}<span class="tooltip-text {position}">{text}</span></div>
ui::Element Tooltip(const TooltipProps& props);

// Places a Tooltip component in a tree.
ui::Element tooltip(std::string text, ui::Element child, std::string position);

}  // namespace components
