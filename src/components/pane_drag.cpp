/*
 * Hands a whole drag gesture to the page. One script call carries the selectors, the limits and
 * the press position as JSON, and the script does the rest in the browser: it finds the pane and
 * its handle, notes the size at the press, and resizes the pane on mouse moves until the release,
 * when it removes its own listeners.
 */
#include "components/pane_drag.h"

#include "platform/json/json.h"
#include "platform/ui/script.h"

namespace components {

namespace {

// Each move works from the size at the press plus the whole distance, so clamped moves build up no
// drift: a width of 300 pressed at x 500 and moved to 540 becomes 340. The maximum is applied
// last, so it wins over a larger min.
constexpr char kDragScript[] = R"JS(
const scope = data.within ? document.querySelector(data.within) : document;
if (!scope) return;
const fits = (el) => !data.outside || !el.closest(data.outside);
const pane = [...scope.querySelectorAll(data.pane)].find(fits);
if (!pane) return;
const handle = [...scope.querySelectorAll(data.handle)].find(fits);
if (handle) handle.classList.add('dragging');
const box = pane.getBoundingClientRect();
const startSize = data.vertical ? box.height : box.width;
const start = data.vertical ? data.y : data.x;
const body = document.body.style;
body.cursor = data.vertical ? 'ns-resize' : 'ew-resize';
body.userSelect = 'none';
body.webkitUserSelect = 'none';
const move = (e) => {
  const max = data.max || Math.floor(window.innerHeight * data.max_of_height);
  const size = data.vertical ? startSize + start - e.clientY : startSize + e.clientX - start;
  pane.style[data.vertical ? 'height' : 'width'] = Math.min(max, Math.max(data.min, size)) + 'px';
};
const up = () => {
  if (handle) handle.classList.remove('dragging');
  body.cursor = '';
  body.userSelect = '';
  body.webkitUserSelect = '';
  document.removeEventListener('mousemove', move);
  document.removeEventListener('mouseup', up);
};
document.addEventListener('mousemove', move);
document.addEventListener('mouseup', up);
)JS";

}  // namespace

void start_pane_drag(const PaneDrag& drag, const ui::Event& press) {
  ui::run_script(kDragScript, Json{{"pane", drag.pane},
                                   {"handle", drag.handle},
                                   {"within", drag.within},
                                   {"outside", drag.outside},
                                   {"vertical", drag.vertical},
                                   {"min", drag.min},
                                   {"max", drag.max},
                                   {"max_of_height", drag.max_of_height},
                                   {"x", press.client_x},
                                   {"y", press.client_y}});
}

}  // namespace components
