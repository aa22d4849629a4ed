// The event a handler receives: what the page runtime reports about one DOM
// event on a node that declared a handler for its type. Fields that do not
// apply to the event type keep their defaults.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

struct Event {
  std::string type;       // "click", "input", "keydown", …
  uint64_t node = 0;      // id of the node whose handler runs
  std::string value;      // input/change: the control's whole value
  bool checked = false;   // change on a checkbox or radio
  std::string key;        // keydown/keyup: the DOM key name ("Enter", "ArrowDown", "a")
  bool ctrl_key = false;
  bool shift_key = false;
  bool alt_key = false;
  bool meta_key = false;
  double client_x = 0;    // mouse events
  double client_y = 0;
  int button = 0;         // 0 main, 1 middle, 2 secondary
  double scroll_top = 0;  // scroll
};

}  // namespace ui
