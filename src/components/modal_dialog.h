// What every modal dialog answers besides its buttons: Escape cancels it,
// Ctrl+Enter takes its main action, and the focus moves into it when it
// opens so that the keys reach it. UI thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "platform/ui/element.h"

namespace components {

// Makes DIALOG (the element with role "dialog") focusable and answer the keys.
ui::Element modal_keys(ui::Element dialog, std::function<void()> cancel, std::function<void()> confirm);

// Moves the focus, when the calling component mounts, to the element the
// first of SELECTORS (the dialogs' own constants) that matches finds.
void use_focus_on_open(std::initializer_list<std::string_view> selectors);

}  // namespace components
