// File helpers shared by the project-setup services: every write of a
// project's settings and connection files goes through `write_atomic`, so a
// failed or interrupted write leaves the old file whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"

namespace services::detail {

// Replaces FILE's contents atomically (temporary file, fsync, rename). The
// failure text is the operating system's reason alone, without the path, so
// callers can put the path where their message wants it.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& file, std::string_view bytes);

// Keeps a copy of FILE as FOLDER/.vek-cache/{file name}.before-localize
// before a step rewrites it, FOLDER being FILE's folder. A copy taken earlier
// stays while it holds what the step is about to replace: when FILE's
// "Values" holds, under one of VALUES, a value (not empty text) that the copy
// lacks, the copy is first set aside as "{copy}.{UTC time stamp}" (mode 0600,
// never over an older one) and a fresh copy of FILE is taken, so the copy
// always holds the values replaced last and no replaced value is lost. With
// no VALUES an earlier copy is never replaced. The copy has FILE's
// permission bits (0600 when they cannot be read), an earlier copy more open
// than FILE is narrowed to them, and the cache folder holds a ".gitignore" of
// "*" so it never reaches a repository. Returns the copy's path; nothing when
// FILE does not exist. Failure: a message naming the path that could not be
// written.
[[nodiscard]] Result<std::optional<std::filesystem::path>> keep_original_copy(
    const std::filesystem::path& file, const std::vector<std::string>& values = {});

// The parsed contents of FILE, or JSON null when it cannot be read or parsed.
Json read_json_or_null(const std::filesystem::path& file);

// True when something (a file or anything else) is at PATH.
bool exists_entry(const std::filesystem::path& path);

// The member KEY of OBJECT for writing; a missing or null member becomes an
// empty object (appended at the end). Nullptr when OBJECT is not an object or
// the member holds something other than an object.
Json* writable_object_member(Json& object, std::string_view key);

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
inline bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Trims ASCII white space from both ends.
std::string_view trim_ascii(std::string_view s);

// ITEMS joined with SEPARATOR.
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace services::detail
