/*
 * Builds the dialog from the caller's content and wires one close callback to the backdrop, the
 * Cancel button and the keyboard.
 */
#include "components/confirm_dialog.h"

#include <utility>

#include "components/modal_dialog.h"

namespace components {

ui::Element confirm_dialog(ConfirmDialog d) {
  auto close = std::move(d.cancel);
  // Closes before acting, so whatever cells the action sets are written after the cancel
  // callback's and are not undone by it.
  auto confirm = [close, then = std::move(d.confirm)] {
    close();
    then();
  };
  return ui::fragment({
      ui::div().cls("az-confirm-backdrop").on_click(close),
      modal_keys(ui::div().cls("az-confirm-modal").attr("role", "dialog").attr("aria-modal", "true"), close, confirm)(
          ui::div().cls("az-confirm-title")("⚠ " + d.title),
          ui::div().cls("az-confirm-body")(std::move(d.body)),
          ui::div().cls("az-confirm-actions")(
              ui::button().cls("btn btn-small").on_click(close)("Cancel"),
              ui::button().cls("btn btn-small " + d.action_class).on_click(confirm)(d.action))),
  });
}

}  // namespace components
