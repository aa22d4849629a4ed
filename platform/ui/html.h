// Escaping for the two places values leave C++: HTML text (the test host's
// serialisation, any HTML the program writes) and JSON strings embedded in
// patches and scripts. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace ui {

// Escapes & < > " ' so the result is inert as HTML text or attribute value.
std::string escape_html(std::string_view text);

// Appends `text` as a JSON string literal. Safe inside a <script> and in
// JavaScript source: < > & and U+2028/U+2029 are written as \u escapes;
// invalid UTF-8 bytes become U+FFFD.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Whether `value` of an href/src-like attribute would run script when used
// (javascript:, vbscript:, data:text/html…). Leading blanks and controls are
// ignored and the scheme compares case-insensitively, as browsers do.
bool is_script_url(std::string_view value);

}  // namespace ui
