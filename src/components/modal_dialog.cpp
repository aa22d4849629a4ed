/*
 * Gives a dialog its keyboard handling and initial focus. modal_keys marks the element, attaches
 * the key handler and appends an invisible FocusOnOpen child; when that child mounts, its effect
 * runs a script in the page that picks the element to focus. The script finds the dialog by the
 * data-modal mark, so the two must stay in agreement.
 */
#include "components/modal_dialog.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"

namespace components {
namespace {

// The newest dialog is the last marked one in the page: one opened from
// another covers it.
constexpr const char* kFocusScript = R"JS(
let done = false;
for (const s of data) {
  const o = document.querySelector(s);
  if (o) { o.focus(); done = true; break; }
}
if (!done) {
  const all = document.querySelectorAll('[data-modal]');
  const dialog = all[all.length - 1];
  if (dialog) {
    const field = dialog.querySelector(
        'input:not([type=hidden]):not([disabled]), textarea:not([disabled]), select:not([disabled])');
    (field || dialog).focus();
  }
}
)JS";

struct FocusOnOpenProps {
  std::vector<std::string> selectors;
  bool operator==(const FocusOnOpenProps&) const = default;
};

// Renders nothing; mounted with its dialog, it moves the focus once.
ui::Element FocusOnOpen(const FocusOnOpenProps& props) {
  // The selectors reach the script as its data array and are tried in order against the whole
  // page, so they should match only inside this dialog.
  Json list = Json::array();
  for (const std::string& selector : props.selectors) list.push_back(selector);
  // The effect reads no signal, so later renders of the dialog do not pull the focus away from the
  // field in use.
  ui::use_effect([list] { ui::run_script(kFocusScript, list); });
  return ui::nothing();
}

}  // namespace

ui::Element modal_keys(ui::Element dialog, std::function<void()> cancel, std::function<void()> confirm,
                       std::initializer_list<std::string_view> focus) {
  FocusOnOpenProps props;
  // Copied into strings because the props outlive this call, while the views need not.
  for (std::string_view selector : focus) props.selectors.emplace_back(selector);
  // A tabindex of -1 lets the script focus the dialog itself without adding it to the Tab order.
  return std::move(dialog)
      .attr("tabindex", "-1")
      .attr("data-modal", "")
      .on_keydown([cancel = std::move(cancel), confirm = std::move(confirm)](const ui::Event& e) {
        // Key presses in the dialog's fields bubble up to this handler. An empty function tests
        // false, so a missing action is skipped. Enter alone is left to the focused field.
        if (e.key == "Escape" && cancel) cancel();
        if (e.key == "Enter" && e.ctrl_key && confirm) confirm();
      })(ui::component(FocusOnOpen, std::move(props)));
}

}  // namespace components
