// Small helpers shared by the readers of workflow definitions and project
// files: member lookups that never throw, bounded parsing and file reading.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/bounded_read.h"
#include "platform/json/json.h"
#include "platform/json/view.h"
#include "platform/text/strings.h"

namespace services::detail {

// Nesting bound of every JSON parse of a project file. A deeper document is
// reported like any other parse failure, so a hostile file cannot exhaust the
// stack of a later walk.
inline constexpr int kMaxJsonDepth = 256;

// Bound of every recursive walk over a JSON value. It lies above the parse
// bound, so it only cuts values that did not come from our own parser.
inline constexpr int kMaxWalkDepth = 512;

// The member KEY of V, or nullptr when V is not an object or has no such member.
inline const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline const Json* member(const Json* v, std::string_view key) {
  return v ? member(*v, key) : nullptr;
}

// Follows a chain of member names; no value as soon as one is missing.
inline jsonio::View path(jsonio::View v, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) v = v.find(key);
  return v;
}

inline const Json* path(const Json& v, std::initializer_list<std::string_view> keys) {
  return path(jsonio::View(v), keys).json();
}

// The text at the member chain, when it is a JSON string.
inline std::optional<std::string> string_at(jsonio::View v, std::initializer_list<std::string_view> keys) {
  const jsonio::View p = path(v, keys);
  if (!p.is_string()) return std::nullopt;
  return std::string(p.string());
}

// The object at the member chain; no value when absent or not an object.
inline jsonio::View object_at(jsonio::View v, std::initializer_list<std::string_view> keys) {
  const jsonio::View p = path(v, keys);
  return p.is_object() ? p : jsonio::View();
}

inline const Json* object_at(const Json& v, std::initializer_list<std::string_view> keys) {
  return object_at(jsonio::View(v), keys).json();
}

using text::contains;

inline bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles) {
    if (contains(haystack, needle)) return true;
  }
  return false;
}

// Parses a project file's text with the nesting bound.
Result<Json> parse_bounded(std::string_view text);
// The same into a compact tree, which takes TEXT only when it parses.
Result<jsonio::Tree> parse_tree_bounded(std::string& text);

// Reads a whole project file: regular files only, never blocking on a FIFO,
// at most MAX_BYTES. The failure text is the reason alone ("not a regular
// file", "larger than 32 MiB", or the operating system's).
Result<std::string> read_text(const std::filesystem::path& file, std::size_t max_bytes = jsonio::kMaxReadBytes);

// True when NAME can be used as one path segment inside a project folder:
// not empty, not "." or "..", and without "/", "\" or NUL.
bool is_safe_segment(std::string_view name);

}  // namespace services::detail
