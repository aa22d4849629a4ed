// The developer-local connection overrides: "connections.local.json" beside
// connections.json holds the connection values that only hold on this
// machine. It is merged into the localised connections.json at every start
// of the Functions host, and is kept out of source control.
//
// Every call takes the folder that holds connections.json, reads the files
// afresh, and blocks on plain file I/O; no state, no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/base/result.h"
#include "platform/json/json.h"

namespace services::connections_local {

inline constexpr const char* kOverrideFile = "connections.local.json";

// The override file's root object; nothing when the file is missing or blank.
// Failures: "read {}: {}", "parse {}: {}", "{}: root must be a JSON object".
[[nodiscard]] Result<std::optional<Json>> load_overrides(const std::filesystem::path& folder);

// Merges OVER into BASE in place: members named "_…" are ignored, a null
// deletes the member (the others keep their order), objects merge member by
// member, anything else replaces. COUNT grows by one per member written or
// deleted.
void merge_in(Json& base, const Json& over, std::uint64_t& count);

// Creates the override file with a self-explaining skeleton when nothing is
// at its path (an existing file is never rewritten), and lists it in the
// folder's .gitignore. Returns the file's path. Failure: "write {}: {}".
[[nodiscard]] Result<std::filesystem::path> scaffold_override_file(const std::filesystem::path& folder);

}  // namespace services::connections_local
