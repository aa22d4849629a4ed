// The in-window confirmation of an action that cannot be taken back: a
// backdrop over the page and a modal with a title, a body, "Cancel" and the
// action's button. A click on the backdrop, "Cancel" or Escape cancels;
// the action's button or Ctrl+Enter confirms (modal_keys). UI thread.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/element.h"

namespace components {

struct ConfirmDialog {
  std::string title;          // after "⚠ "
  ui::Element body;           // the body's content
  std::string action;         // the action button's text
  std::string action_class;   // besides "btn btn-small"
  std::function<void()> cancel;
  // Runs after CANCEL, which closes the dialog.
  std::function<void()> confirm;
};

ui::Element confirm_dialog(ConfirmDialog dialog);

}  // namespace components
