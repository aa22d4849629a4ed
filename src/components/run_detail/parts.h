// Small helpers shared by the run detail components. UI thread only.
#pragma once

#include <chrono>
#include <string>

#include "platform/ui/reactive.h"

namespace components::run_detail {

// Copies TEXT with the page's clipboard script (the text travels as the
// script's JSON data, never as code). Not awaited. In a handler.
void copy_in_page(const std::string& text);

// Sets FLAG and clears it after FOR from a task of the current owner; each
// call starts its own timer and the first to end clears. In a handler.
void flash(ui::Signal<bool> flag, std::chrono::milliseconds for_how_long);

// A cell holding VALUE: created at the first render, set again on a later
// render only when VALUE differs. Memos and effects read changing props
// through it (their functions are the first render's). During a render.
template <class T>
ui::Signal<T> use_prop_cell(const T& value);

}  // namespace components::run_detail

#include "platform/ui/hooks.h"

template <class T>
ui::Signal<T> components::run_detail::use_prop_cell(const T& value) {
  auto cell = ui::use_signal([&] { return value; });
  if (!(cell.peek() == value)) cell.set(value);
  return cell;
}
