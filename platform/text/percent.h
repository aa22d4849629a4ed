// Percent-encoding of URL components (RFC 3986).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Escapes every byte except ASCII letters, digits and the characters in KEEP
// as %XX with upper-case hex digits. The default KEEP leaves exactly the
// unreserved set, which is right for a path segment or query value.
std::string percent_encode(std::string_view s, std::string_view keep = "-_.~");

// Decodes %XX escapes ('+' stays '+'); nullopt when a '%' is not followed by
// two hex digits.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace text
