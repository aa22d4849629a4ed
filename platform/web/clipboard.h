// The desktop clipboard.
#pragma once

#include <string>

namespace web {

// Puts TEXT on the clipboard. UI thread only; the process keeps serving it
// until something else takes the clipboard.
void clipboard_write(const std::string& text);

// Same, callable from any thread: the write is posted to the UI thread.
void clipboard_write_from_any_thread(std::string text);

}  // namespace web
