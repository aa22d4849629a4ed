// Unicode helpers on GLib's tables: case mapping, character classes and UTF-8
// checks. All functions are pure and thread-safe. NUL bytes are ordinary
// characters here (GLib's own functions stop at them; these do not).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Unicode lower case ("ÄÖ" becomes "äö", "İ" becomes "i̇"); invalid bytes are
// first replaced as by lossy_utf8().
std::string to_lower(std::string_view s);

// Unicode upper case, which may turn one character into several ("ß"
// becomes "SS"); invalid bytes are first replaced as by lossy_utf8().
std::string to_upper(std::string_view s);

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// S with every byte that is not part of a valid UTF-8 sequence replaced by
// U+FFFD; valid input comes back unchanged.
std::string lossy_utf8(std::string_view s);

// Unicode letter (any L* category), decimal digit (Nd), or either.
bool is_alpha(char32_t c);
bool is_digit(char32_t c);
bool is_alnum(char32_t c);

// The Unicode White_Space property (tab to carriage return, space, U+0085,
// no-break and ideographic spaces, the line and paragraph separators, …).
bool is_white_space(char32_t c);

// S without its leading and trailing Unicode white space; bytes that are not
// valid UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view s);
// S without its leading Unicode white space.
std::string_view trim_leading_white_space(std::string_view s);

// Appends the UTF-8 encoding of the code point CP (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Code points of S; each invalid byte decodes to U+FFFD.
std::u32string decode_utf8(std::string_view s);

// The longest prefix of S of at most MAX_BYTES bytes that does not cut a
// UTF-8 sequence in two.
std::string_view truncate_utf8(std::string_view s, size_t max_bytes);

}  // namespace text
