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

// What write_atomic would refuse before writing: FILE or its folder
// read-only to this process ("connections.json is read-only, so nothing was
// written"). The reason alone, as write_atomic gives it.
[[nodiscard]] Result<void> check_writable(const std::filesystem::path& file);

// The program's own folder ".vek-cache" (kCacheFolder) or ".vek-runner"
// (kRunnerFolder) inside FOLDER, made when missing. It is private (0700; a
// wider one left by an older version is narrowed), and ".vek-cache" holds a
// ".gitignore" of "*", so nothing the program keeps there (copies of
// settings with their secrets) is ever listed by git, whatever the project's
// own ignore rules say. Failure: a message naming the folder or file.
inline constexpr std::string_view kCacheFolder = ".vek-cache";
inline constexpr std::string_view kRunnerFolder = ".vek-runner";
[[nodiscard]] Result<std::filesystem::path> program_folder(const std::filesystem::path& folder,
                                                           std::string_view name);

// Creates DIR with its missing parents. A ".vek-runner" on the way is made
// through program_folder first, so it is private whichever path makes it
// first; the folders below it get the usual mode. Failure: the OS's reason
// alone, for the caller to put after the path (or program_folder's message).
[[nodiscard]] Result<void> make_folders(const std::filesystem::path& dir);

// An edit of FILE to the JSON document TEXT, through write_atomic: only what
// the document changes is written anew (jsonio::edit_text), so the members it
// leaves alone, the file's indentation, line ends and final newline (or its
// lack) stay as the user keeps them, and when the file already holds the
// document, nothing is written. A file that is missing or not JSON gets
// the document pretty-printed (with the final newline a file had).
// Failure: "the new text is not JSON: …" with nothing written, or
// write_atomic's. For restoring saved bytes use write_atomic.
[[nodiscard]] Result<void> write_edit(const std::filesystem::path& file, std::string_view text);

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

// Copies the bytes of COPY to "{COPY}.{UTC time stamp}" (with "-2", "-3", …
// when taken), created exclusively with mode 0600, so an older copy is never
// overwritten; COPY itself stays. Returns the new copy's path. Failure: a
// message naming the path.
[[nodiscard]] Result<std::filesystem::path> set_aside(const std::filesystem::path& copy);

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


}  // namespace services::detail
