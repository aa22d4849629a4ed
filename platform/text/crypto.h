// Digests, MACs and encodings for request signing and ids (OpenSSL 3).
// All functions are thread-safe. Strings hold raw bytes unless noted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// SHA-256 of DATA: 32 raw bytes.
std::string sha256(std::string_view data);

// HMAC-SHA256 of DATA under KEY: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding, no line breaks).
std::string base64_encode(std::string_view data);

// Decodes standard Base64; nullopt unless TEXT is canonical: length a multiple
// of four, padding only at the end, no white space, and zero unused bits (so
// every byte string has exactly one accepted encoding).
std::optional<std::string> base64_decode(std::string_view text);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view data);

// A random version 4 UUID in lower-case hyphenated form, from the operating
// system's cryptographic random source.
std::string uuid_v4();

}  // namespace text
