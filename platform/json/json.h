// Ordered JSON for the whole program: documents keep the key order they were
// read with, so files we rewrite stay diff-friendly for the user.
//
// The strict reader exists because nlohmann's parser accepts duplicate keys
// silently and reports positions as byte offsets; project files need both
// checks, and every parse of outside data needs a depth bound.
//
// Every function here is pure and thread-safe (no shared state); none throws.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

using Json = nlohmann::ordered_json;

namespace jsonio {

struct ParseOptions {
  // When set, an object that names the same key twice is an error; otherwise
  // the last value wins and the key keeps its first position.
  bool reject_duplicate_keys = false;
  // Containers nested deeper than this are an error (a scalar at the top is
  // depth 0, `[1]` is depth 1). The reader does not recurse, so any bound is
  // stack-safe; the bound protects later recursive walks over the value.
  int max_depth = 256;
};

// Parses exactly one JSON value (surrounding white space and one leading UTF-8
// byte order mark allowed). Strings must be valid UTF-8. On failure the
// message reads "line L, column C: what" (both 1-based; the column counts
// characters, not bytes).
[[nodiscard]] Result<Json> parse(std::string_view text, ParseOptions options = {});

// Two-space indented text exactly as nlohmann's dump(2), without a final
// newline. Invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string pretty(const Json& value);

// Compact one-line text (dump()), with the same UTF-8 repair as pretty().
std::string compact(const Json& value);

// Reads (through read_regular_file, with its bounds) and parses a file.
// Failure messages start with the path: "/p/workflow.json: line 3, column 14:
// …" or "Could not read /p/x.json: not a regular file".
[[nodiscard]] Result<Json> read_file(const std::filesystem::path& path, ParseOptions options = {});

// Removes KEY from an object, keeping the order of the other members.
// Returns false when VALUE is not an object or has no such member.
bool erase_member(Json& object, std::string_view key);

// RFC 6901 JSON Pointer lookup ("" is the whole value, "/a/0/b~1c").
// Returns nullptr when the pointer is malformed or names nothing; never throws.
const Json* pointer(const Json& value, std::string_view json_pointer);
Json* pointer(Json& value, std::string_view json_pointer);

}  // namespace jsonio
