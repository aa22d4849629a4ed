// Edits of JSON files that people also keep by hand: the new text changes only
// what the new document changes, so a file keeps its indentation, line ends,
// number spellings, string escapes and spacing, and its history shows only
// the edit.
//
// Pure and thread-safe; never throws.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace jsonio {

// The text of DOCUMENT for a file that holds OLD_TEXT. Every object member
// and array element whose value DOCUMENT leaves as it is keeps its bytes,
// with the white space around it; the bytes before and after the top value
// (a final newline or its lack) stay. Members follow DOCUMENT's order; a
// removed member goes with its comma; a changed value and a new member are
// written in the file's own style: its first indented line gives the indent
// unit (spaces or a tab) and its first line end gives the line ending
// (two spaces and "\n" when it has none), a new member takes its siblings'
// spacing. When DOCUMENT equals what OLD_TEXT holds, the result is OLD_TEXT.
// When OLD_TEXT is not one JSON document (say, empty), the result is
// pretty(DOCUMENT), plus "\n" when OLD_TEXT ends with one.
std::string edit_text(std::string_view old_text, const Json& document);

}  // namespace jsonio
