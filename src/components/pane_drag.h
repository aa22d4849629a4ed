// Resizing a pane by dragging its handle: a page script follows the mouse from
// the press until the button is released anywhere on the page, so no mouse
// move crosses to the program. The size is set on the pane's style, which no
// render touches, so it survives later renders. UI thread.
#pragma once

#include <string>

#include "platform/ui/event.h"

namespace components {

struct PaneDrag {
  std::string pane{};     // selector of the resized element
  std::string handle{};   // selector of its handle, marked "dragging" meanwhile
  std::string within{};   // only elements inside the first match of this ("": the page)
  std::string outside{};  // only elements not inside a match of this ("": no limit)
  bool vertical = false;  // the height, growing as the mouse moves up; else the width
  int min = 0;            // pixels
  int max = 0;            // pixels; 0: ⌊max_of_height × the window's inner height⌋
  double max_of_height = 0;
};

// Starts DRAG from PRESS (the handle's mousedown).
void start_pane_drag(const PaneDrag& drag, const ui::Event& press);

}  // namespace components
