// The fixed set of scripts the windows evaluate in the page, and the one
// escaping function for every value put into them. Nothing else builds
// script text for WebKit.
// Thread: any (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ui/host.h"

namespace web {

// How a page script answers (see window.__vek.run in runtime.js).
using ScriptMode = ui::ScriptMode;

// TEXT as a JavaScript string literal in double quotes. Invalid UTF-8 becomes
// U+FFFD; control characters, quotes, backslashes, "</" and the two line
// separators JavaScript treats as line ends are escaped.
std::string js_string(std::string_view text);

// window.__vek.apply(OPS); OPS must be a JSON array text.
std::string apply_patch_script(std::string_view json_ops);

// window.__vek.run(ID, MODE, SOURCE) with SOURCE passed as a string literal.
std::string run_script_script(std::uint64_t request, ScriptMode mode, std::string_view source);

// window.__vek.style(CSS).
std::string stylesheet_script(std::string_view css);

}  // namespace web
