// Text forms of strings inside messages. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace text {

// S as a double-quoted literal for a one-line message: `"` and `\` are
// escaped, \n \r \t \0 written as such, and other characters that would hide
// or break the line (controls, separators, invisible format characters) as
// \u{hex}. Bytes that are not UTF-8 become U+FFFD.
std::string quote_literal(std::string_view s);

// S as one word of a POSIX shell command line, for a command a user may copy
// and run: unchanged when it holds only letters, digits and "_@%+=:,./-",
// else in single quotes with each single quote written '\''. Empty text is ''.
std::string shell_word(std::string_view s);

}  // namespace text
