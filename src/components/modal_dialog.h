// What every modal dialog answers besides its buttons: Escape cancels it,
// Ctrl+Enter takes its main action, and the focus moves into it when it
// opens so that the keys reach it. UI thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "platform/ui/element.h"

namespace components {

// Makes DIALOG (the element with role "dialog", or the layer a viewer
// covers the page with) focusable and answer the keys; CONFIRM may be empty
// where the dialog has no main action. When DIALOG first shows, the focus
// goes to the element the first of FOCUS (the dialog's own constants) that
// matches finds, else to its first field, else to DIALOG itself.
ui::Element modal_keys(ui::Element dialog, std::function<void()> cancel, std::function<void()> confirm,
                       std::initializer_list<std::string_view> focus = {});

}  // namespace components
